/*
 * Models the panel controller as a register file plus a picture memory, with timing checks in
 * front of both. Index and data writes first pass check_access(), which judges them by the times
 * that set_reset() and the standby register left behind. Data then goes either to picture memory
 * at a moving address counter or to the selected register, where a few registers have side
 * effects. show() picks the visible picture from the backlight, the FPGA or that memory.
 */
#include "sim/parts/lcd_panel.h"

#include "sim/parts/fpga.h"

namespace sim {

namespace {

constexpr uint8_t kRegStandby = 0x10, kRegDisplay = 0x07, kRegGram = 0x22;
constexpr uint8_t kRegRows = 0x44, kRegFirstColumn = 0x45, kRegLastColumn = 0x46, kRegColumn = 0x4E, kRegRow = 0x4F;

using Declaration = RegisterFile<uint16_t>::Declaration;

// Built once and shared by all panels. The row window resets to 0xEF00, which is top row 0 and
// bottom row 239.
const std::vector<Declaration> &controller_registers()
{
    static const std::vector<Declaration> registers = [] {
        std::vector<Declaration> r = {
            {0x00, "OSCILLATOR", 0x0000, 0x0001},
            {0x01, "OUTPUT_CONTROL"},
            {0x02, "DRIVE_WAVEFORM"},
            {0x03, "POWER_1"},
            {kRegDisplay, "DISPLAY_CONTROL"},
            {0x0C, "POWER_2"},
            {0x0D, "POWER_3"},
            {0x0E, "POWER_4"},
            {kRegStandby, "STANDBY", 0x0001, 0x0001}, // the controller comes out of reset in standby
            {0x11, "ENTRY_MODE"},
            {0x12, "STANDBY_2"},
            {0x1E, "POWER_5"},
            {kRegGram, "MEMORY_DATA"},
            {0x26, "ANALOG"},
            {0x28, "VCOM"},
            {kRegRows, "ROW_WINDOW", (LcdPanel::kHeight - 1) << 8},
            {kRegFirstColumn, "FIRST_COLUMN", 0x0000, 0x01FF},
            {kRegLastColumn, "LAST_COLUMN", LcdPanel::kWidth - 1, 0x01FF},
            {kRegColumn, "COLUMN", 0x0000, 0x01FF},
            {kRegRow, "ROW", 0x0000, 0x00FF},
        };
        for (unsigned number : {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x3A, 0x3B}) {
            r.push_back({number, format("GAMMA_%02X", number)});
        }
        return r;
    }();
    return registers;
}

} // namespace

LcdPanel::LcdPanel(const PartContext &context)
    : Part(context, "lcd_panel"), regs_(*this, controller_registers()), gram_(size_t(kWidth) * kHeight)
{
    // Picture memory powers up holding noise (a fixed pattern, so runs repeat).
    uint32_t state = 0x2545F491;
    // The shifts and XORs need a nonzero start value, since zero would stay zero.
    for (uint16_t &pixel : gram_) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        pixel = static_cast<uint16_t>(state);
    }
    reset_registers();
}

// Picture memory and the programming log survive a reset. A pending standby exit is dropped
// because the standby bit is set again.
void LcdPanel::reset_registers()
{
    regs_.reset();
    column_ = row_ = 0;
    index_written_ = false;
    standby_exit_pending_ = false;
}

void LcdPanel::set_reset(bool low)
{
    // Only edges count; repeating a level must not restart the pulse timing or add a pulse.
    if (low == in_reset_) {
        return;
    }
    Time now = scheduler().now();
    in_reset_ = low;
    if (low) {
        reset_low_at_ = now;
        reset_registers();
        return;
    }
    ++reset_pulses_;
    reset_released_at_ = now;
    if (now - reset_low_at_ < at_least(kResetPulse)) {
        error("reset held low for %.3f ms; the controller needs 1 ms", to_milliseconds(now - reset_low_at_));
    }
}

// Returns whether the access should still take effect: only one made during reset is dropped,
// while one that is merely too early is reported and carried out.
bool LcdPanel::check_access(const char *what)
{
    Time now = scheduler().now();
    if (reset_pulses_ == 0 && !in_reset_) {
        error("%s before the controller was reset", what);
        return true;
    }
    if (in_reset_) {
        error("%s while the controller is held in reset", what);
        return false;
    }
    if (now - reset_released_at_ < at_least(kResetRecovery)) {
        error("%s %.3f ms after reset; the controller needs 1 ms", what, to_milliseconds(now - reset_released_at_));
    }
    // Only the first access after leaving standby is timed, against 29.97 ms once the oscillator
    // tolerance is taken off.
    if (standby_exit_pending_) {
        if (now - standby_exit_at_ < at_least(kStandbyExit)) {
            error("%s %.3f ms after leaving standby; the controller needs 30 ms", what,
                  to_milliseconds(now - standby_exit_at_));
        }
        standby_exit_pending_ = false;
    }
    return true;
}

void LcdPanel::write_index(uint16_t value)
{
    if (!check_access("index write")) {
        return;
    }
    if (value > 0xFF) {
        error("index 0x%04X: the controller has registers 0x00 to 0xFF", value);
    }
    index_ = static_cast<uint8_t>(value);
    index_written_ = true;
}

void LcdPanel::write_data(uint16_t value)
{
    if (!check_access("data write")) {
        return;
    }
    if (!index_written_) {
        error("data 0x%04X written before any index", value);
        return;
    }
    if (!regs_.declared(index_)) {
        regs_.write(index_, value); // recorded as a register the controller does not have
        return;
    }
    if (index_ == kRegGram) {
        ++memory_writes_;
        gram_[size_t(row_) * kWidth + column_] = value;
        // The column registers can hold up to 511, so the remainder keeps the counter inside
        // picture memory.
        unsigned first = regs_[kRegFirstColumn] % kWidth, last = regs_[kRegLastColumn] % kWidth;
        unsigned top = (regs_[kRegRows] & 0xFF) % kHeight, bottom = (regs_[kRegRows] >> 8) % kHeight;
        // With the reset window, a pixel at column 319 of row 0 is followed by column 0 of row 1,
        // and the one at column 319 of row 239 by column 0 of row 0.
        if (column_ >= last) {
            column_ = first;
            row_ = row_ >= bottom ? top : row_ + 1;
        } else {
            ++column_;
        }
        return;
    }

    programming_.push_back({index_, value, scheduler().now()});
    // Read before the write, because leaving standby is the change of bit 0 from 1 to 0, not the
    // value 0 itself.
    uint16_t before = regs_[index_];
    regs_.write(index_, value);
    if (index_ == kRegStandby && (before & 1) && !(value & 1)) {
        standby_exit_pending_ = true;
        standby_exit_at_ = scheduler().now();
    } else if (index_ == kRegColumn) {
        // The counter moves when its own registers are written, not when the window is. The
        // register keeps the written value: 330 stays 330 but selects column 10.
        column_ = regs_[kRegColumn] % kWidth;
    } else if (index_ == kRegRow) {
        row_ = regs_[kRegRow] % kHeight;
    }
}

void LcdPanel::show(std::vector<uint16_t> &out) const
{
    out.assign(size_t(kWidth) * kHeight, 0);
    if (!backlight_) {
        return;
    }
    // The FPGA's picture takes precedence, whatever the controller's display bits or reset state.
    if (picture_source_ != nullptr) {
        picture_source_->compose(out);
    } else if (display_on() && !in_reset_) {
        out = gram_;
    }
}

void LcdPanel::render(Image &out) const
{
    std::vector<uint16_t> pixels;
    show(pixels);
    out = Image(kWidth, kHeight);
    for (size_t i = 0; i < pixels.size(); ++i) {
        out.pixels[i] = rgb888(pixels[i]);
    }
}

} // namespace sim
