/*
 * Decodes the video stream of a media file through FFmpeg, giving one picture per Next() with its
 * planes, colour tags, static metadata and time in seconds. The constructor opens and checks the
 * file and sets up the decoder; Next() then pulls a frame through Impl::Receive(), which moves
 * packets from demuxer to decoder as needed. The picture's planes point into the one frame held in
 * Impl, so they last until the following Next() unless Keep() has taken a reference. Damage shows
 * up as decoder return codes, frame flags, logged errors or a short picture count, and each of
 * these throws.
 */
#include "stream/PictureDecoder.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include "base/common.h"
#include "stream/Container.h"
#include "stream/ContainerCheck.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

namespace tool {
namespace {

// Rounds to the nearest whole number, so 10000000/10000 gives 1000 and 1/2 gives 1. The negated
// test also catches the NaN of 0/0.
uint32_t Nits(AVRational r) {
    const double v = av_q2d(r);
    if (!(v > 0)) {
        return 0;
    }
    // Clamped before the cast, because converting a double beyond the range of uint32_t is
    // undefined; a zero denominator gives infinity and ends here too.
    return v >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(v + 0.5);
}

// Leaves `s` as it was when there is no luminance, so a value read earlier survives side data that
// carries only primaries.
void ReadMastering(const AVMasteringDisplayMetadata* m, StaticDescription& s) {
    if (m != nullptr && m->has_luminance) {
        s.mastering = true;
        s.maxMasteringLum = Nits(m->max_luminance);
    }
}

void ReadContentLight(const AVContentLightMetadata* c, StaticDescription& s) {
    if (c != nullptr) {
        s.contentLight = true;
        s.maxCll = c->MaxCLL;
        s.maxFall = c->MaxFALL;
    }
}

using Clock = std::chrono::steady_clock;

}  // namespace

// Holds all FFmpeg state. `next` is both the index of the coming picture and the number already
// delivered, which is why error messages and the final count check can share it.
struct PictureDecoder::Impl {
    std::string path;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    AVRational timeBase{0, 1};
    AVRational frameRate{0, 1};
    StaticDescription containerStatic;
    StaticDescription lastStatic;  // static metadata of the stream's messages, kept once seen
    std::unique_ptr<AvErrorWatch> watch;
    bool draining = false;
    bool finished = false;
    int64_t next = 0;
    double seconds = 0;

    // Also runs when the constructor throws halfway: the pointers start null and the FFmpeg free
    // functions accept that. `watch` is destroyed after this body, so it outlives the decoder and
    // its threads.
    ~Impl() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    [[noreturn]] void Fail(const std::string& what) const { throw Error(path + ": " + what); }
    // Throws a type of its own, so that a caller can tell broken input from other failures.
    [[noreturn]] void Damaged(const std::string& what) const {
        throw InputDamaged(path + ": " + what);
    }

    // Feeds the decoder until it gives a frame; false when the stream is done.
    bool Receive() {
        // Output is asked for before input is fed, since one packet may give no frame yet or
        // complete several.
        for (;;) {
            const int r = avcodec_receive_frame(codec, frame);
            if (r == 0) {
                return true;
            }
            if (r == AVERROR_EOF) {
                return false;
            }
            if (r != AVERROR(EAGAIN)) {
                Fail("picture " + std::to_string(next) + " could not be decoded (" + AvError(r) +
                     ")");
            }
            // After the end of the file there is nothing left to feed, so a decoder still asking
            // for input counts as done.
            if (draining) {
                return false;
            }
            const int rd = av_read_frame(format, packet);
            if (rd == AVERROR_EOF) {
                draining = true;
                // A null packet starts draining: the decoder then hands out the pictures it still
                // holds for reordering or in its frame threads. Without it the last ones would be
                // lost.
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (rd < 0) {
                Fail("reading failed after " + std::to_string(next) + " picture(s) (" +
                     AvError(rd) + ")");
            }
            if (packet->stream_index == stream) {
                const int s = avcodec_send_packet(codec, packet);
                if (s < 0 && s != AVERROR(EAGAIN)) {
                    av_packet_unref(packet);
                    Fail("picture " + std::to_string(next) + " could not be decoded (" +
                         AvError(s) + ")");
                }
            }
            // av_read_frame gives a new reference every time, so packets of other streams must be
            // released as well.
            av_packet_unref(packet);
        }
    }
};

PictureDecoder::PictureDecoder(const std::string& path, int threads) : impl_(new Impl) {
    Impl& d = *impl_;
    d.path = path;
    if (CheckInputFile(path) == 0) {
        d.Fail("empty file, no video");
    }
    // Errors the demuxer or the decoder log, from any of its threads, fail the run (a damaged
    // or truncated file decodes to fewer or broken pictures without one otherwise).
    d.watch = std::make_unique<AvErrorWatch>();
    int r = avformat_open_input(&d.format, path.c_str(), nullptr, nullptr);
    if (r < 0) {
        d.Damaged("not a media file that can be read (" + AvError(r) + ")");
    }
    r = avformat_find_stream_info(d.format, nullptr);
    if (r < 0) {
        d.Damaged("the streams of the file cannot be read (" + AvError(r) + ")");
    }
    // Needs the demuxer's format name, hence its place after the open.
    const std::string problem = CheckContainerFile(path, FamilyOfFormat(d.format->iformat->name));
    if (!problem.empty()) {
        d.Damaged(problem);
    }
    const AVCodec* decoder = nullptr;
    d.stream = av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (d.stream == AVERROR_STREAM_NOT_FOUND) {
        d.Fail("the file has no video stream");
    }
    if (d.stream < 0 || decoder == nullptr) {
        d.Fail("no decoder for the video stream");
    }
    AVStream* st = d.format->streams[d.stream];
    d.timeBase = st->time_base;
    // The average rate is preferred; the guessed base rate stands in when the container gives no
    // average.
    d.frameRate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    size_t size = 0;
    ReadMastering(reinterpret_cast<const AVMasteringDisplayMetadata*>(
                      av_stream_get_side_data(st, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size)),
                  d.containerStatic);
    ReadContentLight(reinterpret_cast<const AVContentLightMetadata*>(
                         av_stream_get_side_data(st, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size)),
                     d.containerStatic);

    d.codec = avcodec_alloc_context3(decoder);
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (d.codec == nullptr || d.packet == nullptr || d.frame == nullptr) {
        d.Fail("out of memory");
    }
    if (avcodec_parameters_to_context(d.codec, st->codecpar) < 0) {
        d.Fail("the video stream's parameters cannot be used");
    }
    // The thread settings take effect only if made before avcodec_open2.
    d.codec->thread_count = threads;
    d.codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    d.codec->pkt_timebase = st->time_base;
    r = avcodec_open2(d.codec, decoder, nullptr);
    if (r < 0) {
        d.Fail(std::string("the ") + decoder->name + " decoder cannot be opened (" + AvError(r) +
               ")");
    }
    // Every stream in the file but the video one is dropped by the demuxer.
    for (unsigned i = 0; i < d.format->nb_streams; ++i) {
        if (static_cast<int>(i) != d.stream) {
            d.format->streams[i]->discard = AVDISCARD_ALL;
        }
    }
}

PictureDecoder::~PictureDecoder() = default;

bool PictureDecoder::Next(Picture& p) {
    Impl& d = *impl_;
    if (d.finished) {
        return false;
    }
    const Clock::time_point start = Clock::now();
    // Releases the previous picture's buffers, which ends the life of the plane pointers given out
    // with it.
    av_frame_unref(d.frame);
    const bool got = d.Receive();
    d.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (!got) {
        // Set before the checks below, so a call after one of them has thrown returns false and
        // leaves the decoder alone.
        d.finished = true;
        if (d.next == 0) {
            d.Fail("no picture could be decoded");
        }
        const std::string error = d.watch->First();
        if (!error.empty()) {
            d.Damaged("damaged or truncated video after picture " + std::to_string(d.next - 1) +
                      " (FFmpeg: " + error + ")");
        }
        const int64_t listed = d.format->streams[d.stream]->nb_frames;
        // A count of 0 means the container lists none. With 250 listed, 249 decoded is an error,
        // while 251 passes.
        if (listed > 0 && d.next < listed) {
            d.Damaged("truncated: the container lists " + std::to_string(listed) + " pictures, " +
                      std::to_string(d.next) + " could be decoded");
        }
        return false;
    }
    const AVFrame* f = d.frame;
    if (f->decode_error_flags != 0 || (f->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        d.Damaged("picture " + std::to_string(d.next) + " is damaged");
    }
    const std::string error = d.watch->First();
    if (!error.empty()) {
        d.Damaged("damaged or truncated video near picture " + std::to_string(d.next) +
                  " (FFmpeg: " + error + ")");
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    // Accepts little-endian software formats with Y', Cb and Cr in planes 0, 1 and 2, such as
    // yuv420p10le. NV12 fails because both chroma components share plane 1, and grey because it
    // has one component.
    if (desc == nullptr || desc->nb_components < 3 || (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0 ||
        (desc->flags & AV_PIX_FMT_FLAG_PLANAR) == 0 || (desc->flags & AV_PIX_FMT_FLAG_BE) != 0 ||
        (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0 || desc->comp[0].depth > 16 ||
        desc->comp[0].plane != 0 || desc->comp[1].plane != 1 || desc->comp[2].plane != 2) {
        d.Fail(std::string("pixel format ") + (desc != nullptr ? desc->name : "unknown") +
               " is not planar Y'CbCr");
    }
    p.index = d.next++;
    p.width = f->width;
    p.height = f->height;
    p.bitDepth = desc->comp[0].depth;
    p.log2ChromaWidth = desc->log2_chroma_w;
    p.log2ChromaHeight = desc->log2_chroma_h;
    for (int i = 0; i < 3; ++i) {
        p.plane[i] = f->data[i];
        p.stride[i] = f->linesize[i];
    }
    const AVCodecParameters* par = d.format->streams[d.stream]->codecpar;
    // The frame's own tag wins; the container's is used where the frame leaves it unspecified.
    p.colour.matrix = f->colorspace != AVCOL_SPC_UNSPECIFIED ? f->colorspace : par->color_space;
    p.colour.transfer = f->color_trc != AVCOL_TRC_UNSPECIFIED ? f->color_trc : par->color_trc;
    p.colour.range = f->color_range != AVCOL_RANGE_UNSPECIFIED ? f->color_range : par->color_range;

    const AVFrameSideData* md = av_frame_get_side_data(f, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
    if (md != nullptr) {
        ReadMastering(reinterpret_cast<const AVMasteringDisplayMetadata*>(md->data), d.lastStatic);
    }
    const AVFrameSideData* cl = av_frame_get_side_data(f, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
    if (cl != nullptr) {
        ReadContentLight(reinterpret_cast<const AVContentLightMetadata*>(cl->data), d.lastStatic);
    }
    // Merged group by group: if the container gives a mastering peak of 1000 and the stream only
    // content light, the picture gets the 1000 together with the stream's MaxCLL and MaxFALL.
    p.staticInfo = d.containerStatic;
    if (d.lastStatic.mastering) {
        p.staticInfo.mastering = true;
        p.staticInfo.maxMasteringLum = d.lastStatic.maxMasteringLum;
    }
    if (d.lastStatic.contentLight) {
        p.staticInfo.contentLight = true;
        p.staticInfo.maxCll = d.lastStatic.maxCll;
        p.staticInfo.maxFall = d.lastStatic.maxFall;
    }

    const int64_t ts = f->best_effort_timestamp;
    // Timestamp 48048 in units of 1/24000 becomes 2.002 s. Without a timestamp, picture 50 at 25/1
    // is placed at 2 s; with no rate either, the time is NaN, which callers must test for.
    if (ts != AV_NOPTS_VALUE && d.timeBase.den > 0) {
        p.pts = static_cast<double>(ts) * av_q2d(d.timeBase);
    } else if (d.frameRate.num > 0) {
        p.pts = static_cast<double>(p.index) / av_q2d(d.frameRate);
    } else {
        p.pts = std::numeric_limits<double>::quiet_NaN();
    }
    return true;
}

std::shared_ptr<const void> PictureDecoder::Keep() const {
    if (impl_->next == 0) {
        return nullptr;
    }
    // The clone shares the frame's reference-counted buffers without copying samples, so the
    // current picture's plane pointers stay valid for as long as the returned handle lives.
    AVFrame* copy = av_frame_clone(impl_->frame);
    if (copy == nullptr) {
        impl_->Fail("out of memory");
    }
    return std::shared_ptr<const void>(copy, [](const void* f) {
        AVFrame* frame = static_cast<AVFrame*>(const_cast<void*>(f));
        av_frame_free(&frame);
    });
}

int64_t PictureDecoder::expectedCount() const {
    return impl_->format->streams[impl_->stream]->nb_frames;
}

// Falls back to duration times rate, so 10 s at 25/1 gives 250. The stream's duration is preferred
// to that of the whole file, which other streams may lengthen.
int64_t PictureDecoder::estimatedCount() const {
    const int64_t known = expectedCount();
    if (known > 0) {
        return known;
    }
    const AVStream* st = impl_->format->streams[impl_->stream];
    double seconds = 0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && st->time_base.den > 0) {
        seconds = static_cast<double>(st->duration) * av_q2d(st->time_base);
    } else if (impl_->format->duration != AV_NOPTS_VALUE && impl_->format->duration > 0) {
        seconds = static_cast<double>(impl_->format->duration) / AV_TIME_BASE;
    }
    const double rate =
        impl_->frameRate.num > 0 && impl_->frameRate.den > 0 ? av_q2d(impl_->frameRate) : 0.0;
    const double n = seconds * rate;
    // The bounds keep the rounding within int64_t; an unknown duration or rate makes the product
    // 0, returned as 0 for unknown.
    return n >= 1 && n < 1e12 ? static_cast<int64_t>(std::llround(n)) : 0;
}

Rational PictureDecoder::timeBase() const {
    return Rational{impl_->timeBase.num, impl_->timeBase.den};
}

Rational PictureDecoder::frameRate() const {
    return impl_->frameRate.num > 0 && impl_->frameRate.den > 0
               ? Rational{impl_->frameRate.num, impl_->frameRate.den}
               : Rational{0, 1};
}

// Time spent inside Receive(), so reading the file counts as well as decoding, but the caller's
// work between pictures does not.
double PictureDecoder::decodeSeconds() const {
    return impl_->seconds;
}

}  // namespace tool
