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
#include <vector>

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

// The recordings under way: the whole run's (--record) and a span's (the script's record
// command or the R key) may overlap, each with frames of its own from its own start.
class Recording {
public:
    static constexpr sim::Time kNever = std::numeric_limits<sim::Time>::max();

    // `inputs` (which must outlive the recording) are never written over.
    Recording(unsigned fps, const InputFiles &inputs);
    ~Recording();

    // Starts a recording to `file` at `now`, whose first frame is `picture`: the whole run's,
    // which only the end of the run stops, or a span's, of which there is one at a time. An
    // error text.
    std::string start(const std::string &file, sim::Time now, const sim::Image &picture, bool whole_run = false);
    // Ends the span's recording and completes its file; an error text naming the file.
    std::string stop();
    // Ends every recording (the end of the run); an error text naming a file that failed, here
    // or earlier.
    std::string stop_all();
    // A span is being recorded, to file().
    bool active() const;
    const std::string &file() const;
    // When the next frame of any recording is due; kNever while nothing is recorded.
    sim::Time due() const;
    // The frames due at `now`, `picture`. An error text when a recording has failed (a full
    // disk): the run ends with it.
    std::string take(sim::Time now, const sim::Image &picture);

private:
    struct Track {
        std::unique_ptr<media::Recorder> recorder;
        std::string file;
        sim::Time started = 0;
        uint64_t taken = 0;
        bool whole_run = false;
        sim::Time due(unsigned fps) const;
    };
    std::string finish(Track &track);

    unsigned fps_;
    const InputFiles &inputs_;
    std::vector<Track> tracks_;
    std::string failure_; // why a recording failed, until stop_all() says so
};

} // namespace camsim
