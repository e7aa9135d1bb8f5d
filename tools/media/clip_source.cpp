#include "tools/media/clip_source.h"

#include <algorithm>
#include <cstdio>

namespace media {

std::shared_ptr<ClipSource> ClipSource::open(const std::string &path, unsigned sensor_fps, AtEnd at_end,
                                             std::string &error)
{
    // The first frame decoded proves the clip decodes; the packets give every frame's time.
    std::unique_ptr<VideoInput> input = VideoInput::open(path, nullptr, error);
    if (!input) {
        return nullptr;
    }
    std::shared_ptr<ClipSource> clip(new ClipSource(path, sensor_fps, at_end));
    int64_t time_us = 0;
    VideoInput::Next first = input->next(clip->picture_, time_us, error);
    if (first != VideoInput::Next::frame) {
        error = first == VideoInput::Next::end ? "it holds no picture that decodes"
                                               : "its first frame does not decode: " + error;
        return nullptr;
    }
    clip->width_ = clip->picture_.width;
    clip->height_ = clip->picture_.height;
    clip->has_picture_ = true;
    clip->picture_index_ = 0;
    clip->picture_us_ = time_us;
    std::unique_ptr<VideoInput> scan = VideoInput::open(path, nullptr, error);
    if (!scan || !scan->frame_times(clip->times_, error)) {
        return nullptr;
    }
    if (clip->times_.empty()) {
        clip->times_.push_back(0); // a picture the container gave no packet time
    }
    // The last frame lasts as long as the one before it, or the stream's nominal frame.
    const std::vector<int64_t> &t = clip->times_;
    int64_t last = t.size() >= 2 ? t.back() - t[t.size() - 2] : input->nominal_frame_us();
    clip->length_us_ = t.back() + std::max<int64_t>(last, 1);
    clip->input_ = std::move(input);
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
// picture_ then keeps the last good frame. A decoded frame is taken for `index` once its time
// is nearer that frame's than the one before's, so that a frame whose time the decoder dates a
// little differently from its packet is still found.
bool ClipSource::decode_to(size_t index)
{
    if (broken_) {
        return false;
    }
    int64_t from = index == 0 ? 0 : (times_[index - 1] + times_[index] + 1) / 2;
    std::string error;
    if (!input_ || (has_picture_ && picture_index_ > index)) {
        input_ = VideoInput::open(path_, nullptr, error);
        has_picture_ = false;
    }
    sim::Image picture;
    int64_t time_us = 0;
    while (input_ && !(has_picture_ && picture_us_ >= from)) {
        VideoInput::Next next = input_->next(picture, time_us, error);
        if (next != VideoInput::Next::frame) {
            if (next == VideoInput::Next::end) {
                error = "it ended before frame " + std::to_string(index) + " of " + std::to_string(times_.size());
            }
            break;
        }
        // Each frame on the way is kept: should the clip break, the last good one stays.
        std::swap(picture_, picture);
        picture_us_ = time_us;
        has_picture_ = true;
    }
    if (has_picture_ && picture_us_ >= from) {
        picture_index_ = index;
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
