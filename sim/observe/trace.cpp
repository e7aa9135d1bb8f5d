/*
 * Turns register accesses, exceptions and model errors into lines of text or JSON in an
 * ObserverOutput. attach() comes first, since set_filter() checks its items against the attached
 * machine's parts. An access then passes the on switch, the cached target with the filter's
 * verdict, and the naming of the program counter, before its line is written. Text accesses go
 * straight into the output's buffer; the other lines are built in line_ and appended. Nothing here
 * flushes, so with a drain the last lines wait for the output's flush().
 */
#include "sim/observe/trace.h"

#include "sim/core/device.h"
#include "sim/core/processor.h"
#include "sim/machine/machine.h"
#include "sim/observe/functions.h"
#include "sim/observe/text_format.h"

namespace sim {

// On false, items keeps what came before the empty item: "ssi0,,fpga" leaves just ssi0. An empty
// text and a trailing comma are refused too, as the piece after the last comma is also taken as an
// item.
bool split_trace_filter(const std::string &text, std::vector<std::string> &items)
{
    items.clear();
    size_t from = 0;
    while (true) {
        size_t comma = text.find(',', from);
        std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (item.empty()) {
            return false;
        }
        items.push_back(item);
        if (comma == std::string::npos) {
            return true;
        }
        from = comma + 1;
    }
}

void Trace::attach(const Machine &machine, const Processor *processor, const FunctionNames *functions)
{
    machine_ = &machine;
    processor_ = processor;
    functions_ = functions;
    // A new board's devices may sit where the old one's did.
    targets_.fill(Target{});
    // It points at a name from the functions attached before, and the same program counter may
    // have another name now.
    function_ = nullptr;
}

std::string Trace::set_filter(const std::vector<std::string> &items)
{
    // Built aside and moved into filter_ once the last item is accepted, so an error halfway
    // leaves the old filter working.
    std::vector<Item> filter;
    for (const std::string &text : items) {
        // Device names may hold dots themselves ("gpio.A"): the item is the device's name
        // whole, or its name, a dot and one of its registers.
        bool found = false;
        if (machine_ != nullptr) {
            for (const auto &part : machine_->parts()) {
                const std::string &name = part->name();
                if (text == name) {
                    filter.push_back(Item{name, {}});
                    found = true;
                    break;
                }
                auto *registers = dynamic_cast<const RegisterDevice *>(part.get());
                // The size test asks for at least one character after the dot and keeps
                // text[name.size()] in range. For "ssi0.SSIDR" and the device ssi0, the dot is at
                // 4 and the register's name starts at 5.
                if (registers != nullptr && text.size() > name.size() + 1 && text.compare(0, name.size(), name) == 0 &&
                    text[name.size()] == '.' && registers->declares(std::string_view(text).substr(name.size() + 1))) {
                    filter.push_back(Item{name, text.substr(name.size() + 1)});
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            return "'" + text + "' is neither a device nor a device's register";
        }
    }
    filter_ = std::move(filter);
    // The cached targets hold the old filter's verdict in wanted, so they are worked out again.
    targets_.fill(Target{});
    return {};
}

// The table has one place per hash value, and a target that collides with another overwrites it.
// The reference returned is therefore good until the next call.
const Trace::Target &Trace::target(const Device &device, uint32_t offset)
{
    // The registers behind the device mapped there (a window, an aperture, an alias): asked
    // each time, as a window's device follows its controller's settings.
    const RegisterDevice *registers = device.registers_at(offset);
    const void *owner = registers != nullptr ? static_cast<const void *>(registers) : &device;
    auto key = reinterpret_cast<uintptr_t>(owner);
    // The owner's low address bits vary little because of alignment, so they are shifted out. For
    // one owner, the offsets 0x0, 0x4 and 0x8 contribute 0, 5 and 10, which keeps neighbouring
    // registers apart.
    Target &target = targets_[((key >> 4) ^ (key >> 12) ^ (offset >> 2) ^ offset) % targets_.size()];
    if (target.owner == owner && target.offset == offset) {
        return target;
    }
    const RegisterDevice::Register *r = registers != nullptr ? registers->find(offset) : nullptr;
    target.owner = owner;
    target.offset = offset;
    target.device = registers != nullptr ? registers->name() : device.name();
    target.reg = r != nullptr ? r->name : "";
    target.text = " " + target.device;
    if (r != nullptr) {
        target.text += "." + target.reg;
    } else {
        char digits[8];
        target.text += '+';
        target.text.append(digits, static_cast<size_t>(text::hex(digits, offset, 3) - digits));
    }
    target.wanted = filter_.empty();
    for (const Item &item : filter_) {
        // An item without a register takes the whole device, undeclared offsets included; one with
        // a register matches that register alone.
        if (item.device == target.device && (item.reg.empty() || (r != nullptr && item.reg == target.reg))) {
            target.wanted = true;
        }
    }
    return target;
}

void Trace::access(Time t, const Device &device, uint32_t offset, uint32_t value, unsigned size, bool write)
{
    if (!on_) {
        return;
    }
    const Target &target = this->target(device, offset);
    if (!target.wanted) {
        return;
    }
    std::optional<uint32_t> pc = processor_ != nullptr ? processor_->program_counter() : std::nullopt;
    const std::string *function = nullptr;
    if (pc && functions_ != nullptr) {
        // The name is kept for exactly this program counter, which helps a loop polling a
        // register. function_ is tested as well, since function_pc_ starts at 0, which may be a
        // real address. The name's address is kept, so it must stay valid until the next lookup or
        // attach().
        if (function_ == nullptr || function_pc_ != *pc) {
            function_ = &functions_->name_at(*pc);
            function_pc_ = *pc;
        }
        function = function_;
    }
    if (format_ == TraceFormat::text) {
        // Written in place: a save traces millions of accesses.
        size_t longest =
            20 + 11 + 1 + (function != nullptr ? function->size() + 1 : 1) + target.text.size() + 4 + 11 + 1;
        // Nothing below checks for space, so the sum must cover the longest line: 20 for the time,
        // 11 for a space and the program counter, 1 for a space, the name or "?", the target, 4
        // for " w32", 11 for a space and eight hex digits, and the newline. A field added to the
        // line must be added there too.
        char *p = out_.room(longest);
        p = times_.write(p, t / kNanosecond);
        if (pc) {
            *p++ = ' ';
            p = text::hex(p, *pc, 8);
            *p++ = ' ';
            p = text::put(p, function != nullptr && !function->empty() ? std::string_view(*function) : "?");
        }
        p = text::put(p, target.text);
        *p++ = ' ';
        *p++ = write ? 'w' : 'r';
        p = text::decimal(p, size * 8);
        *p++ = ' ';
        // Two digits per byte: a 2-byte access of 255 is written as w16 0x00ff.
        p = text::hex(p, value, size * 2);
        *p++ = '\n';
        out_.commit(p);
        return;
    }
    // The same string is used for line after line, so its memory is kept. Numbers are decimal
    // here, as JSON has no hex: 0x1a2c becomes 6700.
    std::string &out = line_;
    out = "{\"t_ns\":";
    text::decimal(out, t / kNanosecond);
    out += ",\"kind\":\"access\"";
    if (pc) {
        out += ",\"pc\":";
        text::decimal(out, *pc);
        // Without a name the field is left out, where the text form writes "?".
        if (function != nullptr && !function->empty()) {
            out += ",\"function\":";
            text::json_string(out, *function);
        }
    }
    out += ",\"device\":";
    text::json_string(out, target.device);
    if (!target.reg.empty()) {
        out += ",\"register\":";
        text::json_string(out, target.reg);
    } else {
        out += ",\"offset\":";
        text::decimal(out, target.offset);
    }
    out += write ? ",\"op\":\"w\",\"bits\":" : ",\"op\":\"r\",\"bits\":";
    text::decimal(out, size * 8);
    out += ",\"value\":";
    text::decimal(out, value);
    out += "}\n";
    out_.append(line_);
}

void Trace::exception(Time t, unsigned vector, const char *what)
{
    if (!on_) {
        return;
    }
    std::string &out = line_;
    out.clear();
    if (format_ == TraceFormat::text) {
        text::decimal(out, t / kNanosecond);
        out += " exception ";
        text::decimal(out, vector);
        out.push_back(' ');
        out += what;
        out.push_back('\n');
    } else {
        out += "{\"t_ns\":";
        text::decimal(out, t / kNanosecond);
        out += ",\"kind\":\"exception\",\"vector\":";
        text::decimal(out, vector);
        out += ",\"event\":\"";
        // Put in unescaped, so what must hold no quote, backslash or control character; the two
        // callers pass fixed words.
        out += what;
        out += "\"}\n";
    }
    out_.append(line_);
}

void Trace::exception_entered(Time t, unsigned vector) { exception(t, vector, "taken"); }
void Trace::exception_returned(Time t, unsigned vector) { exception(t, vector, "returned"); }

void Trace::model_error(Time t, const std::string &message)
{
    if (!on_) {
        return;
    }
    std::string &out = line_;
    out.clear();
    if (format_ == TraceFormat::text) {
        text::decimal(out, t / kNanosecond);
        out += " model error: ";
        out += message;
        out.push_back('\n');
    } else {
        out += "{\"t_ns\":";
        text::decimal(out, t / kNanosecond);
        out += ",\"kind\":\"model_error\",\"message\":";
        // A message is free text, so unlike the event's word it is escaped.
        text::json_string(out, message);
        out += "}\n";
    }
    out_.append(line_);
}

} // namespace sim
