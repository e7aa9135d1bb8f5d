#include "tools/camsim/recording.h"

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
    if (file == nullptr) {
        return path.ends_with(".png") && path.find('%') == std::string::npos;
    }
    size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return got == sizeof head && std::memcmp(head, kSignature, sizeof head) == 0;
}

} // namespace

std::string open_camera(Options &options, std::string &note)
{
    const std::string &camera = options.camera;
    if (camera == "pattern") {
        return {};
    }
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

Recording::~Recording() { stop(); }

std::string Recording::start(const std::string &file, sim::Time now, const sim::Image &picture)
{
    if (recorder_) {
        return "record start: " + quoted_file(file_) + " is being recorded already";
    }
    std::string error;
    auto refusal = [&](dev_t device, ino_t inode) { return inputs_.refusal(file, device, inode); };
    recorder_ = media::Recorder::open(file, picture.width, picture.height, fps_, refusal, error);
    if (!recorder_) {
        return "cannot record to " + quoted_file(file) + ": " + error;
    }
    file_ = file;
    started_ = now;
    taken_ = 0;
    return take(picture);
}

std::string Recording::stop()
{
    if (!recorder_) {
        return std::exchange(failure_, std::string());
    }
    std::string error;
    bool done = recorder_->finish(error);
    recorder_.reset();
    return done ? std::string() : "recording " + quoted_file(file_) + ": " + error;
}

sim::Time Recording::due() const
{
    // From the frame's number, not by adding periods: no rounding builds up over a long run.
    return recorder_ ? started_ + taken_ * sim::kSecond / fps_ : kNever;
}

std::string Recording::take(const sim::Image &picture)
{
    ++taken_;
    if (recorder_->add(picture)) {
        return {};
    }
    std::string failure = recorder_->failure();
    std::string ignored;
    recorder_->finish(ignored);
    recorder_.reset();
    failure_ = "recording " + quoted_file(file_) + " failed: " + failure;
    return failure_;
}

} // namespace camsim
