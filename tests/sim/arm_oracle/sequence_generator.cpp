// Writes one image of random Thumb-2 instructions for the comparison with QEMU:
//   sequence_generator <seed> <out.S>
// The same seed always gives the same file. The image fills a 4 KB buffer in SRAM with random
// words, sets r0-r12 and the flags at random, then runs a few hundred instructions drawn from
// what ARMv7-M has: data processing with immediates and shifted registers (flags set or not),
// shifts by immediate and by register, multiplies, long multiplies and divides (by zero too),
// bit-field, extend, reverse and saturate instructions, IT blocks of one to four instructions
// (flags changing inside them), conditional branches, CBZ/CBNZ and table branches, loads and
// stores of every width with every addressing mode (offset, pre- and post-indexed, register
// offset, PC- and SP-relative, doubles, multiples, PUSH and POP, exclusives with and without
// CLREX), unaligned where the core allows it. It ends in FINISH, which records
// the registers and flags; the buffer is compared as well.
//
// Nothing it writes is UNPREDICTABLE: SP and PC are never operands, a written-back base is not
// also loaded or stored, long multiplies have two different destinations, and every address
// stays inside the buffer.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kBuffer = 0x20000400, kBufferSize = 0x1000;
constexpr unsigned kInstructions = 400;

class Generator {
public:
    explicit Generator(uint32_t seed) : random_(seed) {}

    std::string image();

private:
    uint32_t next() { return static_cast<uint32_t>(random_()); }
    unsigned below(unsigned n) { return next() % n; }
    bool chance(unsigned percent) { return below(100) < percent; }
    unsigned reg() { return below(13); }
    unsigned reg_other_than(std::initializer_list<unsigned> taken)
    {
        for (;;) {
            unsigned r = reg();
            bool free = true;
            for (unsigned t : taken) {
                free = free && t != r;
            }
            if (free) {
                return r;
            }
        }
    }
    static std::string r(unsigned n) { return "r" + std::to_string(n); }
    static std::string hex(uint32_t v)
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", v);
        return text;
    }
    // Values that reach the corners of the arithmetic, and random ones.
    uint32_t value()
    {
        static const uint32_t corners[] = {0,          1,          2,      31,     32,   33,   0x7FFFFFFF, 0x80000000,
                                           0xFFFFFFFF, 0xFFFFFFFE, 0x8000, 0xFFFF, 0x7F, 0x80, 0xFF,       0x100};
        return chance(30) ? corners[below(std::size(corners))] : next();
    }
    // A constant the 32-bit data-processing instructions can encode.
    uint32_t modified_immediate()
    {
        uint32_t byte = below(256);
        switch (below(5)) {
        case 0: return byte;
        case 1: return byte | byte << 16;
        case 2: return byte << 8 | byte << 24;
        case 3: return byte | byte << 8 | byte << 16 | byte << 24;
        default: {
            uint32_t rotated = 0x80 | (byte & 0x7F);
            unsigned rotation = 8 + below(24);
            return rotated >> rotation | rotated << (32 - rotation);
        }
        }
    }
    std::string shift()
    {
        switch (below(6)) {
        case 0: return "";
        case 1: return ", lsl #" + std::to_string(below(32));
        case 2: return ", lsr #" + std::to_string(1 + below(32));
        case 3: return ", asr #" + std::to_string(1 + below(32));
        case 4: return ", ror #" + std::to_string(1 + below(31));
        default: return ", rrx";
        }
    }
    static const char *condition(unsigned c)
    {
        static const char *const names[] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs",
                                            "vc", "hi", "ls", "ge", "lt", "gt", "le"};
        return names[c];
    }
    void line(const std::string &text) { out_ += "    " + text + "\n"; }
    void set(unsigned rd, uint32_t v)
    {
        line("movw " + r(rd) + ", #" + hex(v & 0xFFFF));
        if (v >> 16) {
            line("movt " + r(rd) + ", #" + hex(v >> 16));
        }
    }

    // An instruction that works on registers alone, with `cond` after its mnemonic (inside an IT
    // block, or empty); `avoid` are registers it must not write.
    std::string alu(const std::string &cond, std::initializer_list<unsigned> avoid, bool in_it);
    // A load or store: its set-up lines (base and index registers) go to `setup`, the
    // instruction is returned.
    std::string memory(const std::string &cond, std::vector<std::string> &setup, std::vector<unsigned> &used);
    void it_block();
    void branch();
    void stack();
    void literal();
    void table_branch();
    void item();

    std::mt19937 random_;
    std::string out_;
    unsigned labels_ = 0;
    unsigned items_ = 0;
};

std::string Generator::alu(const std::string &cond, std::initializer_list<unsigned> avoid, bool in_it)
{
    unsigned rd = reg_other_than(avoid), rn = reg(), rm = reg();
    std::string s = chance(50) ? "s" : "";
    auto three = [&](const char *op) { return std::string(op) + s + cond + " " + r(rd) + ", " + r(rn) + ", "; };
    switch (below(16)) {
    case 0: {
        static const char *const ops[] = {"and", "bic", "orr", "orn", "eor", "add", "adc", "sub", "sbc", "rsb"};
        return three(ops[below(std::size(ops))]) + r(rm) + shift();
    }
    case 1: {
        static const char *const ops[] = {"and", "bic", "orr", "orn", "eor", "add", "adc", "sub", "sbc", "rsb"};
        return three(ops[below(std::size(ops))]) + "#" + hex(modified_immediate());
    }
    case 2: {
        static const char *const ops[] = {"tst", "teq", "cmp", "cmn"};
        return std::string(ops[below(4)]) + cond + " " + r(rn) + ", " +
               (chance(50) ? "#" + hex(modified_immediate()) : r(rm) + shift());
    }
    case 3: {
        static const char *const ops[] = {"mov", "mvn"};
        return std::string(ops[below(2)]) + s + cond + " " + r(rd) + ", " +
               (chance(50) ? "#" + hex(modified_immediate()) : r(rm));
    }
    case 4: {
        static const char *const ops[] = {"lsl", "lsr", "asr", "ror"};
        unsigned op = below(4);
        if (chance(50)) {
            return three(ops[op]) + r(rm); // by register: the low byte of rm, 0 to 255
        }
        unsigned amount = op == 0 ? below(32) : op == 3 ? 1 + below(31) : 1 + below(32);
        if (op == 0 && amount == 0) {
            return std::string("mov") + s + cond + " " + r(rd) + ", " + r(rn);
        }
        return std::string(ops[op]) + s + cond + " " + r(rd) + ", " + r(rn) + ", #" + std::to_string(amount);
    }
    case 5: return std::string("rrx") + s + cond + " " + r(rd) + ", " + r(rn);
    case 6: {
        static const char *const ops[] = {"addw", "subw"};
        return std::string(ops[below(2)]) + cond + " " + r(rd) + ", " + r(rn) + ", #" + std::to_string(below(4096));
    }
    case 7: {
        static const char *const ops[] = {"movw", "movt"};
        return std::string(ops[below(2)]) + cond + " " + r(rd) + ", #" + hex(below(0x10000));
    }
    case 8: {
        unsigned ra = reg();
        switch (below(3)) {
        case 0: return "mul" + cond + " " + r(rd) + ", " + r(rn) + ", " + r(rm);
        case 1: return "mla" + cond + " " + r(rd) + ", " + r(rn) + ", " + r(rm) + ", " + r(ra);
        default: return "mls" + cond + " " + r(rd) + ", " + r(rn) + ", " + r(rm) + ", " + r(ra);
        }
    }
    case 9: {
        static const char *const ops[] = {"umull", "smull", "umlal", "smlal"};
        unsigned hi = reg_other_than({rd});
        for (unsigned a : avoid) {
            if (hi == a) {
                return "nop";
            }
        }
        return std::string(ops[below(4)]) + cond + " " + r(rd) + ", " + r(hi) + ", " + r(rn) + ", " + r(rm);
    }
    case 10: {
        // Divides: by corner values, by zero (0 without the trap) and INT_MIN by -1.
        static const char *const ops[] = {"udiv", "sdiv"};
        return std::string(ops[below(2)]) + cond + " " + r(rd) + ", " + r(rn) + ", " + r(rm);
    }
    case 11: {
        static const char *const ops[] = {"clz", "rbit", "rev", "rev16", "revsh"};
        return std::string(ops[below(5)]) + cond + " " + r(rd) + ", " + r(rm);
    }
    case 12: {
        static const char *const ops[] = {"sxtb", "sxth", "uxtb", "uxth"};
        unsigned rotation = below(4) * 8;
        return std::string(ops[below(4)]) + cond + " " + r(rd) + ", " + r(rm) +
               (rotation ? ", ror #" + std::to_string(rotation) : "");
    }
    case 13: {
        unsigned lsb = below(32), width = 1 + below(32 - lsb);
        switch (below(4)) {
        case 0:
            return "bfi" + cond + " " + r(rd) + ", " + r(rn) + ", #" + std::to_string(lsb) + ", #" +
                   std::to_string(width);
        case 1: return "bfc" + cond + " " + r(rd) + ", #" + std::to_string(lsb) + ", #" + std::to_string(width);
        case 2:
            return "ubfx" + cond + " " + r(rd) + ", " + r(rn) + ", #" + std::to_string(lsb) + ", #" +
                   std::to_string(width);
        default:
            return "sbfx" + cond + " " + r(rd) + ", " + r(rn) + ", #" + std::to_string(lsb) + ", #" +
                   std::to_string(width);
        }
    }
    case 14: {
        // Saturation, which sets Q.
        std::string sh = chance(50)   ? ""
                         : chance(50) ? ", lsl #" + std::to_string(below(32))
                                      : ", asr #" + std::to_string(1 + below(31));
        if (chance(50)) {
            return "ssat" + cond + " " + r(rd) + ", #" + std::to_string(1 + below(32)) + ", " + r(rn) + sh;
        }
        return "usat" + cond + " " + r(rd) + ", #" + std::to_string(below(32)) + ", " + r(rn) + sh;
    }
    default:
        if (in_it) {
            return "add" + cond + " " + r(rd) + ", " + r(rn) + ", " + r(rm);
        }
        // The flags as a value and back: msr writes N, Z, C, V and Q from bits 31 to 27.
        return chance(50) ? "mrs " + r(rd) + ", apsr" : "msr apsr_nzcvq, " + r(rn);
    }
}

std::string Generator::memory(const std::string &cond, std::vector<std::string> &setup, std::vector<unsigned> &used)
{
    auto set_line = [&](unsigned rd, uint32_t v) {
        setup.push_back("movw " + r(rd) + ", #" + hex(v & 0xFFFF));
        setup.push_back("movt " + r(rd) + ", #" + hex(v >> 16));
    };
    unsigned base = reg();
    used.push_back(base);
    // The base well inside the buffer, so that offsets of up to 255 either way stay in it.
    uint32_t middle = kBuffer + 256 + below(kBufferSize - 512);
    unsigned kind = below(8);
    if (kind <= 3) {
        // Single loads and stores: word, halfword, byte, signed loads; unaligned words and
        // halfwords are allowed (CCR.UNALIGN_TRP is clear).
        static const char *const ops[] = {"ldr", "ldrh", "ldrb", "ldrsh", "ldrsb", "str", "strh", "strb"};
        const char *op = ops[below(8)];
        uint32_t address = chance(75) ? (middle & ~3u) : middle;
        unsigned rt = reg_other_than({base});
        used.push_back(rt);
        set_line(base, address);
        std::string t = std::string(op) + cond + " " + r(rt) + ", ";
        switch (kind) {
        case 0: return t + "[" + r(base) + ", #" + std::to_string(below(256)) + "]";
        case 1: return t + "[" + r(base) + ", #-" + std::to_string(below(256)) + "]";
        case 2: {
            std::string offset = (chance(50) ? "#" : "#-") + std::to_string(below(256));
            return t + (chance(50) ? "[" + r(base) + ", " + offset + "]!" : "[" + r(base) + "], " + offset);
        }
        default: {
            unsigned index = reg_other_than({base, rt});
            used.push_back(index);
            set_line(index, below(32)); // at most 31 << 3: inside the buffer
            return t + "[" + r(base) + ", " + r(index) + ", lsl #" + std::to_string(below(4)) + "]";
        }
        }
    }
    uint32_t aligned = middle & ~3u;
    set_line(base, aligned);
    if (kind <= 5) {
        // Doubles: word-aligned, the offset a multiple of 4.
        unsigned rt = reg_other_than({base}), rt2 = reg_other_than({base, rt});
        used.push_back(rt);
        used.push_back(rt2);
        std::string op = chance(50) ? "ldrd" : "strd";
        std::string t = op + cond + " " + r(rt) + ", " + r(rt2) + ", ";
        std::string offset = (chance(50) ? "#" : "#-") + std::to_string(4 * below(62));
        switch (below(3)) {
        case 0: return t + "[" + r(base) + ", " + offset + "]";
        case 1: return t + "[" + r(base) + ", " + offset + "]!";
        default: return t + "[" + r(base) + "], " + offset;
        }
    }
    if (kind == 6) {
        // Multiples: increment after or decrement before, with or without write-back, two to
        // six registers, the base not among them.
        bool in_list[13] = {};
        for (unsigned count = 2 + below(5); count > 0;) {
            unsigned n = reg_other_than({base});
            if (!in_list[n]) {
                in_list[n] = true;
                --count;
            }
        }
        std::string list;
        for (unsigned n = 0; n < 13; ++n) {
            if (in_list[n]) {
                list += (list.empty() ? "" : ", ") + r(n);
                used.push_back(n);
            }
        }
        static const char *const ops[] = {"ldmia", "ldmdb", "stmia", "stmdb"};
        return std::string(ops[below(4)]) + cond + " " + r(base) + (chance(50) ? "!" : "") + ", {" + list + "}";
    }
    // An exclusive pair of a width: the store succeeds after the load (status 0 in rd), and
    // fails after CLREX (status 1).
    static const char *const widths[] = {"", "b", "h"};
    const char *width = widths[below(3)];
    unsigned rt = reg_other_than({base}), rd = reg_other_than({base, rt});
    used.push_back(rt);
    used.push_back(rd);
    setup.push_back(std::string("ldrex") + width + " " + r(rt) + ", [" + r(base) + "]");
    setup.push_back("add " + r(rt) + ", " + r(rt) + ", #1");
    if (chance(25)) {
        setup.push_back("clrex");
    }
    return std::string("strex") + width + cond + " " + r(rd) + ", " + r(rt) + ", [" + r(base) + "]";
}

void Generator::it_block()
{
    unsigned first = below(14);
    unsigned count = 1 + below(4);
    std::string pattern, conds[4];
    conds[0] = condition(first);
    for (unsigned i = 1; i < count; ++i) {
        bool then = chance(50);
        pattern += then ? "t" : "e";
        conds[i] = condition(then ? first : first ^ 1);
    }
    // At most one load or store, the block's last instruction, its base set up before the IT
    // and written by nothing before it inside the block.
    std::vector<std::string> setup;
    std::vector<unsigned> used;
    std::string last;
    bool with_memory = chance(40);
    if (with_memory) {
        last = memory(conds[count - 1], setup, used);
    }
    for (const std::string &s : setup) {
        line(s);
    }
    line("it" + pattern + " " + conds[0]);
    unsigned n = with_memory ? count - 1 : count;
    for (unsigned i = 0; i < n; ++i) {
        unsigned a = used.size() > 0 ? used[0] : 99, b = used.size() > 1 ? used[1] : 99,
                 c = used.size() > 2 ? used[2] : 99;
        line(alu(conds[i], {a, b, c}, true));
    }
    if (with_memory) {
        line(last);
    }
}

void Generator::branch()
{
    std::string label = "skip_" + std::to_string(labels_++);
    if (chance(30)) {
        line(std::string(chance(50) ? "cbz " : "cbnz ") + r(below(8)) + ", " + label);
    } else {
        line(std::string("b") + condition(below(14)) + " " + label);
    }
    for (unsigned i = 0, n = 1 + below(3); i < n; ++i) {
        line(alu("", {}, false));
    }
    out_ += label + ":\n";
}

void Generator::stack()
{
    // PUSH, SP-relative loads and stores inside what was pushed, POP of as many registers:
    // SP comes back where it was.
    std::vector<unsigned> pushed, popped;
    unsigned count = 1 + below(6);
    auto list = [&](std::vector<unsigned> &regs) {
        bool in[13] = {};
        while (regs.size() < count) {
            unsigned n = reg();
            if (!in[n]) {
                in[n] = true;
                regs.push_back(n);
            }
        }
        std::string text;
        for (unsigned n = 0; n < 13; ++n) {
            if (in[n]) {
                text += (text.empty() ? "" : ", ") + r(n);
            }
        }
        return text;
    };
    line("push {" + list(pushed) + "}");
    for (unsigned i = 0, n = below(3); i < n; ++i) {
        static const char *const ops[] = {"ldr", "str", "ldrb", "strb", "ldrh", "strh"};
        unsigned op = below(6);
        unsigned scale = op < 2 ? 4 : op < 4 ? 1 : 2;
        line(std::string(ops[op]) + " " + r(reg()) + ", [sp, #" + std::to_string(scale * below(count * 4 / scale)) +
             "]");
    }
    line("pop {" + list(popped) + "}");
}

void Generator::literal()
{
    // PC-relative: a constant from the literal pool, an address by ADR.
    if (chance(70)) {
        line("ldr " + r(reg()) + ", =" + hex(value()));
    } else {
        std::string label = "here_" + std::to_string(labels_++);
        line("adr " + r(reg()) + ", " + label);
        out_ += label + ":\n";
    }
}

void Generator::table_branch()
{
    // TBB or TBH over four cases, by an index of 0 to 3.
    unsigned n = labels_++;
    std::string id = std::to_string(n);
    unsigned index = reg();
    set(index, below(4));
    bool half = chance(50);
    line(std::string(half ? "tbh [pc, " : "tbb [pc, ") + r(index) + (half ? ", lsl #1]" : "]"));
    out_ += "table_" + id + ":\n";
    for (unsigned c = 0; c < 4; ++c) {
        line(std::string(half ? ".hword" : ".byte") + " (case_" + id + "_" + std::to_string(c) + " - table_" + id +
             ") / 2");
    }
    line(".balign 2");
    for (unsigned c = 0; c < 4; ++c) {
        out_ += "case_" + id + "_" + std::to_string(c) + ":\n";
        line(alu("", {}, false));
        line("b.w cases_end_" + id);
    }
    out_ += "cases_end_" + id + ":\n";
}

void Generator::item()
{
    if (++items_ % 40 == 0) {
        // The literal pool within reach of the loads above.
        std::string label = "pool_" + std::to_string(labels_++);
        line("b " + label);
        line(".ltorg");
        out_ += label + ":\n";
    }
    unsigned kind = below(100);
    if (kind < 6) {
        stack();
        return;
    }
    if (kind < 10) {
        literal();
        return;
    }
    if (kind < 13) {
        table_branch();
        return;
    }
    if (kind < 45) {
        line(alu("", {}, false));
    } else if (kind < 70) {
        std::vector<std::string> setup;
        std::vector<unsigned> used;
        std::string insn = memory("", setup, used);
        for (const std::string &s : setup) {
            line(s);
        }
        line(insn);
    } else if (kind < 88) {
        it_block();
    } else if (kind < 96) {
        branch();
    } else {
        // A value the divides and shifts make much of.
        static const uint32_t divisors[] = {0, 0xFFFFFFFF, 1, 0x80000000};
        set(reg(), chance(50) ? divisors[below(4)] : value());
    }
}

std::string Generator::image()
{
    out_ = "@ Generated by sequence_generator: random instructions, compared with QEMU.\n"
           "    .include \"oracle.inc\"\n"
           "    .thumb_func\nmain:\n";
    // The buffer from the table at the end.
    line("movw r0, #:lower16:buffer_words");
    line("movt r0, #:upper16:buffer_words");
    set(1, kBuffer);
    set(2, kBuffer + kBufferSize);
    out_ += "fill:\n";
    line("ldr r3, [r0], #4");
    line("str r3, [r1], #4");
    line("cmp r1, r2");
    line("bne fill");
    for (unsigned n = 0; n < 13; ++n) {
        set(n, value());
    }
    line("msr apsr_nzcvq, r" + std::to_string(below(13)));
    for (unsigned i = 0; i < kInstructions; ++i) {
        item();
    }
    out_ += "    FINISH\n    .ltorg\n    .section .rodata\n    .balign 4\nbuffer_words:\n";
    for (uint32_t i = 0; i < kBufferSize / 4; ++i) {
        out_ += "    .word " + hex(next()) + "\n";
    }
    out_ += "    .text\n    END_IMAGE\n";
    return out_;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: sequence_generator <seed> <out.S>\n");
        return 2;
    }
    Generator generator(static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)));
    std::string text = generator.image();
    FILE *out = std::fopen(argv[2], "w");
    if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "sequence_generator: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
