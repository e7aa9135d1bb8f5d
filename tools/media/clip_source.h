// A clip as the camera's frame source: the sensor's frame n shows the clip's frame at
// n / (the sensor's frame rate) seconds, scaled to the size asked for as a still picture is
// (sim::scale_to_fit); at its end the clip starts again, or holds its last frame.
//
// Decoding follows the frame numbers asked for, never the host's clock, so a run gives the same
// pictures every time. Opening decodes the first frame, proving the clip decodes, and reads the
// times of all its frames from the container's packets (without decoding them), so that a bad
// clip is refused before a run starts at little cost. Frames are decoded only when a picture is
// asked for (a frame nobody looks at costs nothing), going forward; a frame before the one
// decoded last (the clip looping, a taker forming an old frame late) starts the decoding again
// from the top.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/parts/frame_source.h"
#include "tools/media/video_input.h"

namespace media {

class ClipSource final : public sim::FrameSource {
public:
    enum class AtEnd { loop, hold };

    // Nullptr with `error` set to why the clip cannot be the camera (FFmpeg's reason).
    static std::shared_ptr<ClipSource> open(const std::string &path, unsigned sensor_fps, AtEnd at_end,
                                            std::string &error);

    void render(uint64_t number, unsigned width, unsigned height, sim::Image &out) override;
    std::string describe() const override { return path_; }

    // The clip's frames, how long it lasts in microseconds, and its size.
    size_t frames() const { return times_.size(); }
    int64_t length_us() const { return length_us_; }
    unsigned width() const { return width_; }
    unsigned height() const { return height_; }
    // The clip's frame that the sensor's frame `number` shows.
    size_t frame_for(uint64_t number) const;
    // Where a clip that breaks during a run is reported, once: by default on the error stream.
    void on_break(std::function<void(const std::string &)> report) { report_ = std::move(report); }

private:
    ClipSource(std::string path, unsigned sensor_fps, AtEnd at_end)
        : path_(std::move(path)), sensor_fps_(sensor_fps), at_end_(at_end)
    {
    }
    bool decode_to(size_t index);

    std::string path_;
    unsigned sensor_fps_;
    AtEnd at_end_;
    std::vector<int64_t> times_; // each frame's start, microseconds from the first
    int64_t length_us_ = 0;
    unsigned width_ = 0, height_ = 0;

    std::unique_ptr<VideoInput> input_;
    sim::Image picture_;       // the last frame decoded, at the clip's size
    int64_t picture_us_ = 0;   // its time
    size_t picture_index_ = 0; // the frame it was last taken for, valid with has_picture_
    bool has_picture_ = false;
    bool broken_ = false;
    std::function<void(const std::string &)> report_;
    // The last picture handed out, at the size asked for.
    sim::Image scaled_;
    size_t scaled_index_ = SIZE_MAX;
};

} // namespace media
