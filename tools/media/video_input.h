// One video stream read through FFmpeg, from a file (any container or picture format FFmpeg
// reads, an image sequence pattern such as frames/%04d.png) or from a capture device, decoded
// and converted to the models' pictures. The clip source and the webcam source differ only in
// what they do with the frames this hands them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/image.h"

namespace media {

// FFmpeg's words for one of its error codes ("Invalid data found when processing input").
std::string error_text(int code);

class VideoInput {
public:
    // Opens `url` and its best video stream; `device_format` names a capture device's input
    // format ("video4linux2") or is nullptr for a file, whose format FFmpeg finds itself.
    // Nullptr with `error` set to FFmpeg's reason.
    static std::unique_ptr<VideoInput> open(const std::string &url, const char *device_format, std::string &error);
    ~VideoInput();
    VideoInput(const VideoInput &) = delete;
    VideoInput &operator=(const VideoInput &) = delete;

    enum class Next { frame, end, failed };
    // The next frame in presentation order, at its own size, and its time in microseconds from
    // the stream's first frame. `failed` sets `error`.
    Next next(sim::Image &out, int64_t &time_us, std::string &error);
    // The presentation times of every frame still to come, in microseconds from the first and in
    // order, read from the container's packets without decoding them: a whole clip's times for
    // the cost of reading its file. False with `error` set when the container breaks on the way.
    bool frame_times(std::vector<int64_t> &times, std::string &error);
    // The time one frame lasts by the stream's nominal rate, in microseconds (a guess where
    // the stream gives none).
    int64_t nominal_frame_us() const { return frame_us_; }

private:
    struct Impl;
    explicit VideoInput(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    int64_t frame_us_ = 0;
};

} // namespace media
