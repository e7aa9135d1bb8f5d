// Compute only: a bitwise CRC-32 over a buffer, an integer matrix product and an insertion sort,
// in rounds: about a thousand million instructions in all. Nothing but SRAM and flash is touched.
#include <stdint.h>

#define ROUNDS 8600
#define BYTES 2048
#define N 20
#define SORTED 160

static uint8_t buffer[BYTES];
static int32_t a[N][N], b[N][N], c[N][N];
static int32_t values[SORTED];

static uint32_t crc32(const uint8_t *p, unsigned n, uint32_t crc)
{
    // Inverted on entry and again on return, so passing an earlier result continues that CRC, and
    // 0 starts a new one.
    crc = ~crc;
    while (n--) {
        crc ^= *p++;
        for (int k = 0; k < 8; ++k) {
            // The mask is all ones when the low bit is 1 and zero otherwise, which applies the
            // polynomial without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

static void multiply(void)
{
    for (int i = 0; i < N; ++i) {
        for (int j = 0; j < N; ++j) {
            int32_t sum = 0;
            for (int k = 0; k < N; ++k) {
                sum += a[i][k] * b[k][j];
            }
            c[i][j] = sum;
        }
    }
}

static void sort(uint32_t seed)
{
    for (int i = 0; i < SORTED; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 24 bits, so every value is non-negative and the signed compare below
        // orders them plainly.
        values[i] = (int32_t)(seed >> 8);
    }
    for (int i = 1; i < SORTED; ++i) {
        int32_t v = values[i];
        int j = i - 1;
        // The index test must come first: at j = -1 it stops the read before the array.
        while (j >= 0 && values[j] > v) {
            values[j + 1] = values[j];
            --j;
        }
        values[j + 1] = v;
    }
}

uint32_t main(void)
{
    uint32_t seed = 1, crc = 0;
    for (unsigned i = 0; i < BYTES; ++i) {
        seed = seed * 1103515245u + 12345u;
        buffer[i] = (uint8_t)(seed >> 16);
    }
    for (int i = 0; i < N; ++i) {
        for (int j = 0; j < N; ++j) {
            a[i][j] = i * 3 - j;
            b[i][j] = j * 5 - i * 2;
        }
    }
    for (unsigned round = 0; round < ROUNDS; ++round) {
        crc = crc32(buffer, BYTES / 8, crc);
        multiply();
        // Steps down a column, then to the next: round 20 changes a[0][1]. A cell gains at most 22
        // * 7 = 154, so the int32_t sums stay far from overflow.
        a[round % N][(round / N) % N] += (int32_t)(crc & 7);
        sort(crc);
        crc ^= (uint32_t)c[round % N][0] ^ (uint32_t)values[SORTED / 2];
    }
    return crc;
}
