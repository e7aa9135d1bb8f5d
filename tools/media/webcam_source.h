// A capture device (a webcam, through FFmpeg's video4linux2 input) as the camera's frame
// source. A thread takes the device's frames as they arrive and keeps the latest; the sensor's
// frame n shows whichever frame was the latest when the sensor first asked for n, so that the
// same frame number keeps giving the same picture within a run. Such a run cannot be repeated:
// camsim says so. A device that stops giving frames leaves its last frame in place and is
// reported once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/parts/frame_source.h"
#include "tools/media/video_input.h"

namespace media {

// The device `--camera webcam` means: the first /dev/videoN there is; empty when none is.
std::string first_video_device();

class WebcamSource final : public sim::FrameSource {
public:
    // Opens the device and waits for its first frame. Nullptr with `error` set to the reason
    // (no such device, in use, not a capture device).
    static std::shared_ptr<WebcamSource> open(const std::string &device, std::string &error);
    ~WebcamSource() override;

    void render(uint64_t number, unsigned width, unsigned height, sim::Image &out) override;
    std::string describe() const override { return device_; }
    void on_break(std::function<void(const std::string &)> report) { report_ = std::move(report); }

private:
    explicit WebcamSource(std::string device) : device_(std::move(device)) {}
    void take_frames();

    std::string device_;
    std::unique_ptr<VideoInput> input_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    bool stop_ = false;
    sim::Image latest_;     // under mutex_
    uint64_t arrivals_ = 0; // under mutex_
    std::string failure_;   // under mutex_: why the device stopped giving frames
    bool reported_ = false;
    std::function<void(const std::string &)> report_;
    // The pictures handed out, by frame number, for a taker that forms a frame again.
    std::map<uint64_t, sim::Image> given_;
};

} // namespace media
