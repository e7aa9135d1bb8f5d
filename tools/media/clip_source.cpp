#include "tools/media/clip_source.h"

#include <algorithm>
#include <cstdio>

namespace media {

std::shared_ptr<ClipSource> ClipSource::open(const std::string &path, unsigned sensor_fps, AtEnd at_end, std::string &error)
{
    std::unique_ptr<VideoInput> input = VideoInput::open(path, nullptr, error);
    if (!input) {
        return nullptr;
    }
    std::shared_ptr<ClipSource> clip(new ClipSource(path, sensor_fps, at_end));
    sim::Image picture;
    int64_t time_us = 0;
    for (;;) {
        VideoInput::Next next = input->next(picture, time_us, error);
        if (next == VideoInput::Next::end) {
            break;
        }
        if (next == VideoInput::Next::failed) {
            error = "frame " + std::to_string(clip->times_.size()) + " does not decode: " + error;
            return nullptr;
        }
        if (clip->times_.empty()) {
            clip->width_ = picture.width;
            clip->height_ = picture.height;
        }
        clip->times_.push_back(time_us);
    }
    if (clip->times_.empty()) {
        error = "it holds no picture that decodes";
        return nullptr;
    }
    // The last frame lasts as long as the one before it, or the stream's nominal frame.
    const std::vector<int64_t> &t = clip->times_;
    int64_t last = t.size() >= 2 ? t.back() - t[t.size() - 2] : input->nominal_frame_us();
    clip->length_us_ = t.back() + std::max<int64_t>(last, 1);
    return clip;
}

size_t ClipSource::frame_for(uint64_t number) const
{
    // In whole microseconds, so that the mapping is exact for the common rates: frame 3 of a
    // 30 frames a second sensor is at 100000 us.
    int64_t at = static_cast<int64_t>(number * 1000000 / sensor_fps_);
    if (at >= length_us_) {
        at = at_end_ == AtEnd::loop ? at % length_us_ : length_us_ - 1;
    }
    auto after = std::upper_bound(times_.begin(), times_.end(), at);
    return after == times_.begin() ? 0 : static_cast<size_t>(after - times_.begin() - 1);
}

// Decodes on to frame `index`, leaving it in picture_. False when the clip broke on the way;
// picture_ then keeps the last good frame.
bool ClipSource::decode_to(size_t index)
{
    if (broken_) {
        return false;
    }
    std::string error;
    if (!input_ || next_index_ > index) {
        input_ = VideoInput::open(path_, nullptr, error);
        next_index_ = 0;
    }
    sim::Image picture;
    int64_t time_us = 0;
    while (input_ && next_index_ <= index) {
        VideoInput::Next next = input_->next(picture, time_us, error);
        if (next != VideoInput::Next::frame) {
            if (next == VideoInput::Next::end) {
                error = "it ended at frame " + std::to_string(next_index_) + " of " + std::to_string(times_.size());
            }
            break;
        }
        // Each frame on the way is kept: should the clip break, the last good one stays.
        std::swap(picture_, picture);
        picture_index_ = next_index_;
        has_picture_ = true;
        ++next_index_;
    }
    if (has_picture_ && picture_index_ == index) {
        return true;
    }
    broken_ = true;
    input_.reset();
    std::string message = "the camera clip " + path_ + " broke: " + error + "; the camera holds its last good frame";
    if (report_) {
        report_(message);
    } else {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
    return false;
}

void ClipSource::render(uint64_t number, unsigned width, unsigned height, sim::Image &out)
{
    size_t index = frame_for(number);
    if (!(has_picture_ && picture_index_ == index)) {
        decode_to(index);
    }
    if (!has_picture_) {
        out = sim::Image(width, height); // broke before its first frame: black
        return;
    }
    if (scaled_index_ != picture_index_ || scaled_.width != width || scaled_.height != height) {
        scaled_ = sim::scale_to_fit(picture_, width, height);
        scaled_index_ = picture_index_;
    }
    out = scaled_;
}

} // namespace media
