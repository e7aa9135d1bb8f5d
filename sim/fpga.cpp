/*
 * Models an FPGA that joins a camera, video memory, a cursor-driven drawing port and an LCD panel.
 * read() and write() count and check each access before the register callbacks from the
 * constructor act on it. A low and then a high level on PH6 resets it, and once kConfigureTime has
 * passed configured() starts the refresh timer and the camera clock. Camera syncs lead to
 * capture_frame(), which queues snapshots for land_captures() to copy into memory_, while
 * compose() mixes graphics and video into the panel picture. Finished captures and refreshes go
 * through raise(), which can pull PJ6 low.
 */
#include "sim/fpga.h"

#include <algorithm>
#include <cstring>

#include "sim/machine.h"
#include "sim/camera_sensor.h"
#include "sim/epi.h"
#include "sim/gpio.h"
#include "sim/lcd_panel.h"

namespace sim {

namespace {

// The window fills the upper half of the 0x800-byte register space. No register is defined there,
// so its accesses are answered by read_undeclared() and write_undeclared().
constexpr uint32_t kWindow = 0x400, kWindowSize = 0x400;
// A set bit means the line is released. The panel therefore starts out of reset, and the backlight
// bit, which is absent here, starts as off.
constexpr uint8_t kLinesAtReset = Fpga::kLineTouchX | Fpga::kLineTouchY | Fpga::kLineLcdReset;

} // namespace

Fpga::Fpga(Machine &machine) : RegisterDevice(machine, "fpga", 0x800, 2), memory_(kMemoryBytes / 2)
{
    // Video memory powers up holding noise (a fixed pattern, so runs repeat): what is never
    // cleared shows.
    uint32_t state = 0x9E3779B9;
    for (uint16_t &word : memory_) {
        // This is a xorshift step: a nonzero state never turns into zero, so the noise cannot die
        // out. Bits 8 to 23 of the state become the word.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        word = static_cast<uint16_t>(state >> 8);
    }
    reset_registers();

    define16(0x000, "FPGA_GLOBAL", Access::read_write, 0xFFFF, [this] { return global_; },
             [this](uint32_t v) { global_ = v & 0xFFFF; });
    define16(0x002, "FPGA_CTRL", Access::read_write, 0x007F, [this] { return ctrl_; },
             [this](uint32_t v) { set_ctrl(static_cast<uint16_t>(v & 0x7F)); });
    define16(0x004, "FPGA_INT_ENABLE", Access::read_write, kCapEnd | kDispEnd, [this] { return int_enable_; },
             [this](uint32_t v) {
                 int_enable_ = static_cast<uint16_t>(v & (kCapEnd | kDispEnd));
                 update_interrupt_line();
             });
    // Ones acknowledge events and zeros leave them alone. With both events pending, writing
    // kCapEnd leaves kDispEnd set, and PJ6 stays low as long as that one is enabled.
    define16(0x006, "FPGA_INT_STATUS", Access::read_write, kCapEnd | kDispEnd, [this] { return int_status_; },
             [this](uint32_t v) {
                 int_status_ &= static_cast<uint16_t>(~v);
                 update_interrupt_line();
             });
    define16(0x008, "FPGA_MEM_PAGE", Access::read_write, 0xFFFF, [this] { return mem_page_; }, [this](uint32_t v) {
        // The page is stored as written even when it is out of range; read_undeclared() takes the
        // final address modulo kMemoryBytes, which keeps the index inside memory_.
        if (v >= kMemoryBytes / kWindowSize) {
            error("FPGA_MEM_PAGE %u: video memory has pages 0 to %u", v, kMemoryBytes / kWindowSize - 1);
        }
        mem_page_ = static_cast<uint16_t>(v);
    });
    // The set and clear registers touch only the bits written as one, so one line can move without
    // a read of the others. From 0x5, setting 0x2 gives 0x7, and clearing 0x4 then gives 0x3.
    define16(0x010, "FPGA_LINE_SET", Access::read_write, 0x000F, [this] { return lines_; },
             [this](uint32_t v) { set_lines(static_cast<uint8_t>(lines_ | (v & 0xF))); });
    define16(0x012, "FPGA_LINE_CLR", Access::write_only, 0x000F, {},
             [this](uint32_t v) { set_lines(static_cast<uint8_t>(lines_ & ~v & 0xF)); });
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
    define16(0x022, "FPGA_KEY_COLOR", Access::read_write, 0xFFFF, [this] { return key_color_; },
             [this](uint32_t v) { key_color_ = static_cast<uint16_t>(v); });
    define_address(0x030, "FPGA_CAP_ADDR", cap_addr_);
    // Strides and addresses drop bit 0 because memory_ holds 16-bit words indexed by byte address
    // / 2; an odd row start would have no word of its own.
    define16(0x034, "FPGA_CAP_STRIDE", Access::read_write, 0xFFFE, [this] { return cap_stride_; },
             [this](uint32_t v) { cap_stride_ = static_cast<uint16_t>(v & 0xFFFE); });
    define_address(0x040, "FPGA_DISP_ADDR", disp_addr_);
    define16(0x044, "FPGA_DISP_STRIDE", Access::read_write, 0xFFFE, [this] { return disp_stride_; },
             [this](uint32_t v) { disp_stride_ = static_cast<uint16_t>(v & 0xFFFE); });
    define_address(0x050, "FPGA_FB_ADDR", fb_addr_);
    define16(0x054, "FPGA_FB_STRIDE", Access::read_write, 0xFFFE, [this] { return fb_stride_; },
             [this](uint32_t v) { fb_stride_ = static_cast<uint16_t>(v & 0xFFFE); });
    define16(0x056, "FPGA_FB_WIDTH", Access::read_write, 0xFFFF, [this] { return fb_width_; },
             [this](uint32_t v) { fb_width_ = static_cast<uint16_t>(v); });
    define16(0x058, "FPGA_CURSOR_Y", Access::read_write, 0xFFFF, [this] { return cursor_y_; },
             [this](uint32_t v) { cursor_y_ = static_cast<uint16_t>(v); });
    define16(0x05A, "FPGA_CURSOR_X", Access::read_write, 0xFFFF, [this] { return cursor_x_; },
             [this](uint32_t v) { cursor_x_ = static_cast<uint16_t>(v); });
    define_address(0x05C, "FPGA_FB_ADDR2", fb_addr2_);
    define16(0x060, "FPGA_FB_STRIDE2", Access::read_write, 0xFFFE, [this] { return fb_stride2_; },
             [this](uint32_t v) { fb_stride2_ = static_cast<uint16_t>(v & 0xFFFE); });
    define16(0x080, "FPGA_PIXEL_DATA", Access::write_only, 0xFFFF, {},
             [this](uint32_t v) { store_pixel(static_cast<uint16_t>(v)); });

    // Only a pin driven low counts as reset; a released pin counts as high. The port also reports
    // changes of pull or drive strength, which reset_changed() ignores because the level is the
    // same.
    machine.gpio('H').on_change([this](GpioPort &port, unsigned pin) {
        if (pin == 6) {
            reset_changed(port.output(6) == PinDrive::low);
        }
    });
}

RegisterDevice::Register &Fpga::define16(uint32_t offset, const char *name, Access access, uint32_t writable,
                                          std::function<uint32_t()> read, std::function<void(uint32_t)> write)
{
    Register &reg = define(offset, name, access, writable, std::move(read), std::move(write));
    reg.width = 2;
    return reg;
}

// Both callbacks keep a reference to storage, so it must live as long as the register does, as the
// members passed by the constructor do. Bit 0 is dropped on writing, so reading back an odd
// address gives the even one below it.
void Fpga::define_address(uint32_t offset, const char *name, uint32_t &storage)
{
    define(offset, name, Access::read_write, 0xFFFFFFFE, [&storage] { return storage; },
           [this, name, &storage](uint32_t v) {
               if (v >= kMemoryBytes) {
                   error("%s 0x%08X lies beyond video memory (%u bytes)", name, v, kMemoryBytes);
               }
               storage = v & 0xFFFFFFFE;
           });
}

void Fpga::attach_panel(LcdPanel &panel)
{
    panel_ = &panel;
    // The current state is pushed once here because set_lines() and set_ctrl() tell the panel only
    // about changes. A panel attached after the backlight was switched on would otherwise stay
    // dark.
    panel.set_reset(!(lines_ & kLineLcdReset));
    panel.set_backlight(lines_ & kLineBacklight);
    panel.set_picture_source(ctrl_ & kLcd ? this : nullptr);
}

void Fpga::attach_camera(CameraSensor &camera)
{
    camera_ = &camera;
    // A camera attached before configuration has finished gets no clock yet; configured() turns it
    // on later.
    camera.set_clock(ready());
    camera.connect([this](CameraSensor::Sync sync, uint64_t) { camera_sync(sync == CameraSensor::Sync::frame_start); });
}

//---------------------------------------------------------------------------------------------
// Reset and configuration
//---------------------------------------------------------------------------------------------

bool Fpga::ready() const { return reset_pulses_ > 0 && !in_reset_ && scheduler().now() >= ready_at_; }

// The control and line values go through their setters, so that the panel loses its picture source
// and the line listeners hear of the return to reset levels. The interrupt line is updated last,
// when both of its registers are zero, which releases PJ6. Video memory and the pulse count are
// kept.
void Fpga::reset_registers()
{
    global_ = 0;
    int_enable_ = int_status_ = mem_page_ = key_color_ = 0;
    cap_addr_ = disp_addr_ = fb_addr_ = fb_addr2_ = 0;
    cap_stride_ = disp_stride_ = fb_stride_ = fb_width_ = fb_stride2_ = 0;
    cursor_x_ = cursor_y_ = 0;
    capture_armed_ = false;
    set_ctrl(0);
    set_lines(kLinesAtReset);
    update_interrupt_line();
}

void Fpga::reset_changed(bool low)
{
    // Without this return, a pad change on PH6 that leaves the level alone would count as another
    // pulse and restart the configuration.
    if (low == in_reset_) {
        return;
    }
    in_reset_ = low;
    // One event id serves both configured() and refresh(), so this stops whichever is due. If PH6
    // falls 200 ms after its release, the configured() call due at 500 ms never runs.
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

// The three cases are told apart in the order of a start-up: never reset, held in reset, still
// loading. ready_at_ - kConfigureTime is the moment of release: with a release at 100 ms,
// ready_at_ is 600 ms and an access at 250 ms is reported as 150.0 ms after reset.
void Fpga::check_ready(const char *what, uint32_t offset)
{
    if (reset_pulses_ == 0 && !in_reset_) {
        error("%s at offset 0x%03X before the FPGA was reset through PH6", what, offset);
    } else if (in_reset_) {
        error("%s at offset 0x%03X while PH6 holds the FPGA in reset", what, offset);
    } else if (scheduler().now() < ready_at_) {
        error("%s at offset 0x%03X %.1f ms after reset, while the FPGA still loads its configuration (%.0f ms)", what,
              offset, to_milliseconds(scheduler().now() - (ready_at_ - kConfigureTime)), to_milliseconds(kConfigureTime));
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
    if (offset < kWindow || offset >= kWindow + kWindowSize) {
        return false;
    }
    if (size != 2) {
        error("%u-byte read of FPGA_MEM_WINDOW + 0x%03X: the window answers 16-bit reads", size, offset - kWindow);
    }
    // The page supplies the upper part of the byte address: page 3 and offset 0x410 give 3 * 0x400
    // + 0x10 = 0xC10.
    value = memory((uint32_t(mem_page_) * kWindowSize + (offset - kWindow)) % kMemoryBytes);
    return true;
}

bool Fpga::write_undeclared(uint32_t offset, uint32_t value, unsigned)
{
    if (offset < kWindow || offset >= kWindow + kWindowSize) {
        return false;
    }
    // Returning true claims the offset as handled, although nothing is stored.
    error("write of 0x%04X to FPGA_MEM_WINDOW + 0x%03X: the window is read-only", value, offset - kWindow);
    return true;
}

//---------------------------------------------------------------------------------------------
// Control, lines, interrupts
//---------------------------------------------------------------------------------------------

void Fpga::set_ctrl(uint16_t value)
{
    uint16_t changed = ctrl_ ^ value;
    ctrl_ = value;
    // Only kLcd needs action at the moment it changes; the other bits are looked up in ctrl_ when
    // a pixel, sync or refresh needs them.
    if ((changed & kLcd) && panel_ != nullptr) {
        panel_->set_picture_source(ctrl_ & kLcd ? this : nullptr);
    }
}

void Fpga::set_lines(uint8_t released)
{
    uint8_t changed = lines_ ^ released;
    lines_ = released;
    if (changed == 0) {
        return;
    }
    // The panel is brought up to date before the listeners run, so a listener that looks at it
    // sees the new line state.
    if (panel_ != nullptr) {
        panel_->set_reset(!(lines_ & kLineLcdReset));
        panel_->set_backlight(lines_ & kLineBacklight);
    }
    for (const auto &listener : line_listeners_) {
        listener(driven_low());
    }
}

void Fpga::raise(uint16_t event)
{
    // An event that is not enabled is dropped, not latched: enabling it later brings no interrupt
    // for a frame that has already passed.
    if (int_enable_ & event) {
        int_status_ |= event;
        update_interrupt_line();
    }
}

// Open drain: pulled low while an enabled event is pending, released otherwise.
void Fpga::update_interrupt_line()
{
    // Clearing an enable bit releases the line but leaves the status bit, so enabling it again
    // before an acknowledge pulls the line low once more.
    bool asserted = (int_status_ & int_enable_) != 0;
    if (asserted != line_asserted_) {
        line_asserted_ = asserted;
        machine().gpio('J').drive(6, asserted ? PinDrive::low : PinDrive::released);
    }
}

//---------------------------------------------------------------------------------------------
// Drawing cursor
//---------------------------------------------------------------------------------------------

void Fpga::store_pixel(uint16_t value)
{
    // The sum is taken in 64 bits so that large register values cannot wrap back into memory. With
    // base 0x1000, stride 640, row 2 and column 3 it is 0x1000 + 1280 + 6 = 0x1506.
    uint64_t address = uint64_t(fb_addr_) + uint64_t(cursor_y_) * fb_stride_ + 2ull * cursor_x_;
    if (address + 2 > kMemoryBytes) {
        error("pixel store at the cursor beyond video memory");
    } else {
        words()[address / 2] = value;
        ++pixels_stored_;
    }
    // The cursor moves even when the store was out of range. With kVstep it goes straight down;
    // otherwise it goes right and wraps at fb_width_, so at width 320 column 319 is followed by
    // column 0 of the next row. A width of 0 wraps after each pixel.
    if (ctrl_ & kVstep) {
        ++cursor_y_;
    } else if (++cursor_x_ >= fb_width_) {
        cursor_x_ = 0;
        ++cursor_y_;
    }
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
    // Capture has to be on at both the start and the end of a frame. Switching it on halfway
    // through leaves that frame out, and the next frame start arms it.
    if (frame_start) {
        capture_armed_ = ctrl_ & kCapture;
    } else if (capture_armed_ && (ctrl_ & kCapture)) {
        capture_frame();
    }
}

void Fpga::capture_frame()
{
    const unsigned width = ctrl_ & kQvga ? 320 : 640, height = ctrl_ & kQvga ? 240 : 480;
    const CameraSensor::Snapshot frame = camera_->snapshot();
    if (frame.width != width || frame.height != height) {
        error("capture of %ux%u (FPGA_CTRL_QVGA %s), but the camera sends %ux%u frames", width, height,
              ctrl_ & kQvga ? "set" : "clear", frame.width, frame.height);
    }
    if (cap_stride_ < 2 * width) {
        error("FPGA_CAP_STRIDE %u is shorter than a captured line (%u bytes)", cap_stride_, 2 * width);
    }
    // The copy is limited to what both the configured size and the camera's frame offer, so a
    // mismatch reads no pixels beyond the frame.
    unsigned rows = std::min(height, frame.height);
    const unsigned columns = std::min(width, frame.width);
    for (unsigned y = 0; y < rows; ++y) {
        // The first row that does not fit cuts rows to its own index, which also ends the loop. If
        // rows 0 to 99 fit and row 100 does not, 100 rows are copied.
        if (uint64_t(cap_addr_) + uint64_t(y) * cap_stride_ + 2ull * columns > kMemoryBytes) {
            error("capture buffer at FPGA_CAP_ADDR 0x%08X runs past the end of video memory", cap_addr_);
            rows = y;
        }
    }
    PendingCapture capture{camera_->snapshot(), cap_addr_, cap_stride_, rows, columns};
    if (!pending_.empty()) {
        const PendingCapture &last = pending_.back();
        // A capture with the same layout overwrites exactly the same words, so the older one need
        // not be formed at all. Only the last entry may be replaced this way, since an earlier one
        // could overlap those queued after it.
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
    // Oldest first, so that where buffers overlap the newest frame wins, as it would have if each
    // had been copied at once. Source rows advance by the camera's frame width and target rows by
    // the stride, both of which may exceed the columns copied.
    for (const PendingCapture &capture : pending_) {
        camera_->form(capture.frame, frame_pixels_);
        for (unsigned y = 0; y < capture.rows; ++y) {
            uint64_t line = uint64_t(capture.address) + uint64_t(y) * capture.stride;
            std::memcpy(&memory_[line / 2], &frame_pixels_[size_t(y) * capture.frame.width], 2 * size_t(capture.columns));
        }
    }
    pending_.clear();
}

//---------------------------------------------------------------------------------------------
// Display
//---------------------------------------------------------------------------------------------

void Fpga::refresh()
{
    // The next refresh is scheduled first and the cycle goes on with kDisplay off: the frame
    // counter and kDispEnd keep coming, and only the video counter stands still.
    refresh_event_ = scheduler().after(kRefreshPeriod, [this] { refresh(); });
    ++frames_displayed_;
    if (ctrl_ & kDisplay) {
        ++video_frames_displayed_;
    }
    raise(kDispEnd);
}

uint16_t Fpga::video_pixel(unsigned x, unsigned y) const
{
    const std::vector<uint16_t> &memory = words();
    auto at = [&memory](uint64_t address) -> uint16_t {
        return address + 2 <= kMemoryBytes ? memory[address / 2] : 0;
    };
    if (!(ctrl_ & kDownscale)) {
        return at(uint64_t(disp_addr_) + uint64_t(y) * disp_stride_ + 2ull * x);
    }
    // Each panel pixel covers two columns and two rows of the source, hence 4 bytes per x and two
    // strides per y. Pixel (1, 1) averages columns 2 and 3 of rows 2 and 3.
    uint64_t top = uint64_t(disp_addr_) + uint64_t(2 * y) * disp_stride_ + 4ull * x;
    uint16_t p[4] = {at(top), at(top + 2), at(top + disp_stride_), at(top + disp_stride_ + 2)};
    unsigned r = 0, g = 0, b = 0;
    for (uint16_t q : p) {
        r += q >> 11;
        g += (q >> 5) & 0x3F;
        b += q & 0x1F;
    }
    // Adding 2 before dividing by 4 rounds to the nearest value. Four reds of 31 give (124 + 2) /
    // 4 = 31, so no channel spills into its neighbour.
    return static_cast<uint16_t>(((r + 2) / 4) << 11 | ((g + 2) / 4) << 5 | (b + 2) / 4);
}

void Fpga::compose(std::vector<uint16_t> &out) const
{
    out.resize(size_t(kPanelWidth) * kPanelHeight);
    const std::vector<uint16_t> &memory = words();
    for (unsigned y = 0; y < kPanelHeight; ++y) {
        uint64_t row = uint64_t(fb_addr2_) + uint64_t(y) * fb_stride2_;
        for (unsigned x = 0; x < kPanelWidth; ++x) {
            uint64_t address = row + 2ull * x;
            uint16_t graphics = address + 2 <= kMemoryBytes ? memory[address / 2] : 0;
            uint16_t shown = graphics;
            // Graphics lie on top, and only pixels equal to the key colour let the video through,
            // or black while kDisplay is off. Graphics beyond memory read as 0, which is itself
            // transparent when the key colour is 0.
            if ((ctrl_ & kKey) && graphics == key_color_) {
                shown = ctrl_ & kDisplay ? video_pixel(x, y) : 0;
            }
            out[size_t(y) * kPanelWidth + x] = shown;
        }
    }
}

} // namespace sim
