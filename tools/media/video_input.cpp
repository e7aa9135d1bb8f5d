#include "tools/media/video_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <mutex>

#include "tools/imageio/png_file.h"

namespace media {

std::string error_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct VideoInput::Impl {
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    SwsContext *convert = nullptr;
    int stream = -1;
    AVRational time_base{1, 1};
    int64_t first_pts = AV_NOPTS_VALUE;
    int64_t last_us = -1;
    bool draining = false;

    ~Impl()
    {
        sws_freeContext(convert);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

VideoInput::VideoInput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoInput::~VideoInput() = default;

std::unique_ptr<VideoInput> VideoInput::open(const std::string &url, const char *device_format, std::string &error)
{
    static std::once_flag devices;
    std::call_once(devices, [] { avdevice_register_all(); });
    av_log_set_level(AV_LOG_QUIET); // reasons come back as error texts, not as console noise

    auto impl = std::make_unique<Impl>();
    const AVInputFormat *input_format = nullptr;
    if (device_format != nullptr) {
        input_format = av_find_input_format(device_format);
        if (input_format == nullptr) {
            error = std::string("this FFmpeg has no ") + device_format + " input";
            return nullptr;
        }
    }
    // Local files only: a clip is named on the command line, but a playlist or a concatenation
    // script inside it could otherwise make FFmpeg fetch from the network or run other
    // protocols the user never asked for.
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int code = avformat_open_input(&impl->format, url.c_str(), input_format, &options);
    av_dict_free(&options);
    if (code < 0) {
        error = error_text(code);
        return nullptr;
    }
    if ((code = avformat_find_stream_info(impl->format, nullptr)) < 0) {
        error = error_text(code);
        return nullptr;
    }
    const AVCodec *decoder = nullptr;
    impl->stream = av_find_best_stream(impl->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (impl->stream < 0) {
        error = impl->stream == AVERROR_STREAM_NOT_FOUND    ? "it holds no video stream"
                : impl->stream == AVERROR_DECODER_NOT_FOUND ? "this FFmpeg has no decoder for its video"
                                                            : error_text(impl->stream);
        return nullptr;
    }
    AVStream *stream = impl->format->streams[impl->stream];
    // Pictures larger than any camera's are refused before a pixel is decoded, as PNG files are.
    if (stream->codecpar->width > int(imageio::kMaxPictureSide) ||
        stream->codecpar->height > int(imageio::kMaxPictureSide)) {
        error = "its pictures are " + std::to_string(stream->codecpar->width) + " x " +
                std::to_string(stream->codecpar->height) + " pixels, more than the " +
                std::to_string(imageio::kMaxPictureSide) + " x " + std::to_string(imageio::kMaxPictureSide) + " taken";
        return nullptr;
    }
    impl->codec = avcodec_alloc_context3(decoder);
    if (impl->codec == nullptr || avcodec_parameters_to_context(impl->codec, stream->codecpar) < 0) {
        error = "cannot set up its decoder";
        return nullptr;
    }
    // One decoding thread: frames come out in the same order with the same pixels whatever the
    // host, and the simulation thread is the one that asks for them.
    impl->codec->thread_count = 1;
    if ((code = avcodec_open2(impl->codec, decoder, nullptr)) < 0) {
        error = error_text(code);
        return nullptr;
    }
    impl->packet = av_packet_alloc();
    impl->frame = av_frame_alloc();
    impl->time_base = stream->time_base;
    AVRational rate = av_guess_frame_rate(impl->format, stream, nullptr);
    std::unique_ptr<VideoInput> input(new VideoInput(std::move(impl)));
    input->frame_us_ = rate.num > 0 && rate.den > 0 ? av_rescale(AV_TIME_BASE, rate.den, rate.num) : AV_TIME_BASE / 25;
    if (input->frame_us_ <= 0) {
        input->frame_us_ = AV_TIME_BASE / 25;
    }
    return input;
}

bool VideoInput::frame_times(std::vector<int64_t> &times, std::string &error)
{
    Impl &s = *impl_;
    std::vector<int64_t> stamps;
    bool stamped = true;
    for (;;) {
        int code = av_read_frame(s.format, s.packet);
        if (code == AVERROR_EOF) {
            break;
        }
        if (code < 0) {
            error = error_text(code);
            return false;
        }
        if (s.packet->stream_index == s.stream) {
            int64_t stamp = s.packet->pts != AV_NOPTS_VALUE ? s.packet->pts : s.packet->dts;
            stamped = stamped && stamp != AV_NOPTS_VALUE;
            stamps.push_back(stamp);
        }
        av_packet_unref(s.packet);
    }
    times.clear();
    if (stamps.empty()) {
        return true;
    }
    if (!stamped) {
        // Without stamps the frames follow each other at the nominal rate.
        for (size_t i = 0; i < stamps.size(); ++i) {
            times.push_back(static_cast<int64_t>(i) * frame_us_);
        }
        return true;
    }
    std::sort(stamps.begin(), stamps.end());
    for (int64_t stamp : stamps) {
        int64_t us = av_rescale_q(stamp - stamps.front(), s.time_base, AVRational{1, AV_TIME_BASE});
        times.push_back(times.empty() || us > times.back() ? us : times.back() + 1); // as next() dates them
    }
    return true;
}

VideoInput::Next VideoInput::next(sim::Image &out, int64_t &time_us, std::string &error)
{
    Impl &s = *impl_;
    for (;;) {
        int code = avcodec_receive_frame(s.codec, s.frame);
        if (code == 0) {
            break;
        }
        if (code == AVERROR_EOF) {
            return Next::end;
        }
        if (code != AVERROR(EAGAIN)) {
            error = error_text(code);
            return Next::failed;
        }
        if (s.draining) {
            return Next::end;
        }
        // The decoder wants more: the next packet of our stream.
        for (;;) {
            code = av_read_frame(s.format, s.packet);
            if (code == AVERROR_EOF) {
                s.draining = true;
                avcodec_send_packet(s.codec, nullptr);
                break;
            }
            if (code < 0) {
                error = error_text(code);
                return Next::failed;
            }
            if (s.packet->stream_index != s.stream) {
                av_packet_unref(s.packet);
                continue;
            }
            code = avcodec_send_packet(s.codec, s.packet);
            av_packet_unref(s.packet);
            if (code < 0 && code != AVERROR(EAGAIN)) {
                error = error_text(code);
                return Next::failed;
            }
            break;
        }
    }

    AVFrame *frame = s.frame;
    if (frame->width <= 0 || frame->height <= 0 || frame->width > int(imageio::kMaxPictureSide) ||
        frame->height > int(imageio::kMaxPictureSide)) {
        error = "a frame of " + std::to_string(frame->width) + " x " + std::to_string(frame->height) + " pixels";
        av_frame_unref(frame);
        return Next::failed;
    }
    // The time: the frame's own where it has one, else one nominal frame after the last.
    int64_t pts = frame->best_effort_timestamp;
    int64_t us;
    if (pts == AV_NOPTS_VALUE) {
        us = s.last_us < 0 ? 0 : s.last_us + frame_us_;
    } else {
        if (s.first_pts == AV_NOPTS_VALUE) {
            s.first_pts = pts;
        }
        us = av_rescale_q(pts - s.first_pts, s.time_base, AVRational{1, AV_TIME_BASE});
        if (us <= s.last_us) {
            us = s.last_us + 1; // times never go back, whatever the container says
        }
    }
    s.last_us = us;
    time_us = us;

    // To 0x00RRGGBB words as the models keep them: 0RGB32 is that word in the host's byte order.
    // Chroma is interpolated at full resolution with exact rounding, so that a picture decoded
    // here matches one FFmpeg's own tools convert to within a level or two.
    s.convert = sws_getCachedContext(s.convert, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                     frame->width, frame->height, AV_PIX_FMT_0RGB32,
                                     SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (s.convert == nullptr) {
        error = "cannot convert its pixel format";
        av_frame_unref(frame);
        return Next::failed;
    }
    out.width = static_cast<unsigned>(frame->width);
    out.height = static_cast<unsigned>(frame->height);
    out.pixels.assign(size_t(out.width) * out.height, 0);
    uint8_t *planes[4] = {reinterpret_cast<uint8_t *>(out.pixels.data()), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(out.width * 4), 0, 0, 0};
    sws_scale(s.convert, frame->data, frame->linesize, 0, frame->height, planes, strides);
    av_frame_unref(frame);
    for (uint32_t &pixel : out.pixels) {
        pixel &= 0x00FFFFFF; // the filler byte is not part of the colour
    }
    return Next::frame;
}

} // namespace media
