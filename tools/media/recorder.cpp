/*
 * Turns a run of pictures into an encoded file with two threads. The caller's thread opens and
 * checks everything and then queues pictures; a worker takes them one at a time to the FFmpeg
 * state, which converts, encodes and muxes them and writes through callbacks to a descriptor. One
 * mutex and one condition variable guard the queue and the closing and failure state, while the
 * FFmpeg state belongs to the worker until it is joined. Closing lets the queue run empty, joins
 * the worker, then drains the encoder and writes the trailer on the closing thread.
 */
#include "tools/media/recorder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "tools/media/palette.h"
#include "tools/media/video_input.h"

namespace media {

namespace {

constexpr int kIoBuffer = 1 << 16;

// The order matters: open() uses the value as an index into kMuxers.
enum class Kind { mkv, mp4, gif };

// Judges by the last four characters in lower case, so "run.MP4" is an mp4 and a path shorter than
// four characters matches nothing. `kind` stays as it was when the result is false.
bool kind_of(const std::string &path, Kind &kind)
{
    std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".mkv") {
        kind = Kind::mkv;
    } else if (ext == ".mp4") {
        kind = Kind::mp4;
    } else if (ext == ".gif") {
        kind = Kind::gif;
    } else {
        return false;
    }
    return true;
}

} // namespace

const char *Recorder::kinds() { return ".mp4, .mkv or .gif"; }

// The pointers start null and open() fills them step by step, so the destructor can clear up after
// an open() that stopped half way. The object must stay at one address, because the I/O context
// keeps a pointer to it for the callbacks.
struct Recorder::Encoder {
    Kind kind = Kind::mkv;
    int fd = -1;
    bool seekable = false;
    std::string write_error; // the system's reason the last write failed
    AVIOContext *io = nullptr;
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVStream *stream = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    SwsContext *convert = nullptr;
    // Counts frames in the codec's time base of 1/fps second: at 25 fps the value 75 is three
    // seconds in.
    int64_t next_pts = 0;
    AVPacket *last = nullptr; // the last frame's data, in the codec's time base
    uint64_t packets = 0;     // packets written
    sim::Image last_picture;  // for H.264, which cannot repeat a packet

    ~Encoder()
    {
        sws_freeContext(convert);
        av_packet_free(&last);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format != nullptr) {
            format->pb = nullptr;
            avformat_free_context(format);
        }
        if (io != nullptr) {
            // libavformat may have replaced the buffer it was given, so the one to free is
            // whatever the context holds now.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // One ::write may take only a part, as with a pipe: if 4096 of 65536 bytes are taken, the loop
    // goes on with the other 61440. An interrupted call is tried again.
    static int write(void *opaque, uint8_t *data, int size)
    {
        auto *self = static_cast<Encoder *>(opaque);
        int left = size;
        while (left > 0) {
            ssize_t n = ::write(self->fd, data, static_cast<size_t>(left));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                self->write_error = std::strerror(errno);
                return AVERROR(errno);
            }
            data += n;
            left -= static_cast<int>(n);
        }
        return size;
    }

    // AVSEEK_SIZE asks for the file's size and must not move the position. AVSEEK_FORCE is a flag
    // of FFmpeg's own that lseek does not know, so it is masked out.
    static int64_t seek(void *opaque, int64_t offset, int whence)
    {
        auto *self = static_cast<Encoder *>(opaque);
        if (whence == AVSEEK_SIZE) {
            struct stat st;
            return ::fstat(self->fd, &st) == 0 ? st.st_size : AVERROR(errno);
        }
        off_t at = ::lseek(self->fd, offset, whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : at;
    }

    // What a failed call says: the system's reason for a write, FFmpeg's for the rest.
    std::string reason(int code) const { return write_error.empty() ? error_text(code) : write_error; }

    // Sends `input` (nullptr: the end) and writes every packet the encoder has ready.
    int encode(AVFrame *input)
    {
        int code = avcodec_send_frame(codec, input);
        while (code >= 0) {
            code = avcodec_receive_packet(codec, packet);
            // Neither is a failure: EAGAIN means the encoder wants another frame first, as H.264
            // does while it looks ahead, and EOF that it is drained after a nullptr input.
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) {
                return 0;
            }
            if (code < 0) {
                return code;
            }
            if (kind != Kind::mp4) {
                // Kept before write(), which rescales the time stamps and hands the packet's
                // reference to the muxer. H.264 packets are not kept, since they may depend on
                // other frames.
                av_packet_unref(last);
                av_packet_ref(last, packet);
            }
            code = write(packet);
        }
        return code;
    }

    // Moves the stamps from frame counts to the stream's time base, which the muxer may have
    // changed while writing the header: Matroska counts milliseconds, so frame 3 at 25 fps goes
    // from 3 to 120.
    int write(AVPacket *data)
    {
        av_packet_rescale_ts(data, codec->time_base, stream->time_base);
        data->stream_index = stream->index;
        int code = av_interleaved_write_frame(format, data);
        // The muxer can report success although buffered bytes failed to reach the file; the I/O
        // context remembers that error.
        if (code >= 0 && io->error < 0) {
            code = io->error;
        }
        ++packets;
        return code;
    }

    // The picture before again. A frame that stands alone (FFV1 with every frame a key frame, a
    // GIF frame with its own palette after the first, which carries the file's header) is
    // written again as it was; otherwise it is encoded again.
    int repeat()
    {
        // After one packet `last` is still the first frame, so a repeat in second place is
        // encoded; from the third frame on the kept packet can serve.
        if (kind == Kind::mp4 || packets < 2 || last->size == 0) {
            return add(last_picture);
        }
        int code = av_packet_ref(packet, last);
        if (code < 0) {
            return code;
        }
        packet->pts = packet->dts = next_pts++;
        packet->duration = 1;
        return write(packet);
    }

    // The picture must have the size given to open(), for which the frame's buffer was allocated.
    int add(const sim::Image &picture)
    {
        last_picture = picture;
        // The encoder may still hold a reference to the frame's buffer; the frame then gets a new
        // one, so that filling it cannot change an earlier picture.
        int code = av_frame_make_writable(frame);
        if (code < 0) {
            return code;
        }
        const uint8_t *rows = reinterpret_cast<const uint8_t *>(picture.pixels.data());
        int stride = static_cast<int>(picture.width * 4);
        switch (kind) {
        case Kind::mkv:
            // Row by row, because FFmpeg may pad its lines: linesize can be larger than the
            // picture's width * 4 bytes.
            for (unsigned y = 0; y < picture.height; ++y) {
                std::memcpy(frame->data[0] + y * frame->linesize[0], rows + y * stride, size_t(stride));
            }
            break;
        case Kind::mp4:
            sws_scale(convert, &rows, &stride, 0, static_cast<int>(picture.height), frame->data, frame->linesize);
            break;
        case Kind::gif: {
            Palette palette = make_palette(picture);
            auto *entries = reinterpret_cast<uint32_t *>(frame->data[1]);
            for (size_t i = 0; i < 256; ++i) {
                // The top byte is alpha: 0x00123456 becomes 0xFF123456, opaque. Entries past the
                // palette's end become opaque black, so none keeps a colour of the frame before.
                entries[i] = 0xFF000000u | (i < palette.colours.size() ? palette.colours[i] : 0);
            }
            for (unsigned y = 0; y < picture.height; ++y) {
                for (unsigned x = 0; x < picture.width; ++x) {
                    frame->data[0][y * frame->linesize[0] + x] = palette.index[sim::rgb565(picture.at(x, y))];
                }
            }
            break;
        }
        }
        frame->pts = next_pts++;
        return encode(frame);
    }
};

std::unique_ptr<Recorder> Recorder::open(const std::string &path, unsigned width, unsigned height, unsigned fps,
                                         const Refusal &refusal, std::string &error)
{
    std::unique_ptr<Recorder> recorder(new Recorder());
    recorder->path_ = path;
    recorder->encoder_ = std::make_unique<Encoder>();
    Encoder &e = *recorder->encoder_;
    if (!kind_of(path, e.kind)) {
        error = std::string("a recording is a ") + kinds() + " file";
        return nullptr;
    }
    av_log_set_level(AV_LOG_QUIET);

    // The file: opened before it is judged, then emptied, so the check and the writing concern
    // the same file. A device or pipe is written into as it is.
    e.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (e.fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (::fstat(e.fd, &st) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if (refusal) {
        if (std::string refused = refusal(st.st_dev, st.st_ino); !refused.empty()) {
            error = refused;
            return nullptr;
        }
    }
    // Only a regular file is emptied and sought in; for a pipe or device the context gets no seek
    // callback, and the muxer must write straight through.
    e.seekable = S_ISREG(st.st_mode);
    if (e.seekable && ::ftruncate(e.fd, 0) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }

    static const char *const kMuxers[] = {"matroska", "mp4", "gif"};
    int code = avformat_alloc_output_context2(&e.format, nullptr, kMuxers[static_cast<int>(e.kind)], nullptr);
    if (code < 0) {
        error = error_text(code);
        return nullptr;
    }
    auto *buffer = static_cast<uint8_t *>(av_malloc(kIoBuffer));
    e.io =
        avio_alloc_context(buffer, kIoBuffer, 1, &e, nullptr, &Encoder::write, e.seekable ? &Encoder::seek : nullptr);
    if (e.io == nullptr) {
        av_free(buffer);
        error = "out of memory";
        return nullptr;
    }
    e.io->seekable = e.seekable ? AVIO_SEEKABLE_NORMAL : 0;
    e.format->pb = e.io;
    // Bit-exact: no random segment id, no version strings, so the same run writes the same bytes.
    e.format->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;

    const AVCodec *codec = nullptr;
    AVPixelFormat pixels = AV_PIX_FMT_NONE;
    switch (e.kind) {
    case Kind::mkv:
        codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
        pixels = AV_PIX_FMT_0RGB32; // the models' own 0x00RRGGBB words: nothing is lost
        break;
    case Kind::mp4:
        // libx264 comes first because the preset and crf set below are options of its own.
        codec = avcodec_find_encoder_by_name("libx264");
        if (codec == nullptr) {
            codec = avcodec_find_encoder(AV_CODEC_ID_H264);
        }
        // 4:2:0 keeps one chroma sample for two by two pixels, so libx264 refuses an odd width or
        // height when it is opened below.
        pixels = AV_PIX_FMT_YUV420P; // what every player takes
        break;
    case Kind::gif:
        codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
        pixels = AV_PIX_FMT_PAL8;
        break;
    }
    if (codec == nullptr) {
        error = "this FFmpeg has no encoder for it";
        return nullptr;
    }
    e.stream = avformat_new_stream(e.format, nullptr);
    e.codec = avcodec_alloc_context3(codec);
    if (e.stream == nullptr || e.codec == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    e.codec->width = static_cast<int>(width);
    e.codec->height = static_cast<int>(height);
    e.codec->pix_fmt = pixels;
    e.codec->time_base = AVRational{1, static_cast<int>(fps)};
    e.codec->framerate = AVRational{static_cast<int>(fps), 1};
    e.stream->time_base = e.codec->time_base;
    // One thread: the same run gives the same bytes (the README's picture is checked so).
    e.codec->thread_count = 1;
    e.codec->flags |= AV_CODEC_FLAG_BITEXACT;
    if (e.kind == Kind::mkv) {
        e.codec->gop_size = 1; // every frame a key frame: each stands alone, and a cut loses none
    }
    if (e.kind == Kind::mp4) {
        e.codec->gop_size = static_cast<int>(fps); // a fragment a second: a cut loses at most that
        av_opt_set(e.codec->priv_data, "preset", "veryfast", 0);
        av_opt_set(e.codec->priv_data, "crf", "18", 0);
    }
    if (e.kind == Kind::gif) {
        // Each frame has a palette of its own, so the encoder must not crop a frame to what
        // changed by comparing palette indices: the same index may be another colour now.
        av_opt_set(e.codec->priv_data, "gifflags", "0", 0);
    }
    // Such containers keep the codec's setup data in their header. The flag must be set before
    // avcodec_open2, which makes that data, and the parameters are copied to the stream after it.
    if (e.format->oformat->flags & AVFMT_GLOBALHEADER) {
        e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if ((code = avcodec_open2(e.codec, codec, nullptr)) < 0 ||
        (code = avcodec_parameters_from_context(e.stream->codecpar, e.codec)) < 0) {
        error = std::string(codec->name) + ": " + error_text(code);
        return nullptr;
    }
    AVDictionary *options = nullptr;
    if (e.kind == Kind::mp4) {
        // Fragments: the file plays up to its last whole fragment however the run ends.
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    }
    code = avformat_write_header(e.format, &options);
    av_dict_free(&options);
    if (code < 0) {
        error = e.reason(code);
        return nullptr;
    }
    e.frame = av_frame_alloc();
    e.packet = av_packet_alloc();
    e.last = av_packet_alloc();
    if (e.frame == nullptr || e.packet == nullptr || e.last == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    e.frame->format = pixels;
    e.frame->width = e.codec->width;
    e.frame->height = e.codec->height;
    if ((code = av_frame_get_buffer(e.frame, 0)) < 0) {
        error = error_text(code);
        return nullptr;
    }
    if (e.kind == Kind::mp4) {
        e.convert = sws_getContext(e.codec->width, e.codec->height, AV_PIX_FMT_0RGB32, e.codec->width, e.codec->height,
                                   AV_PIX_FMT_YUV420P, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        if (e.convert == nullptr) {
            error = "cannot convert the panel's pixels for it";
            return nullptr;
        }
    }
    // Started last, so every failure above returns with no thread to stop. Only now does finished_
    // become false, which makes the destructor end the file.
    recorder->thread_ = std::thread([raw = recorder.get()] { raw->encode_loop(); });
    recorder->finished_ = false;
    return recorder;
}

Recorder::~Recorder()
{
    if (!finished_) {
        std::string ignored;
        finish(ignored);
    }
}

// Holds the mutex to take an item but not while encoding it, so add() can go on queueing
// meanwhile.
void Recorder::encode_loop()
{
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
            // The wait ended with nothing queued, so closing_ is set; frames queued before the
            // close have been encoded by now.
            if (queue_.empty()) {
                return;
            }
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        changed_.notify_all();
        int code = item.picture.pixels.empty() ? encoder_->repeat() : encoder_->add(item.picture);
        if (code < 0) {
            std::lock_guard lock(mutex_);
            failure_ = encoder_->reason(code);
            // What is still queued is dropped, and the notify lets an add() waiting on a full
            // queue see the failure and return false.
            queue_.clear();
            closing_ = true;
            changed_.notify_all();
            return;
        }
    }
}

bool Recorder::add(const sim::Image &picture)
{
    std::unique_lock lock(mutex_);
    // With 32 items waiting, the caller blocks until the worker takes one or fails.
    changed_.wait(lock, [&] { return queue_.size() < kQueued || !failure_.empty(); });
    if (!failure_.empty() || closing_) {
        return false;
    }
    // The first picture has nothing before it to repeat, so it is queued in full. Three equal
    // pictures make one full item and two empty ones, and added_ counts three.
    if (added_ > 0 && picture == last_) {
        queue_.push_back(Item{}); // a panel at rest: the encoder repeats the frame before
    } else {
        queue_.push_back(Item{picture});
        last_ = picture;
    }
    ++added_;
    changed_.notify_all();
    return true;
}

std::string Recorder::failure() const
{
    std::lock_guard lock(mutex_);
    return failure_;
}

// After the join no other thread uses the encoder, so the rest needs no lock. A second call skips
// the work and gives the same result again.
bool Recorder::finish(std::string &error)
{
    if (!finished_ && encoder_) {
        finished_ = true;
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        Encoder &e = *encoder_;
        if (failure_.empty()) {
            // Frames the encoder still holds must come out before the trailer ends the file. After
            // a failure neither is tried.
            int code = e.encode(nullptr);
            if (code >= 0) {
                code = av_write_trailer(e.format);
            }
            if (code >= 0) {
                // The trailer may still sit in the I/O buffer, so its error can be read only after
                // the flush.
                avio_flush(e.io);
                code = e.io->error;
            }
            if (code < 0) {
                failure_ = e.reason(code);
            }
        }
        // Some file systems report a failed write only at close. The descriptor is then set to -1
        // so that ~Encoder does not close it again.
        if (e.fd >= 0 && ::close(e.fd) != 0 && failure_.empty()) {
            failure_ = std::strerror(errno);
        }
        e.fd = -1;
    }
    error = failure_;
    return failure_.empty();
}

} // namespace media
