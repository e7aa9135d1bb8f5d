/*
 * Answers register transfers over I2C and paces the video output with one scheduler event per
 * frame. Transfers act on the live registers. When a frame ends, they are copied into
 * `frame_regs_` and the listener is told, so a register written later shows from the next frame
 * on. Pixels are made separately: `frame()` or a holder of a `Snapshot` calls `form()`, which
 * renders the source and passes the picture through `process()`. That step depends on its
 * arguments alone, so forming a frame late gives the same words as forming it at once.
 */
#include "sim/parts/camera_sensor.h"

#include <algorithm>

#include "sim/parts/fpga.h"
#include "sim/parts/test_scene.h"

namespace sim {

namespace {

constexpr uint8_t kFlipMirror = 0x0C, kCom7 = 0x12, kExposureHigh = 0x24, kExposureLow = 0x25;
constexpr uint8_t kEffects = 0x81, kEffectEnable = 0xD2, kContrastOffset = 0xD3, kContrastGain = 0xD4,
                  kContrastCentre = 0xD5, kSaturationU = 0xD8, kSaturationV = 0xD9, kContrastSign = 0xDC;
constexpr uint8_t kWidthHigh = 0xCC, kWidthLow = 0xCD, kHeightHigh = 0xCE, kHeightLow = 0xCF;
constexpr unsigned kUnityExposure = 0x7D + 0x6B;

constexpr uint8_t kIdHigh = 0x0A, kIdLow = 0x0B;

using Declaration = RegisterFile<uint8_t>::Declaration;

// A block of registers the initialisation programs whose workings the pictures do not show:
// "<block>_<number>", power-up value 0.
void declare_block(std::vector<Declaration> &out, const char *block, unsigned first, unsigned last)
{
    // Both ends are included: 0x39 to 0x39 declares the single register ANALOG_39, and 0x5A to
    // 0x5D declares four.
    for (unsigned number = first; number <= last; ++number) {
        out.push_back({number, format("%s_%02X", block, number)});
    }
}

const std::vector<Declaration> &sensor_registers()
{
    static const std::vector<Declaration> registers = [] {
        std::vector<Declaration> r = {
            {kIdHigh, "ID_HIGH", 0x56, 0x00},
            {kIdLow, "ID_LOW", 0x40, 0x00},
            {kFlipMirror, "FLIP_MIRROR"},
            {0x0E, "SYSTEM"},
            {0x11, "CLOCK"},
            {kCom7, "FORMAT"},
            {0x13, "AUTO_ENABLE"},
            {0x14, "GAIN_LIMIT"},
            {0x1E, "TIMING"},
            {0x21, "BIAS"},
            {0x22, "SCALING"},
            {kExposureHigh, "EXPOSURE_UPPER", 0x75},
            {kExposureLow, "EXPOSURE_LOWER", 0x63},
            {0x26, "EXPOSURE_FAST", 0xD4},
            {0x50, "BANDING_50HZ"},
            {0x51, "BANDING_60HZ"},
            {0x80, "DSP_ENABLE"},
            {kEffects, "DSP_EFFECTS"},
            {0x82, "DSP_OPTIONS"},
            {0xC8, "INPUT_WIDTH_HIGH"},
            {0xC9, "INPUT_WIDTH_LOW"},
            {0xCA, "INPUT_HEIGHT_HIGH"},
            {0xCB, "INPUT_HEIGHT_LOW"},
            {kWidthHigh, "OUTPUT_WIDTH_HIGH", 0x02},
            {kWidthLow, "OUTPUT_WIDTH_LOW", 0x80},
            {kHeightHigh, "OUTPUT_HEIGHT_HIGH", 0x01},
            {kHeightLow, "OUTPUT_HEIGHT_LOW", 0xE0},
            {0xD0, "DSP_OUTPUT"},
            {kEffectEnable, "EFFECT_ENABLE"},
            {kContrastOffset, "CONTRAST_OFFSET"},
            {kContrastGain, "CONTRAST_GAIN", 0x20},
            {kContrastCentre, "CONTRAST_CENTRE", 0x20},
            {kSaturationU, "SATURATION_U", 0x40},
            {kSaturationV, "SATURATION_V", 0x40},
            {kContrastSign, "CONTRAST_SIGN"},
        };
        declare_block(r, "WINDOW", 0x16, 0x1A);
        declare_block(r, "ANALOG", 0x39, 0x39);
        declare_block(r, "ANALOG", 0x3E, 0x3E);
        declare_block(r, "ANALOG", 0x41, 0x41);
        declare_block(r, "ANALOG", 0x48, 0x48);
        declare_block(r, "ANALOG", 0x4C, 0x4C);
        declare_block(r, "EXPOSURE_WINDOW", 0x5A, 0x5D);
        declare_block(r, "LENS", 0x85, 0x8B);
        declare_block(r, "WHITE_BALANCE", 0x8C, 0xA2);
        declare_block(r, "GAMMA", 0xA3, 0xB2);
        declare_block(r, "SHARPNESS", 0xB7, 0xBA);
        declare_block(r, "MATRIX", 0xBB, 0xC1);
        return r;
    }();
    return registers;
}

int clamp255(int value) { return std::clamp(value, 0, 255); }

} // namespace

const std::array<uint8_t, 256> &CameraSensor::power_up_values()
{
    // Indexed by register number. Numbers without a declaration stay 0, so a 0 here does not show
    // that a register exists; `has_register()` tells that.
    static const std::array<uint8_t, 256> values = [] {
        std::array<uint8_t, 256> v{};
        for (const Declaration &d : sensor_registers()) {
            v[d.number] = d.reset;
        }
        return v;
    }();
    return values;
}

// A null source is replaced by the test scene, so `source_` can be used without a check.
// `frame_regs_` copies from `regs_`, which works because the class declares `regs_` first and
// members are initialised in that order.
CameraSensor::CameraSensor(const PartContext &context, std::shared_ptr<FrameSource> source)
    : Part(context, "camera"), source_(source ? std::move(source) : std::make_shared<TestScene>()),
      regs_(*this, sensor_registers()), frame_regs_(regs_.values())
{
}

//---------------------------------------------------------------------------------------------
// Registers over I2C
//---------------------------------------------------------------------------------------------

bool CameraSensor::start(bool read)
{
    // `reset_seen_` is needed because `reset_at_` starts at 0: without it, transfers in the first
    // millisecond of simulated time would be refused. A start exactly 1 ms after the reset is
    // accepted. A refused one returns before the transfer state is touched.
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
    if (read && !selected_) {
        error("read before any register number was sent");
    }
    return true;
}

bool CameraSensor::write(uint8_t byte)
{
    // `bytes_` counts from the last start, so the first byte is the register number and the second
    // its value: 0x0C then 0x40 sets the mirror bit. `pointer_` and `selected_` outlive the stop,
    // which is how a later read transfer knows its register.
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
    return regs_.read(pointer_);
}

void CameraSensor::stop() { in_transfer_ = false; }

void CameraSensor::set_register(uint8_t number, uint8_t value)
{
    // Recorded before the value is acted on, so the list also holds the soft resets themselves. A
    // reset write is not stored: 0x86 resets the registers and its format bits are lost, so the
    // format needs a second write.
    writes_.push_back({number, value});
    if (number == kCom7 && (value & 0x80)) {
        regs_.reset();
        reset_at_ = scheduler().now();
        reset_seen_ = true;
        return;
    }
    regs_.write(number, value);
}

unsigned CameraSensor::output_width() const
{
    // Power-up values 0x02 and 0x80 give 2 * 256 + 128 = 640. A size of 0 becomes 1, so a frame
    // has at least one pixel.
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
    // `frame_event_` doubles as the running flag, so stopping must zero it. Without this return, a
    // second start would schedule another chain of frame ends beside the first.
    if (running == clock_running()) {
        return;
    }
    if (running) {
        clock_started_ = scheduler().now();
        frames_at_clock_ = frames_sent_;
        schedule_frame_end();
    } else {
        scheduler().cancel(frame_event_);
        frame_event_ = 0;
    }
}

void CameraSensor::schedule_frame_end()
{
    // The end is computed from the clock's start and the frame count, not from the previous end,
    // so rounding does not add up: the first frame ends after 33,333,333,333 ps, the third after
    // exactly 100 ms.
    frame_event_ = scheduler().at(next_frame_end(), [this] { frame_ended(); });
}

void CameraSensor::frame_ended()
{
    // The order matters. The count goes up first because `next_frame_end()` uses it, the registers
    // are copied before the listener runs because the FPGA takes its snapshot inside that call,
    // and the next end is scheduled first so that a listener stopping the clock cancels it.
    uint64_t number = frames_sent_++;
    frame_regs_ = regs_.values();
    frame_.number = number;
    frame_.width = output_width();
    frame_.height = output_height();
    formed_ = false;
    schedule_frame_end();
    if (listener_) {
        listener_(Sync::frame_end, number);
        listener_(Sync::frame_start, number + 1);
    }
}

const CameraSensor::Frame &CameraSensor::frame()
{
    // Formed at most once per frame, as `frame_ended()` clears `formed_`. Before the first frame
    // end the result is an empty frame of size 0 x 0.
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
    const int exposure = regs[kExposureHigh] + regs[kExposureLow];
    const bool effects = regs[kEffects] & 0x20;
    const bool contrast = effects && (regs[kEffectEnable] & 0x04);
    const bool saturation = effects && (regs[kEffectEnable] & 0x02);
    const bool rgb = (regs[kCom7] & 0x0F) == 0x06;

    // The usual case, the initialisation's registers: the source as it is, in RGB565.
    if (!flip && !mirror && !swap && exposure == int(kUnityExposure) && !contrast && !saturation && rgb) {
        // A control added to the general loop must also join the condition above, or it is skipped
        // whenever the other registers stand at these values.
        for (size_t i = 0; i < out.size(); ++i) {
            out[i] = rgb565(picture.pixels[i]);
        }
        return;
    }

    // Gain 0x20 is a factor of 1, and centre 0x20 gives 128. The offset is divided as an integer,
    // so register values below 8 add nothing, and 0x40 shifts by 8.
    const int gain = regs[kContrastGain], centre = regs[kContrastCentre] * 4;
    const int offset = (regs[kContrastSign] & 0x04 ? 1 : -1) * (regs[kContrastOffset] / 8);
    const int sat_u = regs[kSaturationU], sat_v = regs[kSaturationV];

    for (unsigned y = 0; y < h; ++y) {
        for (unsigned x = 0; x < w; ++x) {
            uint32_t p = picture.at(mirror ? w - 1 - x : x, flip ? h - 1 - y : y);
            int c[3] = {int(p >> 16) & 0xFF, int(p >> 8) & 0xFF, int(p) & 0xFF};
            for (int &v : c) {
                // The power-up targets 0x75 + 0x63 make 216 of 232, so a component of 200 becomes
                // 186. With gain 0x40 and centre 128, a 100 entering the contrast step becomes 128
                // - 56 = 72 before the offset.
                v = std::min(255, v * exposure / int(kUnityExposure));
                if (contrast) {
                    v = clamp255(centre + (v - centre) * gain / 0x20 + offset);
                }
            }
            // The weights add up to 256 and 128 rounds, so a grey pixel's luma is its own value
            // and white stays 255.
            int luma = (77 * c[0] + 150 * c[1] + 29 * c[2] + 128) >> 8;
            if (saturation) {
                int r = luma + (c[0] - luma) * sat_v / 0x40;
                int g = luma + (c[1] - luma) * (sat_u + sat_v) / 0x80;
                int b = luma + (c[2] - luma) * sat_u / 0x40;
                c[0] = clamp255(r);
                c[1] = clamp255(g);
                c[2] = clamp255(b);
                // Scaling and clamping have moved the components, and the luma/chroma words below
                // need the luma of the new colour.
                luma = (77 * c[0] + 150 * c[1] + 29 * c[2] + 128) >> 8;
            }
            uint16_t word;
            if (rgb) {
                word = rgb565(uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]));
            } else {
                // The choice goes by output column, so blue difference comes first in a row even
                // when mirrored. Pure red (255, 0, 0) has luma 77: even columns carry (0 - 77) / 2
                // + 128 = 90, odd ones 178 / 2 + 128 = 217.
                int chroma = (x & 1) ? (c[0] - luma) / 2 + 128 : (c[2] - luma) / 2 + 128;
                word = uint16_t(luma << 8 | clamp255(chroma));
            }
            if (swap) {
                word = uint16_t(word << 8 | word >> 8);
            }
            out[size_t(y) * w + x] = word;
        }
    }
}

} // namespace sim
