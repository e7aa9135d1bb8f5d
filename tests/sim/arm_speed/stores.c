// Store-heavy: memsets by word and by STM, and block copies by LDM/STM of eight registers, in
// rounds over 16 KB of SRAM.
#include <stdint.h>

// WORDS must stay a non-zero multiple of 8: copy and clear leave their loops only when the count
// hits exactly 0. The 4096 words take 512 passes in copy and 1024 in clear.
#define ROUNDS 15000
#define WORDS 4096

static uint32_t source[WORDS], target[WORDS];

static void fill(uint32_t *p, unsigned words, uint32_t value)
{
    uint32_t *end = p + words;
    // Each pass writes four words before the next check, so a count that is no multiple of 4 would
    // run past end.
    while (p < end) {
        p[0] = value;
        p[1] = value;
        p[2] = value;
        p[3] = value;
        p += 4;
    }
}

// Eight words a step, as LDM/STM move them.
static void copy(uint32_t *to, const uint32_t *from, unsigned words)
{
    // The operands carry only pointers, so the memory clobber tells the compiler that the arrays
    // change.
    __asm__ volatile("1: ldmia %1!, {r3, r4, r5, r6, r7, r8, r9, r10}\n"
                     "   stmia %0!, {r3, r4, r5, r6, r7, r8, r9, r10}\n"
                     "   subs %2, %2, #8\n"
                     "   bne 1b\n"
                     : "+r"(to), "+r"(from), "+r"(words)
                     :
                     : "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "cc", "memory");
}

static void clear(uint32_t *p, unsigned words)
{
    __asm__ volatile("   movs r3, #0\n"
                     "   movs r4, #0\n"
                     "   movs r5, #0\n"
                     "   movs r6, #0\n"
                     "1: stmia %0!, {r3, r4, r5, r6}\n"
                     "   subs %1, %1, #4\n"
                     "   bne 1b\n"
                     : "+r"(p), "+r"(words)
                     :
                     : "r3", "r4", "r5", "r6", "cc", "memory");
}

uint32_t main(void)
{
    uint32_t sum = 0;
    for (unsigned round = 0; round < ROUNDS; ++round) {
        // Round 1 fills with 0x01010101; from round 256 on the bytes carry into each other and the
        // product wraps.
        fill(source, WORDS, round * 0x01010101u);
        copy(target, source, WORDS);
        // Reading one word back makes the returned sum depend on the copy.
        sum += target[round % WORDS];
        clear(source, WORDS);
        sum += source[(round * 7) % WORDS];
    }
    return sum;
}
