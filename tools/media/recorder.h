// The panel recorded as a video. Frames are handed over at a fixed rate of simulated time and
// encoded on a thread of the recorder's own, so the simulation never waits for an encoder
// unless it runs far ahead (a queue of kQueued frames).
//
// The container and codec follow the file's extension:
//   .mkv  FFV1, lossless RGB: every frame decodes to the panel's pixels exactly (what tests use)
//   .mp4  H.264 by libx264, in fragments, so that a recording cut short still plays
//   .gif  a palette per frame made for the panel's colours (tools/media/palette.h)
//
// A picture equal to the one before it (a panel at rest) costs no encoding: the lossless and GIF
// kinds, whose frames each stand alone, write the last frame's data again at the new time, and
// H.264 encodes a repeated frame, which costs it little. Every frame is in the file either way,
// so that a recording has the frames its length and rate say.
//
// The recorder opens the file itself and asks the caller, with the file open, whether it may
// write it (camsim refuses its inputs by device and inode), so no other file can slip in between
// the check and the writing. A write that fails (a full disk) stops the recording: the reason is
// kept, and what was written so far stays in the file, playable.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/core/image.h"

namespace media {

class Recorder {
public:
    static constexpr size_t kQueued = 32;
    // Why the file that is open (by device and inode) must not be written; empty when it may.
    using Refusal = std::function<std::string(dev_t device, ino_t inode)>;

    // A recording of `width` x `height` pictures at `fps` frames a second into `path`. Nullptr
    // with `error` set when the extension is not one of the above, the file cannot be opened
    // or is refused, or the encoder cannot be had.
    static std::unique_ptr<Recorder> open(const std::string &path, unsigned width, unsigned height, unsigned fps,
                                          const Refusal &refusal, std::string &error);
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Hands the next frame to the encoder. False once the recording has failed (failure()).
    bool add(const sim::Image &picture);
    // Encodes what is queued, ends the file and closes it. False with `error` set when the
    // recording failed at any point.
    bool finish(std::string &error);
    // Why the recording failed; empty while it goes well.
    std::string failure() const;
    const std::string &path() const { return path_; }
    uint64_t frames_added() const { return added_; }

    // The extensions a recording may have, for messages: ".mp4, .mkv or .gif".
    static const char *kinds();

private:
    struct Encoder;
    Recorder() = default;
    void encode_loop();

    std::string path_;
    std::unique_ptr<Encoder> encoder_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    struct Item {
        sim::Image picture; // empty: the picture before it again
    };
    std::deque<Item> queue_; // under mutex_
    sim::Image last_;        // the last picture handed in
    bool closing_ = false;   // under mutex_
    std::string failure_;    // under mutex_
    uint64_t added_ = 0;
    bool finished_ = true; // until open() has made the whole encoder
};

} // namespace media
