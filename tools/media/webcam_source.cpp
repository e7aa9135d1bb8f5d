/*
 * Runs a capture device on a reader thread and serves its pictures by frame number. The thread
 * passes frames and any failure to the other side through fields guarded by mutex_, while arrived_
 * wakes open() as soon as either appears. render() scales the latest picture and remembers the
 * result under its number. That memory is used outside the lock, so render() calls must not
 * overlap.
 */
#include "tools/media/webcam_source.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>

namespace media {

namespace {

// How many handed-out pictures are kept: a taker forms a frame within a few frames of its end.
constexpr size_t kKept = 8;
// How long opening waits for the device's first frame.
constexpr auto kFirstFrameWait = std::chrono::seconds(5);

} // namespace

std::string first_video_device()
{
    for (int n = 0; n < 64; ++n) {
        std::string path = "/dev/video" + std::to_string(n);
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
            return path;
        }
    }
    return {};
}

std::shared_ptr<WebcamSource> WebcamSource::open(const std::string &device, std::string &error)
{
    std::shared_ptr<WebcamSource> source(new WebcamSource(device));
    source->input_ = VideoInput::open(device, "video4linux2", error);
    if (!source->input_) {
        return nullptr;
    }
    // The thread gets a raw pointer because a shared one would keep the object alive and its
    // destructor would never run. input_ must be set before this.
    source->reader_ = std::thread([raw = source.get()] { raw->take_frames(); });
    std::unique_lock lock(source->mutex_);
    source->arrived_.wait_for(lock, kFirstFrameWait,
                              [&] { return source->arrivals_ > 0 || !source->failure_.empty(); });
    // A device that gave a frame and then failed still opens; render() reports the failure later.
    if (source->arrivals_ == 0) {
        error = source->failure_.empty() ? "it gave no frame within 5 s" : source->failure_;
        lock.unlock();
        return nullptr; // the destructor stops the reader
    }
    return source;
}

WebcamSource::~WebcamSource()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // Not joinable when the input failed to open, as no thread was started.
    if (reader_.joinable()) {
        reader_.join(); // a device read returns within a frame's time
    }
}

void WebcamSource::take_frames()
{
    sim::Image picture;
    int64_t time_us = 0;
    for (;;) {
        std::string error;
        VideoInput::Next next = input_->next(picture, time_us, error);
        // Taken only after the blocking read, so render() never waits on the device.
        std::lock_guard lock(mutex_);
        if (stop_) {
            return;
        }
        if (next != VideoInput::Next::frame) {
            failure_ = next == VideoInput::Next::end ? "the device stopped giving frames" : error;
            arrived_.notify_all();
            return;
        }
        std::swap(latest_, picture);
        ++arrivals_;
        arrived_.notify_all();
    }
}

void WebcamSource::render(uint64_t number, unsigned width, unsigned height, sim::Image &out)
{
    auto given = given_.find(number);
    // A repeated number with another size is scaled afresh from the current latest picture and
    // replaces the kept one.
    if (given != given_.end() && given->second.width == width && given->second.height == height) {
        out = given->second;
        return;
    }
    std::string failure;
    {
        std::lock_guard lock(mutex_);
        out = sim::scale_to_fit(latest_, width, height);
        failure = failure_;
    }
    if (!failure.empty() && !reported_) {
        reported_ = true;
        std::string message = "the camera " + device_ + " stopped: " + failure + "; the camera holds its last frame";
        if (report_) {
            report_(message);
        } else {
            std::fprintf(stderr, "%s\n", message.c_str());
        }
    }
    given_[number] = out;
    // The map is ordered, so the lowest number goes first: with 0 to 7 kept, adding 8 drops 0.
    while (given_.size() > kKept) {
        given_.erase(given_.begin());
    }
}

} // namespace media
