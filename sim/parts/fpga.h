// The FPGA daughter board behind the external bus's peripheral window at 0xA0000000: its reset
// on PH6, its registers, 1 MiB of video memory, the drawing cursor, the output lines, the
// capture and display engines, the interrupt on PJ6 and the memory window.
//
// Reset: PH6 low holds the FPGA in reset (the board pulls the line high when nothing drives it).
// After the line rises the FPGA loads its configuration for kConfigureTime; only then does it
// answer. An access before the first reset pulse, while reset is held or while it configures is a
// model error. Reset puts every register back to 0 and the lines to their reset state; video
// memory keeps what it holds (noise from power-up).
//
// Registers: 16 bits wide, 16-bit accesses, except the 32-bit address registers FPGA_CAP_ADDR,
// FPGA_DISP_ADDR, FPGA_FB_ADDR and FPGA_FB_ADDR2 (one 32-bit access each); addresses and strides
// are even (bit 0 reserved). Another width, an undeclared offset, a reserved bit, a read of a
// write-only register (FPGA_LINE_CLR, FPGA_LCD_INDEX, FPGA_LCD_DATA, FPGA_PIXEL_DATA) or a write
// of the memory window is a model error; so is an address or page beyond video memory.
//
// Drawing cursor: a write of FPGA_PIXEL_DATA stores the pixel at FPGA_FB_ADDR + FPGA_CURSOR_Y *
// FPGA_FB_STRIDE + 2 * FPGA_CURSOR_X, then moves the cursor right, to column 0 of the next row
// after column FPGA_FB_WIDTH - 1, or one row down while FPGA_CTRL_VSTEP is set.
//
// Output lines (FPGA_LINE_SET releases the lines whose bits are 1, FPGA_LINE_CLR drives them
// low, a 0 bit leaves its line; FPGA_LINE_SET reads 1 for a released line): 0 and 1 the touch
// panel's minus contacts X- and Y-, 2 the panel controller's reset (active low), 3 the
// backlight (on while released). Reset state: lines 0 to 2 released, the backlight driven low.
// Other devices see them through driven_low() and on_lines_change().
//
// Capture: the camera's frame n is stored if FPGA_CTRL_CAPTURE was set when the frame started
// and still is when it ends; then it is written whole, at the frame's end (as far as anything
// can tell: its pixels are formed when video memory is next used), as RGB565 lines of
// 640 (320 with FPGA_CTRL_QVGA) pixels at FPGA_CAP_ADDR, FPGA_CAP_STRIDE apart, and
// FPGA_INT_CAP_END is raised. A frame of another size than the capture expects is a model error
// (the part that fits is stored). A capture stopped before a frame ends leaves memory as it was.
//
// The FPGA clocks the camera sensor once it has configured itself, and stops the clock while
// held in reset.
//
// Display: the panel refreshes 60 times a second from the moment the FPGA has configured
// itself, and every refresh, a displayed frame with or without video, raises
// FPGA_INT_DISP_END: a wait after switching the video off thus ends once the panel has shown a
// frame without it. The picture
// (compose()) is the graphics frame buffer at FPGA_FB_ADDR2 / FPGA_FB_STRIDE2, 320 x 240; where
// keying is on (FPGA_CTRL_KEY) and a graphics pixel equals FPGA_KEY_COLOR, the video pixel shows
// instead: from FPGA_DISP_ADDR / FPGA_DISP_STRIDE, or with FPGA_CTRL_DOWNSCALE the mean of the
// 2 x 2 pixels there (the frame at half size), or black while FPGA_CTRL_DISPLAY is clear. The
// panel takes this picture once FPGA_CTRL_LCD is set.
//
// Interrupts: an event is recorded in FPGA_INT_STATUS only while its bit in FPGA_INT_ENABLE is
// set, so that a wait that enables an event sees the next one, not a stale one; writing a bit
// back acknowledges it. PJ6 is pulled low while an enabled event is pending.
//
// Memory window: FPGA_MEM_WINDOW + n (n < 0x400, 16-bit reads) is the halfword at byte
// FPGA_MEM_PAGE * 1024 + n of video memory.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/core/device.h"
#include "sim/core/wires.h"
#include "sim/parts/camera_sensor.h"

namespace sim {

class LcdPanel;

class Fpga : public RegisterDevice {
public:
    static constexpr Time kConfigureTime = 500 * kMillisecond;
    static constexpr uint32_t kMemoryBytes = 1u << 20;
    static constexpr Time kRefreshPeriod = (kSecond + 30) / 60;
    static constexpr unsigned kPanelWidth = 320, kPanelHeight = 240;

    // FPGA_CTRL bits, events and lines.
    static constexpr uint16_t kCapture = 0x0001, kDisplay = 0x0002, kLcd = 0x0004, kKey = 0x0008, kDownscale = 0x0010,
                              kVstep = 0x0020, kQvga = 0x0040;
    static constexpr uint16_t kCapEnd = 0x0002, kDispEnd = 0x0010;
    static constexpr uint8_t kLineTouchX = 0x1, kLineTouchY = 0x2, kLineLcdReset = 0x4, kLineBacklight = 0x8;

    // `reset`: PH6, which holds the FPGA in reset while low; `interrupt`: PJ6, which it pulls low.
    Fpga(const PartContext &context, Pin &reset, Pin &interrupt);

    // The devices behind it.
    void attach_panel(LcdPanel &panel);
    void attach_camera(CameraSensor &camera);
    LcdPanel *panel() const { return panel_; }
    CameraSensor *camera() const { return camera_; }

    bool in_reset() const { return in_reset_; }
    bool ready() const;
    unsigned reset_pulses() const { return reset_pulses_; }
    uint64_t accesses() const { return accesses_; }

    // Output lines: bit n set while line n is driven low.
    uint8_t driven_low() const { return static_cast<uint8_t>(~lines_->value & 0xF); }
    void on_lines_change(std::function<void(uint8_t driven_low)> listener)
    {
        line_listeners_.push_back(std::move(listener));
    }

    // What the FPGA drives onto the panel, 320 x 240 RGB565.
    void compose(std::vector<uint16_t> &out) const;

    // FPGA_CTRL (camsim's status shows what runs). Tests read every register by name:
    // reg("FPGA_DISP_ADDR").
    uint16_t ctrl() const { return static_cast<uint16_t>(ctrl_->value); }
    bool interrupt_line_low() const { return line_asserted_; }
    // The halfword at an even byte address of video memory.
    uint16_t memory(uint32_t address) const { return words()[(address % kMemoryBytes) / 2]; }
    void set_memory(uint32_t address, uint16_t value) { words()[(address % kMemoryBytes) / 2] = value; }
    uint64_t frames_captured() const { return frames_captured_; }
    // Refreshes so far, and those that showed video.
    uint64_t frames_displayed() const { return frames_displayed_; }
    uint64_t video_frames_displayed() const { return video_frames_displayed_; }
    uint64_t pixels_stored() const { return pixels_stored_; }

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

protected:
    bool read_undeclared(uint32_t offset, unsigned size, uint32_t &value) override;
    // A debugger reads the window at any width, each byte from the page selected, as the
    // firmware's 16-bit reads would see it.
    bool debug_read_undeclared(uint32_t offset, unsigned size, uint32_t &value) override;
    bool write_undeclared(uint32_t offset, uint32_t value, unsigned size) override;

private:
    // A 16-bit register; `writable` are the bits a write may change.
    Register *define16(uint32_t offset, const char *name, Access access, uint32_t writable,
                       std::function<uint32_t()> read, std::function<void(uint32_t)> write = {});
    // A 16-bit register that holds what is written to its writable bits.
    Register *value16(uint32_t offset, const char *name, uint32_t writable,
                      std::function<void(uint32_t before)> written = {});
    // A 32-bit video-memory address register.
    Register *define_address(uint32_t offset, const char *name);

    void check_ready(const char *what, uint32_t offset);
    void reset_changed(bool low);
    void reset_registers();
    void configured();
    void ctrl_changed(uint32_t before);
    void lines_changed(uint32_t before);
    void raise(uint16_t event);
    void update_interrupt_line();
    void store_pixel(uint16_t value);
    void camera_sync(bool frame_start);
    void capture_frame();
    void refresh();
    uint16_t video_pixel(unsigned x, unsigned y) const;

    // Video memory, with the captured frames not yet written into it: a capture is stored at
    // its frame's end as far as anyone can tell, but its pixels are formed when video memory is
    // next looked at or written, so that a run nobody watches costs no pixel work. A frame that
    // lands exactly where the one before it waits to land replaces it.
    struct PendingCapture {
        CameraSensor::Snapshot frame;
        uint32_t address;
        uint16_t stride;
        unsigned rows, columns;
    };
    std::vector<uint16_t> &words() const
    {
        if (!pending_.empty()) {
            land_captures();
        }
        return memory_;
    }
    void land_captures() const;

    Pin &interrupt_; // PJ6
    mutable std::vector<uint16_t> memory_;
    mutable std::vector<PendingCapture> pending_;
    mutable std::vector<uint16_t> frame_pixels_;
    // The registers that hold their values (lines_: FPGA_LINE_SET, bit set while released).
    Register *ctrl_, *int_enable_, *int_status_, *mem_page_, *lines_, *key_color_;
    Register *cap_addr_, *cap_stride_, *disp_addr_, *disp_stride_;
    Register *fb_addr_, *fb_stride_, *fb_width_, *cursor_y_, *cursor_x_, *fb_addr2_, *fb_stride2_;

    bool in_reset_ = false;
    unsigned reset_pulses_ = 0;
    Time ready_at_ = 0;
    uint64_t accesses_ = 0;
    bool line_asserted_ = false;
    std::vector<std::function<void(uint8_t)>> line_listeners_;

    LcdPanel *panel_ = nullptr;
    CameraSensor *camera_ = nullptr;
    bool capture_armed_ = false;
    EventId refresh_event_ = 0;
    uint64_t frames_captured_ = 0, frames_displayed_ = 0, video_frames_displayed_ = 0, pixels_stored_ = 0;
};

} // namespace sim
