/*
 * Models a camera sensor as a bank of 256 registers reached over I2C and a frame generator driven
 * by the scheduler. While the clock runs, each frame end latches the registers and output size,
 * schedules the next one and tells the listener. Pixels are not computed then: frame() has the
 * source render the picture and puts it through the register-controlled processing when somebody
 * asks, and keeps the result until the next frame end.
 */
#include "sim/camera_sensor.h"

#include <algorithm>

#include "sim/machine.h"
#include "sim/fpga.h"
#include "sim/test_scene.h"

namespace sim {

namespace {

constexpr uint8_t kFlipMirror = 0x0C, kCom7 = 0x12, kExposureHigh = 0x24, kExposureLow = 0x25;
constexpr uint8_t kEffects = 0x81, kEffectEnable = 0xD2, kContrastOffset = 0xD3, kContrastGain = 0xD4,
                  kContrastCentre = 0xD5, kSaturationU = 0xD8, kSaturationV = 0xD9, kContrastSign = 0xDC;
constexpr uint8_t kWidthHigh = 0xCC, kWidthLow = 0xCD, kHeightHigh = 0xCE, kHeightLow = 0xCF;
// The exposure sum that leaves brightness unchanged: 125 + 107 = 232.
constexpr unsigned kUnityExposure = 0x7D + 0x6B;

std::array<uint8_t, 256> make_power_up_values()
{
    std::array<uint8_t, 256> regs{};
    // The size registers are high and low bytes: 0x0280 is 640 wide, 0x01E0 is 480 high. The
    // exposure sum starts at 117 + 99 = 216, a little darker than unity.
    regs[kWidthHigh] = 0x02;
    regs[kWidthLow] = 0x80;
    regs[kHeightHigh] = 0x01;
    regs[kHeightLow] = 0xE0;
    regs[kExposureHigh] = 0x75;
    regs[kExposureLow] = 0x63;
    regs[0x26] = 0xD4;
    regs[kContrastGain] = 0x20;
    regs[kContrastCentre] = 0x20;
    regs[kSaturationU] = 0x40;
    regs[kSaturationV] = 0x40;
    return regs;
}

int clamp255(int value) { return std::clamp(value, 0, 255); }

} // namespace

const std::array<uint8_t, 256> &CameraSensor::power_up_values()
{
    static const std::array<uint8_t, 256> values = make_power_up_values();
    return values;
}

// frame_regs_ is copied from regs_, so the class must declare regs_ first: members are initialised
// in declaration order.
CameraSensor::CameraSensor(Machine &machine, std::shared_ptr<FrameSource> source)
    : Device(machine, "camera"), source_(source ? std::move(source) : std::make_shared<TestScene>()),
      regs_(power_up_values()), frame_regs_(regs_)
{
}

//---------------------------------------------------------------------------------------------
// Registers over I2C
//---------------------------------------------------------------------------------------------

bool CameraSensor::start(bool read)
{
    // A refused start returns before touching the transfer state. reset_seen_ keeps reset_at_ from
    // counting before any reset has happened.
    if (reset_seen_ && scheduler().now() < reset_at_ + kResetRecovery) {
        error("addressed %.3f ms after a soft reset; the sensor answers 1 ms after it",
              to_milliseconds(scheduler().now() - reset_at_));
        return false;
    }
    if (in_transfer_) {
        error("repeated start: every transfer needs its own stop");
    }
    in_transfer_ = true;
    reading_ = read;
    bytes_ = 0;
    // The register number outlives its transfer: a read is one transfer that writes the number, a
    // stop, then a second transfer that reads.
    if (read && !selected_) {
        error("read before any register number was sent");
    }
    return true;
}

bool CameraSensor::write(uint8_t byte)
{
    // start() zeroes the count, so the first byte selects a register and the second is its value:
    // 0x12 then 0x80 makes a soft reset.
    ++bytes_;
    if (bytes_ == 1) {
        pointer_ = byte;
        selected_ = true;
        return true;
    }
    if (bytes_ == 2) {
        set_register(pointer_, byte);
        return true;
    }
    error("byte %u of a write transfer: the sensor takes one register per transfer", bytes_);
    return false;
}

uint8_t CameraSensor::read(bool ack)
{
    ++bytes_;
    if (ack) {
        error("read of register 0x%02X acknowledged: the sensor sends one byte per transfer", pointer_);
    }
    return regs_[pointer_];
}

void CameraSensor::stop() { in_transfer_ = false; }

void CameraSensor::set_register(uint8_t number, uint8_t value)
{
    writes_.push_back({number, value});
    // The value that triggers the reset is logged but not stored, so this register reads 0
    // afterwards.
    if (number == kCom7 && (value & 0x80)) {
        regs_ = power_up_values();
        reset_at_ = scheduler().now();
        reset_seen_ = true;
        return;
    }
    regs_[number] = value;
}

unsigned CameraSensor::output_width() const
{
    // A size of 0 becomes 1, so a picture always has at least one pixel.
    return std::clamp((unsigned(regs_[kWidthHigh]) << 8) | regs_[kWidthLow], 1u, kMaxWidth);
}

unsigned CameraSensor::output_height() const
{
    return std::clamp((unsigned(regs_[kHeightHigh]) << 8) | regs_[kHeightLow], 1u, kMaxHeight);
}

//---------------------------------------------------------------------------------------------
// Video
//---------------------------------------------------------------------------------------------

void CameraSensor::set_clock(bool running)
{
    // Without this, a repeated start would schedule a second chain of frame ends beside the first.
    if (running == clock_running()) {
        return;
    }
    if (running) {
        clock_started_ = scheduler().now();
        // frames_sent_ is not cleared, so frame numbers run on across a clock stop.
        frames_at_clock_ = frames_sent_;
        schedule_frame_end();
    } else {
        scheduler().cancel(frame_event_);
        frame_event_ = 0;
    }
}

void CameraSensor::schedule_frame_end()
{
    frame_event_ = scheduler().at(next_frame_end(), [this] { frame_ended(); });
}

void CameraSensor::frame_ended()
{
    // The first frame is number 0, and frames_sent_ is already 1 when the listener hears of it.
    uint64_t number = frames_sent_++;
    frame_regs_ = regs_;
    frame_.number = number;
    frame_.width = output_width();
    frame_.height = output_height();
    formed_ = false;
    // Done before the listener is called, so that a listener that stops the clock cancels this
    // event too.
    schedule_frame_end();
    if (listener_) {
        listener_(Sync::frame_end, number);
        listener_(Sync::frame_start, number + 1);
    }
}

// Before the first frame end nothing is formed and frame_ is returned as it stands. The reference
// is to the one shared frame, which the next frame end renumbers.
const CameraSensor::Frame &CameraSensor::frame()
{
    if (!formed_ && frames_sent_ > 0) {
        form(snapshot(), frame_.pixels);
        formed_ = true;
    }
    return frame_;
}

void CameraSensor::form(const Snapshot &snapshot, std::vector<uint16_t> &pixels)
{
    source_->render(snapshot.number, snapshot.width, snapshot.height, picture_);
    process(snapshot.regs, picture_, pixels);
}

void CameraSensor::process(const std::array<uint8_t, 256> &regs, const Image &picture, std::vector<uint16_t> &out)
{
    const unsigned w = picture.width, h = picture.height;
    out.resize(size_t(w) * h);

    const bool flip = regs[kFlipMirror] & 0x80, mirror = regs[kFlipMirror] & 0x40, swap = regs[kFlipMirror] & 0x20;
    // Despite their names, the two registers are added, not joined into a 16-bit value.
    const int exposure = regs[kExposureHigh] + regs[kExposureLow];
    const bool effects = regs[kEffects] & 0x20;
    const bool contrast = effects && (regs[kEffectEnable] & 0x04);
    const bool saturation = effects && (regs[kEffectEnable] & 0x02);
    const bool rgb = (regs[kCom7] & 0x0F) == 0x06;

    // The usual case, the initialisation's registers: the source as it is, in RGB565.
    if (!flip && !mirror && !swap && exposure == int(kUnityExposure) && !contrast && !saturation && rgb) {
        // Must give what the loop below gives for these settings: at unity exposure v * 232 / 232
        // is v.
        for (size_t i = 0; i < out.size(); ++i) {
            out[i] = rgb565(picture.pixels[i]);
        }
        return;
    }

    // Gain 0x20 is unity and the centre is stored in quarters: 0x20 means 128. With gain 0x30, a
    // value of 168 becomes 128 + 40 * 48 / 32 = 188, before the offset.
    const int gain = regs[kContrastGain], centre = regs[kContrastCentre] * 4;
    // The sign bit set brightens, clear darkens: 0x40 in the offset register shifts by 8.
    const int offset = (regs[kContrastSign] & 0x04 ? 1 : -1) * (regs[kContrastOffset] / 8);
    const int sat_u = regs[kSaturationU], sat_v = regs[kSaturationV];

    for (unsigned y = 0; y < h; ++y) {
        for (unsigned x = 0; x < w; ++x) {
            uint32_t p = picture.at(mirror ? w - 1 - x : x, flip ? h - 1 - y : y);
            int c[3] = {int(p >> 16) & 0xFF, int(p >> 8) & 0xFF, int(p) & 0xFF};
            for (int &v : c) {
                // No factor is negative, so only the top needs a limit. At power-up exposure 255
                // becomes 255 * 216 / 232 = 237.
                v = std::min(255, v * exposure / int(kUnityExposure));
                if (contrast) {
                    v = clamp255(centre + (v - centre) * gain / 0x20 + offset);
                }
            }
            // The weights add up to 256, so white stays 255; the 128 rounds to nearest.
            int luma = (77 * c[0] + 150 * c[1] + 29 * c[2] + 128) >> 8;
            if (saturation) {
                // Scales each channel's distance from luma: 0x40 in both registers changes
                // nothing, 0 in both gives grey. Green uses the mean of the two.
                int r = luma + (c[0] - luma) * sat_v / 0x40;
                int g = luma + (c[1] - luma) * (sat_u + sat_v) / 0x80;
                int b = luma + (c[2] - luma) * sat_u / 0x40;
                c[0] = clamp255(r);
                c[1] = clamp255(g);
                c[2] = clamp255(b);
                // Scaling and clamping moved the channels, and the chroma below is measured from
                // luma.
                luma = (77 * c[0] + 150 * c[1] + 29 * c[2] + 128) >> 8;
            }
            uint16_t word;
            if (rgb) {
                word = rgb565(uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]));
            } else {
                // Even columns carry the blue difference, odd ones the red. Pure blue has luma 29,
                // so an even pixel gets (255 - 29) / 2 + 128 = 241 and an odd one -14 + 128 = 114.
                int chroma = (x & 1) ? (c[0] - luma) / 2 + 128 : (c[2] - luma) / 2 + 128;
                word = uint16_t(luma << 8 | clamp255(chroma));
            }
            if (swap) {
                // The shift is done in int, and the cast drops the bits above 16: 0x1DF1 becomes
                // 0xF11D.
                word = uint16_t(word << 8 | word >> 8);
            }
            out[size_t(y) * w + x] = word;
        }
    }
}

} // namespace sim
