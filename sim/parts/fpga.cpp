/*
 * Models the FPGA as a register block in front of a 16-bit-wide video memory that the CPU's pixel
 * stores and the camera's captures fill and the panel's picture is composed from. The reset pin
 * governs the rest: its release starts a configuration delay, after which `configured()` starts
 * the refresh event and the camera's clock. Camera syncs lead to captures, which are queued as
 * snapshots and turned into pixels later by `land_captures()`. Captures and refreshes raise events
 * that share one interrupt line. Most control bits are looked up at the moment they matter, so a
 * change takes effect at the next use.
 */
#include "sim/parts/fpga.h"

#include <algorithm>
#include <cstring>

#include "sim/core/observer.h"
#include "sim/parts/camera_sensor.h"
#include "sim/parts/lcd_panel.h"

namespace sim {

namespace {

constexpr uint32_t kWindow = 0x400, kWindowSize = 0x400;
constexpr uint8_t kLinesAtReset = Fpga::kLineTouchX | Fpga::kLineTouchY | Fpga::kLineLcdReset;

} // namespace

Fpga::Fpga(const PartContext &context, Pin &reset, Pin &interrupt)
    : RegisterDevice(context, "fpga", 0x800, 2), interrupt_(interrupt), memory_(kMemoryBytes / 2)
{
    // Video memory powers up holding noise (a fixed pattern, so runs repeat): what is never
    // cleared shows.
    uint32_t state = 0x9E3779B9;
    // A xorshift generator: from a nonzero seed its state does not reach 0, so the noise does not
    // die out.
    for (uint16_t &word : memory_) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        word = static_cast<uint16_t>(state >> 8);
    }
    value16(0x000, "FPGA_GLOBAL", 0xFFFF);
    ctrl_ = value16(0x002, "FPGA_CTRL", 0x007F, [this](uint32_t before) { ctrl_changed(before); });
    // Changing the mask re-evaluates the line: masking a pending event releases the pin but leaves
    // its status bit set, and unmasking it pulls the pin low again.
    int_enable_ = value16(0x004, "FPGA_INT_ENABLE", kCapEnd | kDispEnd, [this](uint32_t) { update_interrupt_line(); });
    int_status_ = define16(0x006, "FPGA_INT_STATUS", Access::read_write, kCapEnd | kDispEnd, {});
    int_status_->write_one_to_clear(kCapEnd | kDispEnd).on_write([this](uint32_t) { update_interrupt_line(); });
    // A page beyond memory is reported but still stored, so it reads back as written;
    // `read_undeclared()` wraps the resulting address into memory.
    mem_page_ = define16(0x008, "FPGA_MEM_PAGE", Access::read_write, 0xFFFF, {}, [this](uint32_t v) {
        if (v >= kMemoryBytes / kWindowSize) {
            error("FPGA_MEM_PAGE %u: video memory has pages 0 to %u", v, kMemoryBytes / kWindowSize - 1);
        }
        mem_page_->value = v & 0xFFFF;
    });
    lines_ = define16(0x010, "FPGA_LINE_SET", Access::read_write, 0x000F, {});
    // Ones written here set lines and zeros leave them alone; FPGA_LINE_CLR does the same for
    // clearing. Software can so change one line without reading the others. `lines_` must be
    // defined before the clear register, which refers to it.
    lines_->holding(kLinesAtReset).write_one_to_set(0x000F).on_write([this](uint32_t before) {
        lines_changed(before);
    });
    define16(0x012, "FPGA_LINE_CLR", Access::write_only, 0x000F, {})
        ->clearing(*lines_, 0x000F)
        .on_write([this](uint32_t before) { lines_changed(before); });
    // Index and data writes go straight to the panel and are dropped while none is attached.
    define16(0x014, "FPGA_LCD_INDEX", Access::write_only, 0xFFFF, {}, [this](uint32_t v) {
        if (panel_ != nullptr) {
            panel_->write_index(static_cast<uint16_t>(v));
        }
    });
    define16(0x016, "FPGA_LCD_DATA", Access::write_only, 0xFFFF, {}, [this](uint32_t v) {
        if (panel_ != nullptr) {
            panel_->write_data(static_cast<uint16_t>(v));
        }
    });
    key_color_ = value16(0x022, "FPGA_KEY_COLOR", 0xFFFF);
    cap_addr_ = define_address(0x030, "FPGA_CAP_ADDR");
    cap_stride_ = value16(0x034, "FPGA_CAP_STRIDE", 0xFFFE);
    disp_addr_ = define_address(0x040, "FPGA_DISP_ADDR");
    disp_stride_ = value16(0x044, "FPGA_DISP_STRIDE", 0xFFFE);
    fb_addr_ = define_address(0x050, "FPGA_FB_ADDR");
    fb_stride_ = value16(0x054, "FPGA_FB_STRIDE", 0xFFFE);
    fb_width_ = value16(0x056, "FPGA_FB_WIDTH", 0xFFFF);
    cursor_y_ = value16(0x058, "FPGA_CURSOR_Y", 0xFFFF);
    cursor_x_ = value16(0x05A, "FPGA_CURSOR_X", 0xFFFF);
    fb_addr2_ = define_address(0x05C, "FPGA_FB_ADDR2");
    fb_stride2_ = value16(0x060, "FPGA_FB_STRIDE2", 0xFFFE);
    define16(0x080, "FPGA_PIXEL_DATA", Access::write_only, 0xFFFF, {},
             [this](uint32_t v) { store_pixel(static_cast<uint16_t>(v)); });

    reset.on_change([this, &reset] { reset_changed(reset.output() == PinDrive::low); });
}

RegisterDevice::Register *Fpga::define16(uint32_t offset, const char *name, Access access, uint32_t writable,
                                         std::function<uint32_t()> read, std::function<void(uint32_t)> write)
{
    // The members keep the returned pointer and the callbacks use it, so the reference from
    // `define()` has to stay valid while further registers are defined.
    Register &reg = define(offset, name, access, writable, std::move(read), std::move(write));
    reg.width = 2;
    return &reg;
}

RegisterDevice::Register *Fpga::value16(uint32_t offset, const char *name, uint32_t writable,
                                        std::function<void(uint32_t)> written)
{
    Register &reg = define_value(offset, name, writable, 0, std::move(written));
    reg.width = 2;
    return &reg;
}

RegisterDevice::Register *Fpga::define_address(uint32_t offset, const char *name)
{
    Register &reg = define(offset, name, Access::read_write, 0xFFFFFFFE, {});
    // Set after `define()` because the function needs the register it belongs to. Bit 0 is
    // dropped, as memory is addressed in 16-bit words: 0x1001 is kept as 0x1000. An address beyond
    // memory is reported yet stored, so the users of these registers check bounds themselves.
    reg.write = [this, &reg](uint32_t v) {
        if (v >= kMemoryBytes) {
            error("%s 0x%08X lies beyond video memory (%u bytes)", reg.name, v, kMemoryBytes);
        }
        reg.value = v & 0xFFFFFFFE;
    };
    return &reg;
}

void Fpga::attach_panel(LcdPanel &panel)
{
    // The panel gets the present state here because `lines_changed()` and `ctrl_changed()` pass on
    // changes alone. The reset line is active low: a clear bit holds the panel in reset.
    panel_ = &panel;
    panel.set_reset(!(lines_->value & kLineLcdReset));
    panel.set_backlight(lines_->value & kLineBacklight);
    panel.set_picture_source(ctrl_->value & kLcd ? this : nullptr);
}

void Fpga::attach_camera(CameraSensor &camera)
{
    camera_ = &camera;
    // If the FPGA is already configured the clock starts now; otherwise `configured()` starts it
    // later.
    camera.set_clock(ready());
    camera.connect([this](CameraSensor::Sync sync, uint64_t) { camera_sync(sync == CameraSensor::Sync::frame_start); });
}

//---------------------------------------------------------------------------------------------
// Reset and configuration
//---------------------------------------------------------------------------------------------

bool Fpga::ready() const { return reset_pulses_ > 0 && !in_reset_ && scheduler().now() >= ready_at_; }

void Fpga::reset_registers()
{
    // The old values are saved before the reset overwrites them, so that the two change handlers
    // see a difference and tell the panel and the line listeners.
    uint32_t ctrl_before = ctrl_->value, lines_before = lines_->value;
    RegisterDevice::reset();
    capture_armed_ = false;
    ctrl_changed(ctrl_before);
    lines_changed(lines_before);
    update_interrupt_line();
}

void Fpga::reset_changed(bool low)
{
    if (low == in_reset_) {
        return;
    }
    in_reset_ = low;
    // `refresh_event_` holds either the wait for configuration or the next refresh, so cancelling
    // it covers both. A second pulse during configuration therefore starts the wait afresh. Video
    // memory is left as it is.
    scheduler().cancel(refresh_event_);
    refresh_event_ = 0;
    if (camera_ != nullptr) {
        camera_->set_clock(false);
    }
    if (low) {
        reset_registers();
    } else {
        ++reset_pulses_;
        ready_at_ = scheduler().now() + kConfigureTime;
        refresh_event_ = scheduler().at(ready_at_, [this] { configured(); });
    }
}

// The panel's refresh and the camera's clock run from here on.
void Fpga::configured()
{
    refresh_event_ = scheduler().after(kRefreshPeriod, [this] { refresh(); });
    if (camera_ != nullptr) {
        camera_->set_clock(true);
    }
}

void Fpga::check_ready(const char *what, uint32_t offset)
{
    // The cases run from never reset, through held in reset, to still configuring. This reports
    // and does not block: the caller carries on with the access. `ready_at_ - kConfigureTime` is
    // the moment the reset was released.
    if (reset_pulses_ == 0 && !in_reset_) {
        error("%s at offset 0x%03X before the FPGA was reset through PH6", what, offset);
    } else if (in_reset_) {
        error("%s at offset 0x%03X while PH6 holds the FPGA in reset", what, offset);
    } else if (scheduler().now() < ready_at_) {
        error("%s at offset 0x%03X %.1f ms after reset, while the FPGA still loads its configuration (%.0f ms)", what,
              offset, to_milliseconds(scheduler().now() - (ready_at_ - kConfigureTime)),
              to_milliseconds(kConfigureTime));
    }
}

uint32_t Fpga::read(uint32_t offset, unsigned size)
{
    ++accesses_;
    check_ready("read", offset);
    return RegisterDevice::read(offset, size);
}

void Fpga::write(uint32_t offset, uint32_t value, unsigned size)
{
    ++accesses_;
    check_ready("write", offset);
    RegisterDevice::write(offset, value, size);
}

bool Fpga::read_undeclared(uint32_t offset, unsigned size, uint32_t &value)
{
    // Returning false leaves other offsets to the base class. Inside the window the page picks
    // 1024 bytes: page 3 at offset 0x410 reads byte 3 * 1024 + 16 = 3088.
    if (offset < kWindow || offset >= kWindow + kWindowSize) {
        return false;
    }
    if (size != 2) {
        error("%u-byte read of FPGA_MEM_WINDOW + 0x%03X: the window answers 16-bit reads", size, offset - kWindow);
    }
    value = memory((mem_page_->value * kWindowSize + (offset - kWindow)) % kMemoryBytes);
    return true;
}

bool Fpga::debug_read_undeclared(uint32_t offset, unsigned size, uint32_t &value)
{
    if (offset < kWindow || offset + size > kWindow + kWindowSize) {
        return false;
    }
    value = 0;
    // Built byte by byte, low byte first, so other sizes and odd offsets work without an error
    // report. A halfword 0x1234 gives 0x34 at its even address and 0x12 at the odd one.
    for (unsigned i = 0; i < size; ++i) {
        uint32_t byte = mem_page_->value * kWindowSize + (offset - kWindow) + i;
        uint16_t halfword = memory(byte & ~1u);
        value |= uint32_t((byte & 1) ? halfword >> 8 : halfword & 0xFF) << (8 * i);
    }
    return true;
}

bool Fpga::write_undeclared(uint32_t offset, uint32_t value, unsigned)
{
    if (offset < kWindow || offset >= kWindow + kWindowSize) {
        return false;
    }
    error("write of 0x%04X to FPGA_MEM_WINDOW + 0x%03X: the window is read-only", value, offset - kWindow);
    // True marks the offset as dealt with, though nothing is stored.
    return true;
}

//---------------------------------------------------------------------------------------------
// Control, lines, interrupts
//---------------------------------------------------------------------------------------------

void Fpga::ctrl_changed(uint32_t before)
{
    // Switching the LCD bit is the one change that needs action at once; the other bits are read
    // where they are used.
    uint32_t changed = ctrl_->value ^ before;
    if ((changed & kLcd) && panel_ != nullptr) {
        panel_->set_picture_source(ctrl_->value & kLcd ? this : nullptr);
    }
}

void Fpga::lines_changed(uint32_t before)
{
    if (lines_->value == before) {
        return;
    }
    if (panel_ != nullptr) {
        panel_->set_reset(!(lines_->value & kLineLcdReset));
        panel_->set_backlight(lines_->value & kLineBacklight);
    }
    for (const auto &listener : line_listeners_) {
        listener(driven_low());
    }
    if (Observer *watcher = observer()) [[unlikely]] {
        watcher->lines(scheduler().now(), name(), driven_low());
    }
}

void Fpga::raise(uint16_t event)
{
    // An event that is not enabled is lost, not latched: enabling it afterwards does not bring it
    // back.
    if (int_enable_->value & event) {
        int_status_->value |= event;
        update_interrupt_line();
    }
}

// Open drain: pulled low while an enabled event is pending, released otherwise.
void Fpga::update_interrupt_line()
{
    bool asserted = (int_status_->value & int_enable_->value) != 0;
    // The pin is driven on transitions alone. With both events pending, clearing one keeps the
    // line low, and a further event then makes no new edge.
    if (asserted != line_asserted_) {
        line_asserted_ = asserted;
        interrupt_.drive(asserted ? PinDrive::low : PinDrive::released);
    }
}

//---------------------------------------------------------------------------------------------
// Drawing cursor
//---------------------------------------------------------------------------------------------

void Fpga::store_pixel(uint16_t value)
{
    uint32_t x = cursor_x_->value, y = cursor_y_->value;
    const uint32_t ctrl = ctrl_->value, width = fb_width_->value;
    // Computed in 64 bits because a large cursor, stride and base together can pass 32 bits and
    // would wrap back into valid memory.
    uint64_t address = uint64_t(fb_addr_->value) + uint64_t(y) * fb_stride_->value + 2ull * x;
    if (address + 2 > kMemoryBytes) {
        error("pixel store at the cursor beyond video memory");
    } else {
        words()[address / 2] = value;
        ++pixels_stored_;
    }
    // The cursor registers are 16 bits wide and wrap as such.
    if (ctrl & kVstep) {
        // Vertical stepping keeps the column and ignores the width. Otherwise, with a width of
        // 320, a store at x = 319 moves the cursor to x = 0 on the next line. The cursor also
        // moves after a store that was refused.
        y = (y + 1) & 0xFFFF;
    } else if ((x = (x + 1) & 0xFFFF) >= width) {
        x = 0;
        y = (y + 1) & 0xFFFF;
    }
    cursor_x_->value = x;
    cursor_y_->value = y;
}

//---------------------------------------------------------------------------------------------
// Capture
//---------------------------------------------------------------------------------------------

void Fpga::camera_sync(bool frame_start)
{
    if (!ready()) {
        capture_armed_ = false;
        return;
    }
    // The capture bit must be set both at the frame's start and at its end, so turning it on
    // halfway through a frame takes the following frame first.
    if (frame_start) {
        capture_armed_ = ctrl_->value & kCapture;
    } else if (capture_armed_ && (ctrl_->value & kCapture)) {
        capture_frame();
    }
}

void Fpga::capture_frame()
{
    const uint32_t ctrl = ctrl_->value, cap_addr = cap_addr_->value, cap_stride = cap_stride_->value;
    const unsigned width = ctrl & kQvga ? 320 : 640, height = ctrl & kQvga ? 240 : 480;
    const CameraSensor::Snapshot frame = camera_->snapshot();
    if (frame.width != width || frame.height != height) {
        error("capture of %ux%u (FPGA_CTRL_QVGA %s), but the camera sends %ux%u frames", width, height,
              ctrl & kQvga ? "set" : "clear", frame.width, frame.height);
    }
    if (cap_stride < 2 * width) {
        error("FPGA_CAP_STRIDE %u is shorter than a captured line (%u bytes)", cap_stride, 2 * width);
    }
    unsigned rows = std::min(height, frame.height);
    const unsigned columns = std::min(width, frame.width);
    // Finds how many whole lines fit. Setting `rows` to y ends the loop, so the error comes once
    // per capture and the lines before it are still taken.
    for (unsigned y = 0; y < rows; ++y) {
        if (uint64_t(cap_addr) + uint64_t(y) * cap_stride + 2ull * columns > kMemoryBytes) {
            error("capture buffer at FPGA_CAP_ADDR 0x%08X runs past the end of video memory", cap_addr);
            rows = y;
        }
    }
    // The snapshot carries the registers of this frame, so later camera writes do not alter the
    // picture when it is formed.
    PendingCapture capture{camera_->snapshot(), cap_addr, static_cast<uint16_t>(cap_stride), rows, columns};
    // A capture to the same place and of the same shape would overwrite the last one entirely, so
    // the older is dropped without being formed. A single capture buffer thus keeps one entry
    // however many frames pass.
    if (!pending_.empty()) {
        const PendingCapture &last = pending_.back();
        if (last.address == capture.address && last.stride == capture.stride && last.rows == capture.rows &&
            last.columns == capture.columns) {
            pending_.pop_back();
        }
    }
    pending_.push_back(capture);
    if (pending_.size() > 4) {
        land_captures(); // buffers that keep moving: keep the list short
    }
    ++frames_captured_;
    raise(kCapEnd);
}

void Fpga::land_captures() const
{
    // Oldest first, so that where buffers overlap the later capture wins. Since the words arrive
    // late, this has to run before memory is read or drawn on, or old contents would be seen and
    // newer pixels overwritten.
    for (const PendingCapture &capture : pending_) {
        camera_->form(capture.frame, frame_pixels_);
        for (unsigned y = 0; y < capture.rows; ++y) {
            uint64_t line = uint64_t(capture.address) + uint64_t(y) * capture.stride;
            // Source lines are a full camera frame apart even when fewer columns are copied. The
            // target range was checked when the capture was queued.
            std::memcpy(&memory_[line / 2], &frame_pixels_[size_t(y) * capture.frame.width],
                        2 * size_t(capture.columns));
        }
    }
    pending_.clear();
}

//---------------------------------------------------------------------------------------------
// Display
//---------------------------------------------------------------------------------------------

void Fpga::refresh()
{
    // The refresh keeps itself going until a reset cancels it. It counts a frame and raises the
    // display event whether or not video is shown.
    refresh_event_ = scheduler().after(kRefreshPeriod, [this] { refresh(); });
    ++frames_displayed_;
    if (ctrl_->value & kDisplay) {
        ++video_frames_displayed_;
    }
    raise(kDispEnd);
}

uint16_t Fpga::video_pixel(unsigned x, unsigned y) const
{
    const std::vector<uint16_t> &memory = words();
    auto at = [&memory](uint64_t address) -> uint16_t { return address + 2 <= kMemoryBytes ? memory[address / 2] : 0; };
    const uint64_t disp_addr = disp_addr_->value, disp_stride = disp_stride_->value;
    if (!(ctrl_->value & kDownscale)) {
        return at(disp_addr + uint64_t(y) * disp_stride + 2ull * x);
    }
    // Each output pixel averages a 2 x 2 block. With a stride of 1280, pixel (1, 1) starts at byte
    // 2 * 1280 + 4 = 2564 from the base and takes words 2564, 2566, 3844 and 3846.
    uint64_t top = disp_addr + uint64_t(2 * y) * disp_stride + 4ull * x;
    uint16_t p[4] = {at(top), at(top + 2), at(top + disp_stride), at(top + disp_stride + 2)};
    unsigned r = 0, g = 0, b = 0;
    for (uint16_t q : p) {
        r += q >> 11;
        g += (q >> 5) & 0x3F;
        b += q & 0x1F;
    }
    // The fields are averaged apart so that no carry runs into a neighbour, and adding 2 rounds:
    // reds 31, 31, 30, 30 give 124 / 4 = 31.
    return static_cast<uint16_t>(((r + 2) / 4) << 11 | ((g + 2) / 4) << 5 | (b + 2) / 4);
}

void Fpga::compose(std::vector<uint16_t> &out) const
{
    out.resize(size_t(kPanelWidth) * kPanelHeight);
    const std::vector<uint16_t> &memory = words();
    const uint32_t ctrl = ctrl_->value, key_color = key_color_->value;
    for (unsigned y = 0; y < kPanelHeight; ++y) {
        // Graphics come from the second frame buffer address, while pixel stores go through the
        // first, so software can draw in one buffer while the other is shown.
        uint64_t row = uint64_t(fb_addr2_->value) + uint64_t(y) * fb_stride2_->value;
        for (unsigned x = 0; x < kPanelWidth; ++x) {
            uint64_t address = row + 2ull * x;
            uint16_t graphics = address + 2 <= kMemoryBytes ? memory[address / 2] : 0;
            uint16_t shown = graphics;
            // With keying on, pixels of the key colour let the video through, or black while the
            // display bit is clear. With keying off, the graphics cover the video entirely.
            if ((ctrl & kKey) && graphics == key_color) {
                shown = ctrl & kDisplay ? video_pixel(x, y) : 0;
            }
            out[size_t(y) * kPanelWidth + x] = shown;
        }
    }
}

} // namespace sim
