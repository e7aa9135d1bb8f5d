// The daughter board's identification EEPROM: a 256-byte serial EEPROM on I2C0 at 7-bit address
// 0x50. A write transfer's first byte sets the address pointer (later bytes are stored, the
// pointer advancing); a read transfer returns bytes from the pointer on, wrapping at the end.
//
// The blocks it can hold (37 bytes each, the layout of the ID block: marker "ID", length,
// version, board ID (16-bit), revision, bus mode, bus signals (32-bit), two clock periods in ns,
// read and write access times, read and write cycle times (16-bit each), address map, maximum
// wait, SDRAM columns and rows (16-bit), refresh interval, frame count, mode flags (32-bit), the
// first byte of the name; little-endian, back to back):
//
// FPGA/camera board (ID 2):
//   49 44 25 01  02 00 01 10  FF FF 0F B0  14 00 14 00  00 00 00 00  00 00 00 00
//   50 00 00 00  00 00 00 00  11 00 00 00  46
//   General-purpose bus mode (0x10) with 16 data lines (mode flags 0x11: 16-bit data, four
//   address lines); signals 0 to 19, 28, 29 and 31 (0xB00FFFFF), which leaves PH6 (signal 26,
//   the FPGA's reset input) and PJ6 (signal 30, its interrupt line) to GPIO; both bus clocks
//   20 ns (divider 0 at 50 MHz); address map 0x50: the peripheral window at 0xA0000000, 64 KB.
//   The FPGA's registers are 16 bits wide; a 32-bit access to them is carried as two 16-bit bus
//   cycles (low half first) and reaches the FPGA as one 32-bit access, which it accepts only at
//   its 32-bit address registers.
//
// SRAM/flash board (ID 1):
//   49 44 25 01  01 00 01 12  FF FF 0F F0  28 00 28 00  C8 00 C8 00  00 00 00 00
//   0D 00 00 00  00 00 00 00  00 00 00 00  53
//   8-bit host-bus mode (0x12), signals 0 to 19 and 28 to 31, both bus clocks 40 ns, read and
//   write access times 200 ns (one wait state each), address map 0x0D: the RAM window at
//   0x60000000, 256 MB, where the board's two byte registers answer at 0x6C000000 and 0x6C000001.
//
// No marker: an erased EEPROM, all bytes 0xFF.
#pragma once

#include <array>
#include <cstdint>

#include "sim/core/device.h"
#include "sim/core/wires.h"

namespace sim {

class IdEeprom final : public Part, public I2cSlave {
public:
    static constexpr uint8_t kAddress = 0x50;
    using Contents = std::array<uint8_t, 256>;

    static Contents fpga_block();
    static Contents sram_block();
    static Contents erased();

    IdEeprom(const PartContext &context, const Contents &contents, unsigned failing_reads = 0);

    // I2cSlave.
    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read(bool ack) override;
    void stop() override;

    const Contents &contents() const { return memory_; }
    void load(const Contents &contents) { memory_ = contents; }
    unsigned reads_started() const { return reads_; }
    // The next n address phases are not acknowledged (a board that answers late).
    void fail_next(unsigned n) { failing_ += n; }

private:
    Contents memory_;
    uint8_t pointer_ = 0;
    bool pointer_pending_ = false;
    unsigned failing_;
    unsigned reads_ = 0;
};

} // namespace sim
