/*
 * Chooses what the camera sees and records what the panel shows. open_camera tries the --camera
 * text as the test scene, a capture device, a PNG file and a clip, in that order, and puts the
 * resulting source into the board's configuration. A Recording keeps a list of tracks: start()
 * opens one and takes its first frame, then the caller asks due() for the next frame's time and
 * hands a picture to take(). At most one track is not marked whole_run, and stop() ends that one;
 * the others last until stop_all() or a failed write.
 */
#include "tools/camsim/recording.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "sim/parts/camera_sensor.h"
#include "sim/parts/frame_source.h"
#include "tools/camsim/options.h"
#include "tools/camsim/words.h"
#include "tools/imageio/png_file.h"
#include "tools/media/clip_source.h"
#include "tools/media/recorder.h"
#include "tools/media/webcam_source.h"

namespace camsim {

namespace {

// A file that starts as PNG files do, or that does not exist under a .png name.
bool is_png_file(const std::string &path)
{
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char head[8] = {};
    std::FILE *file = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened is judged by its name alone. A % marks a sequence such as
    // frames/%04d.png, which names no single file and must not reach the PNG reader.
    if (file == nullptr) {
        return path.ends_with(".png") && path.find('%') == std::string::npos;
    }
    size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    // A file shorter than the signature fails on the count.
    return got == sizeof head && std::memcmp(head, kSignature, sizeof head) == 0;
}

} // namespace

// Returns an error text, empty on success. `note` is set only for a live device, and camera_source
// only once the source has opened.
std::string open_camera(Options &options, std::string &note)
{
    const std::string &camera = options.camera;
    if (camera == "pattern") {
        return {};
    }
    // Captures nothing, so a source can keep it and call it after this function has returned.
    auto told = [](const std::string &message) { std::fprintf(stderr, "camsim: %s\n", message.c_str()); };
    std::string error;
    if (camera == "webcam" || camera.starts_with("/dev/video")) {
        std::string device = camera == "webcam" ? media::first_video_device() : camera;
        if (device.empty()) {
            return "--camera webcam: there is no video capture device (/dev/video0 to /dev/video63)";
        }
        std::shared_ptr<media::WebcamSource> webcam = media::WebcamSource::open(device, error);
        if (!webcam) {
            return "--camera: cannot use the capture device " + quoted_file(device) + ": " + error;
        }
        webcam->on_break(told);
        note = "camsim: the camera is the live device " + device + ": this run's pictures cannot be repeated\n";
        options.board.camera_source = webcam;
        return {};
    }
    // A PNG file is read as it always was, pixel for pixel, with its own checks; anything else
    // (an image sequence pattern among them) goes to FFmpeg.
    if (is_png_file(camera)) {
        sim::Image picture;
        if (!imageio::read_png(camera, picture, error)) {
            return "--camera: cannot read " + quoted_file(camera) + ": " + error;
        }
        options.board.camera_source = std::make_shared<sim::StillImageSource>(std::move(picture), camera);
        return {};
    }
    std::shared_ptr<media::ClipSource> clip = media::ClipSource::open(
        camera, sim::CameraSensor::kFramesPerSecond,
        options.camera_once ? media::ClipSource::AtEnd::hold : media::ClipSource::AtEnd::loop, error);
    if (!clip) {
        return "--camera: cannot read " + quoted_file(camera) + ": " + error;
    }
    clip->on_break(told);
    options.board.camera_source = clip;
    return {};
}

Recording::Recording(unsigned fps, const InputFiles &inputs) : fps_(fps), inputs_(inputs) {}

// The text from stop_all() is lost here; a caller that wants to report a failure calls it
// beforehand.
Recording::~Recording() { stop_all(); }

// With `taken` at 0 the first frame is due at `started` itself; at 30 frames a second, frame
// number 30 is due exactly one second later.
sim::Time Recording::Track::due(unsigned fps) const
{
    // From the frame's number, not by adding periods: no rounding builds up over a long run.
    return started + taken * sim::kSecond / fps;
}

std::string Recording::start(const std::string &file, sim::Time now, const sim::Image &picture, bool whole_run)
{
    if (!whole_run && active()) {
        return "record start: " + quoted_file(this->file()) + " is being recorded already";
    }
    std::string error;
    // Refers to this call's `file`, so it is good only until start() returns.
    auto refusal = [&](dev_t device, ino_t inode) { return inputs_.refusal(file, device, inode); };
    Track track;
    track.recorder = media::Recorder::open(file, picture.width, picture.height, fps_, refusal, error);
    if (!track.recorder) {
        return "cannot record to " + quoted_file(file) + ": " + error;
    }
    track.file = file;
    track.started = now;
    track.whole_run = whole_run;
    tracks_.push_back(std::move(track));
    // The new track is due at `now`, so it gets its first frame here. Other tracks that are due
    // get the picture too.
    return take(now, picture);
}

std::string Recording::finish(Track &track)
{
    std::string error;
    bool done = track.recorder->finish(error);
    return done ? std::string() : "recording " + quoted_file(track.file) + ": " + error;
}

// Returns empty both on success and when no such track is running.
std::string Recording::stop()
{
    for (auto track = tracks_.begin(); track != tracks_.end(); ++track) {
        if (!track->whole_run) {
            std::string failure = finish(*track);
            tracks_.erase(track);
            return failure;
        }
    }
    return {};
}

std::string Recording::stop_all()
{
    // A failure kept by take() comes first and is cleared, so a second call does not repeat it.
    // The loop finishes each track even after one fails, but keeps only the first text.
    std::string failure = std::exchange(failure_, std::string());
    for (Track &track : tracks_) {
        std::string failed = finish(track);
        if (failure.empty()) {
            failure = failed;
        }
    }
    tracks_.clear();
    return failure;
}

bool Recording::active() const
{
    for (const Track &track : tracks_) {
        if (!track.whole_run) {
            return true;
        }
    }
    return false;
}

const std::string &Recording::file() const
{
    // Gives the returned reference something to refer to when no track matches. A reference to a
    // track's name holds only until the list changes.
    static const std::string none;
    for (const Track &track : tracks_) {
        if (!track.whole_run) {
            return track.file;
        }
    }
    return none;
}

sim::Time Recording::due() const
{
    // Stays kNever while there are no tracks.
    sim::Time due = kNever;
    for (const Track &track : tracks_) {
        due = std::min(due, track.due(fps_));
    }
    return due;
}

std::string Recording::take(sim::Time now, const sim::Image &picture)
{
    // The iterator moves on only past a track that is not yet due, so a late one gets the same
    // picture repeatedly. At 10 frames a second with one frame taken, a call 250 ms after the
    // start adds those due at 100 and 200 ms.
    for (auto track = tracks_.begin(); track != tracks_.end();) {
        if (track->due(fps_) > now) {
            ++track;
            continue;
        }
        ++track->taken;
        if (track->recorder->add(picture)) {
            continue; // a frame late (the Arm processor's last block overran) is taken now
        }
        // The cause is read before finish(), whose own error is dropped. Erasing the track stops
        // further attempts, and failure_ keeps the text for stop_all(). Tracks behind it wait for
        // the next call.
        std::string failure = track->recorder->failure();
        std::string ignored;
        track->recorder->finish(ignored);
        failure_ = "recording " + quoted_file(track->file) + " failed: " + failure;
        tracks_.erase(track);
        return failure_;
    }
    return {};
}

} // namespace camsim
