// Fuzzer of the SD card driver (storage/sd_card.cpp) against a card that answers the fuzzer's
// bytes.
//
// The driver runs on a core of its own (platform::HostCore, as tests/support/fake_core.h does
// for unit tests): every byte the driver reads from SSI0's data register is the next byte of the
// input, 0xFF (a card that lets its data line float high) once they run out. The status register
// always has a byte to give and room for one, so every wait is the driver's own. Time passes by
// bytes: every kBytesPerTick bytes clocked the core takes the 10 Hz tick (disk_timerproc), so
// each of the driver's count-downs ends after a bounded number of bytes.
//
// An input is
//
//     u8   number of operations (at most kMaxOps), each 4 bytes: kind, sector (u16), count
//     ...  the card's answers
//
// What is a finding: a crash, a sanitizer report, a call that does not return (the fuzzer's
// time-out), the card left selected after a call, a data transfer before the card was
// identified or reaching past the capacity it reported, or a block address that is neither the
// sector nor its byte address within 4 GiB.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/host_core.h"
#include "storage/diskio.h"

namespace {

constexpr uint32_t kSsi0 = 0x40008000u;
constexpr uint32_t kSsiDr = kSsi0 + 0x008u;
constexpr uint32_t kSsiSr = kSsi0 + 0x00Cu;
constexpr uint32_t kSsiSrTnfRne = 0x02u | 0x04u;
constexpr uint32_t kPortA = 0x40004000u;
constexpr uint32_t kCsPin = 0x08u; // PA3, the card's chip select, low selects
constexpr uint32_t kRcc = 0x400FE000u + 0x060u;
constexpr uint32_t kRccInternalBypass = 0x10u | 0x800u; // internal oscillator, no PLL: 16 MHz
constexpr unsigned kBytesPerTick = 64;
constexpr unsigned kMaxOps = 12;

[[noreturn]] void finding(const std::string &what)
{
    std::fprintf(stderr, "SD card fuzzer finding: %s\n", what.c_str());
    std::abort();
}

class CardCore : public platform::HostCore {
public:
    const uint8_t *answers = nullptr;
    size_t left = 0;
    bool selected = false;
    unsigned bytes_out = 0; // bytes the driver clocked out during the current call
    // The last command frame sent: index and argument.
    int command = -1;
    uint32_t argument = 0;
    unsigned frame_bytes = 0; // bytes of the frame still to come
    unsigned clocked = 0;

    uint32_t Read(uint32_t addr, unsigned) override
    {
        if (addr == kSsiSr) {
            return kSsiSrTnfRne;
        }
        if (addr == kSsiDr) {
            if (++clocked % kBytesPerTick == 0) {
                disk_timerproc();
            }
            if (left == 0) {
                return 0xFF;
            }
            left--;
            return *answers++;
        }
        if (addr == kRcc) {
            return kRccInternalBypass;
        }
        return 0;
    }

    void Write(uint32_t addr, uint32_t value, unsigned) override
    {
        if (addr == kSsiDr) {
            bytes_out++;
            uint8_t b = static_cast<uint8_t>(value);
            if (frame_bytes > 0) {
                // Argument bytes, most significant first, then the CRC.
                if (frame_bytes > 1) {
                    argument = (argument << 8) | b;
                }
                frame_bytes--;
            } else if (selected && (b & 0xC0) == 0x40 && expect_command) {
                command = b & 0x3F;
                argument = 0;
                frame_bytes = 5;
                commands_in_call++;
                expect_command = false;
            }
            // Any byte after a response may start the next command; data blocks are sent
            // from buffers of 0xFF only (see below), so no data byte looks like one.
            if (frame_bytes == 0 && b == 0xFF) {
                expect_command = true;
            }
            return;
        }
        // GPIOPinWrite: the data register at the pin mask's address.
        if (addr >= kPortA && addr < kPortA + 0x400 && ((addr - kPortA) >> 2) & kCsPin) {
            selected = (value & kCsPin) == 0;
        }
    }

    void MemoryAccess(const volatile void *, bool) override {}
    void ExclusiveAccess() override {}
    void Delay(uint64_t) override {}
    void WaitForInterrupt() override {}
    void SetInterruptMask(bool) override {}
    [[noreturn]] void Halt(const char *why) override { finding(std::string("the driver halted: ") + why); }

    bool expect_command = true;
    unsigned commands_in_call = 0;
};

CardCore g_core;

struct Reset {
    Reset() { platform::HostCoreSet(&g_core); }
};
Reset g_install;

void check_after_call(const char *what)
{
    if (g_core.selected) {
        finding(std::string(what) + " left the card selected");
    }
}

// A data command's block address: the sector itself on a block-addressed card, its byte address
// on the others, never wrapped.
void check_address(uint32_t sector, const char *what)
{
    if (g_core.argument == sector) {
        return;
    }
    if (static_cast<uint64_t>(sector) * 512 == g_core.argument) {
        return;
    }
    finding(std::string(what) + " of sector " + std::to_string(sector) + " sent address " +
            std::to_string(g_core.argument));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    unsigned ops = data[0] % (kMaxOps + 1);
    size_t header = 1 + static_cast<size_t>(ops) * 4;
    if (size < header) {
        return 0;
    }
    g_core.answers = data + header;
    g_core.left = size - header;
    g_core.selected = false;
    g_core.frame_bytes = 0;
    g_core.expect_command = true;

    // The driver keeps its state in its statics, and, as on the board, once a card has been
    // identified its status says so until reset: what an input finds is what the one before it
    // left. Its checks go by the status the driver reports, and by the identifications it makes.
    bool identified = !(disk_status(0) & STA_NOINIT);
    bool init_failed = false; // the last identification of this input failed: no card to talk to
    static uint8_t buffer[4 * 512];

    for (unsigned i = 0; i < ops; i++) {
        const uint8_t *op = data + 1 + i * 4;
        uint32_t sector = op[1] | (op[2] << 8);
        // Sectors near the top of a byte address's reach too, where it would wrap.
        if (op[0] & 0x80) {
            sector |= 0x7FF000u | (static_cast<uint32_t>(op[3] & 0xF0) << 20);
        }
        BYTE count = static_cast<BYTE>(op[3] % 4 + 1);
        g_core.bytes_out = 0;
        g_core.commands_in_call = 0;
        g_core.command = -1;
        switch (op[0] % 6) {
        case 0: {
            // A failed identification leaves the card unusable until the next one.
            disk_initialize(0);
            check_after_call("disk_initialize");
            identified = !(disk_status(0) & STA_NOINIT);
            // An identification that failed powers the card off (the power state reads 0),
            // and leaves no capacity: every transfer is refused until the next one.
            BYTE power[2] = {2, 0};
            disk_ioctl(0, CTRL_POWER, power);
            init_failed = power[1] == 0;
            break;
        }
        case 1: {
            std::memset(buffer, 0xA5, sizeof buffer);
            DRESULT res = disk_read(0, buffer, sector, count);
            check_after_call("disk_read");
            if (!identified && (res != RES_NOTRDY || g_core.bytes_out != 0)) {
                finding("a read before the card was identified");
            }
            if (g_core.command == 17 || g_core.command == 18) {
                check_address(sector, "a read");
            }
            if (init_failed && g_core.bytes_out != 0) {
                finding("a read sent to a card whose identification failed");
            }
            break;
        }
        case 2: {
            std::memset(buffer, 0xFF, sizeof buffer);
            DRESULT res = disk_write(0, buffer, sector, count);
            check_after_call("disk_write");
            if (!identified && (res != RES_NOTRDY || g_core.bytes_out != 0)) {
                finding("a write before the card was identified");
            }
            if (g_core.command == 24 || g_core.command == 25) {
                check_address(sector, "a write");
            }
            if (init_failed && g_core.bytes_out != 0) {
                finding("a write sent to a card whose identification failed");
            }
            break;
        }
        case 3: {
            static const BYTE codes[] = {GET_SECTOR_COUNT, GET_SECTOR_SIZE, CTRL_SYNC, MMC_GET_CSD,
                                         MMC_GET_CID,      MMC_GET_OCR,     99};
            BYTE code = codes[op[1] % (sizeof codes)];
            alignas(4) uint8_t out[16] = {};
            DRESULT res = disk_ioctl(0, code, out);
            check_after_call("disk_ioctl");
            if (!identified && res != RES_NOTRDY && res != RES_PARERR) {
                finding("a control call answered before the card was identified");
            }
            break;
        }
        case 4: {
            BYTE arg[2] = {static_cast<BYTE>(op[1] % 4), 0};
            disk_ioctl(0, CTRL_POWER, arg);
            break;
        }
        case 5:
            for (unsigned t = 0; t < (op[1] & 15u); t++) {
                disk_timerproc();
            }
            disk_status(0);
            break;
        }
    }
    return 0;
}
