/*
 * Simulates an LCD controller driven by pairs of writes: an index write picks a register, and the
 * data writes after it go there, or into picture memory when the index is 0x22. Both kinds first
 * pass check_access, which compares the scheduler's clock with the times that set_reset and the
 * standby register left behind, and reports timing violations as model errors. Pixel writes move a
 * cursor through a window held in the registers. show turns the resulting state into a picture,
 * and render converts that to an RGB image.
 */
#include "sim/lcd_panel.h"

#include "sim/machine.h"
#include "sim/fpga.h"

namespace sim {

namespace {

constexpr uint8_t kRegStandby = 0x10, kRegDisplay = 0x07, kRegGram = 0x22;
constexpr uint8_t kRegRows = 0x44, kRegFirstColumn = 0x45, kRegLastColumn = 0x46, kRegColumn = 0x4E, kRegRow = 0x4F;

} // namespace

LcdPanel::LcdPanel(Machine &machine) : Device(machine, "lcd_panel"), gram_(size_t(kWidth) * kHeight)
{
    // Picture memory powers up holding noise (a fixed pattern, so runs repeat).
    uint32_t state = 0x2545F491;
    for (uint16_t &pixel : gram_) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        pixel = static_cast<uint16_t>(state);
    }
    reset_registers();
}

void LcdPanel::reset_registers()
{
    regs_.fill(0);
    regs_[kRegStandby] = 0x0001; // the controller comes out of reset in standby
    // The bottom row sits in the high byte and the top row, 0, in the low byte, as write_data
    // unpacks them.
    regs_[kRegRows] = (kHeight - 1) << 8;
    regs_[kRegLastColumn] = kWidth - 1;
    column_ = row_ = 0;
    index_written_ = false;
    standby_exit_pending_ = false;
}

void LcdPanel::set_reset(bool low)
{
    // A repeated level is no edge; acting on it would restart the low time or count a pulse twice.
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

// Returns false just while reset is held low; the other violations are reported and the access
// still takes effect.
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
    if (standby_exit_pending_) {
        if (now - standby_exit_at_ < at_least(kStandbyExit)) {
            error("%s %.3f ms after leaving standby; the controller needs 30 ms", what,
                  to_milliseconds(now - standby_exit_at_));
        }
        // Cleared by the first access after standby, early or not, so one early exit is reported
        // once.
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
    // An index too large is cut to its low byte after the report: 0x0122 selects 0x22.
    index_ = static_cast<uint8_t>(value);
    index_written_ = true;
}

void LcdPanel::write_data(uint16_t value)
{
    if (!check_access("data write")) {
        return;
    }
    // A reset clears this flag but not index_, so a stale index cannot be used.
    if (!index_written_) {
        error("data 0x%04X written before any index", value);
        return;
    }
    if (index_ == kRegGram) {
        ++memory_writes_;
        gram_[size_t(row_) * kWidth + column_] = value;
        // The modulo keeps the cursor inside gram_ whatever the firmware wrote. With columns 10 to
        // 12 and rows 5 to 6, column 12 of row 5 is followed by column 10 of row 6, and column 12
        // of row 6 by column 10 of row 5.
        unsigned first = regs_[kRegFirstColumn] % kWidth, last = regs_[kRegLastColumn] % kWidth;
        unsigned top = (regs_[kRegRows] & 0xFF) % kHeight, bottom = (regs_[kRegRows] >> 8) % kHeight;
        if (column_ >= last) {
            column_ = first;
            row_ = row_ >= bottom ? top : row_ + 1;
        } else {
            ++column_;
        }
        return;
    }

    programming_.push_back({index_, value, scheduler().now()});
    uint16_t before = regs_[index_];
    regs_[index_] = value;
    // Only bit 0 going from 1 to 0 starts the wait; writing 0 again does not restart it.
    if (index_ == kRegStandby && (before & 1) && !(value & 1)) {
        standby_exit_pending_ = true;
        standby_exit_at_ = scheduler().now();
    } else if (index_ == kRegColumn) {
        column_ = value % kWidth;
    } else if (index_ == kRegRow) {
        row_ = value % kHeight;
    }
}

void LcdPanel::show(std::vector<uint16_t> &out) const
{
    out.assign(size_t(kWidth) * kHeight, 0);
    if (!backlight_) {
        return;
    }
    // A picture source wins over gram_, even with the display off or the controller in reset.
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
