// camsim's recordings of the panel (--record FILE, the script's record command, the window's R
// key) and the camera's moving pictures (--camera with a clip or a webcam).
//
// A recording takes the panel's picture at fixed steps of simulated time, 1 / fps apart from the
// moment it starts, so a headless recording of a script plays at real speed and a recording of
// length L seconds has L * fps frames: frame k is the panel at start + k / fps. The run stops
// its steps at those times (Run::advance_to), so a frame shows the panel exactly as a
// screenshot at the same time does.
#pragma once

#include <limits>
#include <memory>
#include <string>

#include "sim/core/image.h"
#include "sim/core/time.h"
#include "tools/camsim/files.h"

namespace media {
class Recorder;
}

namespace camsim {

struct Options;

// Sets options.board.camera_source from --camera: the test scene for "pattern", a still picture
// for a PNG file, a clip for anything else FFmpeg reads, a capture device for /dev/videoN or
// "webcam". An error text naming what could not be had and why (camsim exits with 2), empty on
// success; `note` says what the run should know (a webcam run cannot be repeated).
std::string open_camera(Options &options, std::string &note);

class Recording {
public:
    static constexpr sim::Time kNever = std::numeric_limits<sim::Time>::max();

    // `inputs` (which must outlive the recording) are never written over.
    Recording(unsigned fps, const InputFiles &inputs);
    ~Recording();

    // Starts a recording to `file` at `now`, whose first frame is `picture`. An error text.
    std::string start(const std::string &file, sim::Time now, const sim::Image &picture);
    // Ends the recording under way and completes its file; an error text naming the file, or
    // the reason the last recording failed if it did. Nothing under way: nothing to do.
    std::string stop();
    bool active() const { return recorder_ != nullptr; }
    const std::string &file() const { return file_; }
    // When the next frame is due; kNever while nothing is recorded.
    sim::Time due() const;
    // The frame due, `picture`. An error text when the recording has failed (a full disk): the
    // run ends with it.
    std::string take(const sim::Image &picture);

private:
    unsigned fps_;
    const InputFiles &inputs_;
    std::unique_ptr<media::Recorder> recorder_;
    std::string file_;
    sim::Time started_ = 0;
    uint64_t taken_ = 0;
    std::string failure_; // why the last recording failed, until stop() says so
};

} // namespace camsim
