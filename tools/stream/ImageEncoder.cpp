/*
 * Encodes single pictures as PNG in memory and sequences of pictures as a video file, both through
 * libavcodec. The two PNG functions share one template; the PQ one then inserts a chunk into the
 * finished bytes to state its colours. The video writer converts R'G'B' to 4:2:0 itself, sends
 * each frame to the encoder and drains the resulting packets into the muxer. Its Finish must
 * follow the last Write, because it flushes the encoder, completes the container and only then
 * commits the temporary file.
 */
#include "stream/ImageEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/common.h"
#include "stream/Container.h"
#include "stream/OutputFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
#include <libavutil/opt.h>
}

namespace tool {
namespace {

// These three holders free their object on every way out of EncodePng, including the throws;
// libav's free functions accept a null pointer.
struct CodecContext {
    AVCodecContext* ctx = nullptr;
    ~CodecContext() { avcodec_free_context(&ctx); }
};
struct FrameHolder {
    AVFrame* frame = av_frame_alloc();
    ~FrameHolder() { av_frame_free(&frame); }
};
struct PacketHolder {
    AVPacket* packet = av_packet_alloc();
    ~PacketHolder() { av_packet_free(&packet); }
};

// Encodes one picture with the PNG encoder: the rows of `rows` (packed, in the frame's layout)
// handed over as they are, or, when it is null, copied into the frame by `fill`.
template <typename Fill>
std::string EncodePng(AVPixelFormat format, int width, int height, AVColorPrimaries primaries,
                      AVColorTransferCharacteristic transfer, const std::string& what,
                      const uint8_t* rows, size_t rowBytes, Fill fill) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (codec == nullptr) {
        throw Error(what + ": no PNG encoder in libavcodec");
    }
    CodecContext c;
    c.ctx = avcodec_alloc_context3(codec);
    FrameHolder f;
    PacketHolder p;
    if (c.ctx == nullptr || f.frame == nullptr || p.packet == nullptr) {
        throw Error(what + ": out of memory");
    }
    c.ctx->width = width;
    c.ctx->height = height;
    c.ctx->pix_fmt = format;
    // The library expects a time base for a video encoder; with a single picture its value does
    // not matter.
    c.ctx->time_base = AVRational{1, 25};
    // Fast deflate: a 4K picture takes a tenth of a second, not a second.
    c.ctx->compression_level = 2;
    int r = avcodec_open2(c.ctx, codec, nullptr);
    if (r < 0) {
        throw Error(what + ": the PNG encoder cannot be opened (" + AvError(r) + ")");
    }
    f.frame->format = format;
    f.frame->width = width;
    f.frame->height = height;
    f.frame->color_primaries = primaries;
    f.frame->color_trc = transfer;
    f.frame->color_range = AVCOL_RANGE_JPEG;
    if (rows != nullptr) {
        // The caller's buffer, which outlives the encoder: wrapped, not copied.
        const size_t size = rowBytes * static_cast<size_t>(height);
        // The free callback does nothing because the caller owns the memory, and the read-only
        // flag keeps the library from writing into it. With a reference-counted buffer the encoder
        // can hold the frame without copying it.
        f.frame->buf[0] = av_buffer_create(
            const_cast<uint8_t*>(rows), size, [](void*, uint8_t*) {}, nullptr,
            AV_BUFFER_FLAG_READONLY);
        if (f.frame->buf[0] == nullptr) {
            throw Error(what + ": out of memory");
        }
        f.frame->data[0] = const_cast<uint8_t*>(rows);
        f.frame->linesize[0] = static_cast<int>(rowBytes);
    } else {
        if (av_frame_get_buffer(f.frame, 0) < 0) {
            throw Error(what + ": out of memory");
        }
        // The line size may exceed the packed row because of alignment, so `fill` has to step by
        // it.
        fill(f.frame->data[0], f.frame->linesize[0]);
    }
    r = avcodec_send_frame(c.ctx, f.frame);
    if (r >= 0) {
        // A null frame tells the encoder that no more input comes, so the loop below ends with
        // AVERROR_EOF rather than a request for more.
        r = avcodec_send_frame(c.ctx, nullptr);
    }
    std::string out;
    while (r >= 0) {
        r = avcodec_receive_packet(c.ctx, p.packet);
        if (r == 0) {
            out.append(reinterpret_cast<const char*>(p.packet->data),
                       static_cast<size_t>(p.packet->size));
            av_packet_unref(p.packet);
        }
    }
    // A failed send skips the loop and is reported here as well. The 33 bytes are the signature
    // (8) and the IHDR chunk (25); requiring them keeps the insertion at offset 33 in
    // EncodePngPq2020 within the string.
    if (r != AVERROR_EOF || out.size() < 33) {
        throw Error(what + ": PNG encoding failed (" + AvError(r) + ")");
    }
    return out;
}

// The CRC that PNG uses: the reflected CRC-32 started from all ones and inverted at the end.
// av_crc does neither of those two steps itself.
uint32_t PngCrc(const uint8_t* data, size_t size) {
    return av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), 0xffffffffu, data, size) ^ 0xffffffffu;
}

void PutBig32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

std::string EncodePngSrgb(const uint8_t* rgb8, int width, int height, const std::string& what) {
    // Rows are packed at three bytes a pixel, so the buffer is wrapped as it is and the empty
    // `fill` is not called.
    return EncodePng(AV_PIX_FMT_RGB24, width, height, AVCOL_PRI_BT709, AVCOL_TRC_IEC61966_2_1, what,
                     rgb8, static_cast<size_t>(width) * 3, [](uint8_t*, int) {});
}

std::string EncodePngPq2020(const uint16_t* rgb16, int width, int height, const std::string& what) {
    // The frame leaves the transfer unspecified; the cICP chunk added below is what says PQ.
    std::string png =
        EncodePng(AV_PIX_FMT_RGB48BE, width, height, AVCOL_PRI_BT2020, AVCOL_TRC_UNSPECIFIED, what,
                  nullptr, 0, [&](uint8_t* dst, int linesize) {
                      const size_t row = static_cast<size_t>(width) * 3;
                      for (int y = 0; y < height; ++y) {
                          uint8_t* d = dst + static_cast<ptrdiff_t>(y) * linesize;
                          const uint16_t* s = rgb16 + static_cast<size_t>(y) * row;
                          for (size_t i = 0; i < row; ++i) {
                              // High byte first, as RGB48BE wants on any host: 0x1234 is stored as
                              // 12, 34.
                              d[2 * i] = static_cast<uint8_t>(s[i] >> 8);
                              d[2 * i + 1] = static_cast<uint8_t>(s[i]);
                          }
                      }
                  });
    // A cICP chunk right after IHDR (signature 8 bytes, IHDR 25): primaries 9 (BT.2020), transfer
    // 16 (PQ), matrix 0 (RGB), full range.
    uint8_t chunk[16] = {0, 0, 0, 4, 'c', 'I', 'C', 'P', 9, 16, 0, 1};
    // The CRC covers the chunk's type and data, 8 bytes from offset 4, but not its length field.
    // It fills the last four bytes, 12 to 15.
    PutBig32(chunk + 12, PngCrc(chunk + 4, 8));
    // The chunk has to stand before the image data, and directly after IHDR is a fixed position
    // that needs no parsing.
    png.insert(33, reinterpret_cast<const char*>(chunk), sizeof chunk);
    return png;
}

// Owns the libav objects of one output. The destructor's body runs before the members are
// destroyed, so the output is closed before `file` goes away. It also copes with a half-built
// state, since each pointer starts out null.
struct VideoWriter::Impl {
    std::string path;
    std::unique_ptr<OutputFile> file;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int width = 0;
    int height = 0;
    bool opened = false;  // the file's header is written

    ~Impl() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format != nullptr) {
            // Still open only when Finish did not get as far as closing it; avio_closep sets the
            // pointer to null.
            if (format->pb != nullptr) {
                avio_closep(&format->pb);
            }
            avformat_free_context(format);
        }
    }

    // Names the path the caller asked for, not the temporary one.
    [[noreturn]] void Fail(const std::string& what) const {
        throw Error("cannot write " + path + ": " + what);
    }

    // Hands the encoder's packets to the muxer.
    void Drain() {
        // Ends when the encoder wants more input (EAGAIN, the usual case after a Write) or has
        // given everything (EOF, after the flush in Finish).
        for (;;) {
            const int r = avcodec_receive_packet(codec, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
                return;
            }
            if (r < 0) {
                Fail("encoding failed (" + AvError(r) + ")");
            }
            // The muxer may have chosen its own time base when the header was written. With an
            // encoder tick of 1/25 and a stream tick of 1/1000, pts 3 becomes 120.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // Takes over the packet's data and leaves the packet blank, so it can be reused
            // without an unref.
            const int w = av_interleaved_write_frame(format, packet);
            if (w < 0) {
                Fail(AvError(w));
            }
        }
    }
};

VideoWriter::VideoWriter(const std::string& path, int width, int height, int tbNum, int tbDen,
                         int rateNum, int rateDen)
    : impl_(new Impl) {
    Impl& d = *impl_;
    d.path = path;
    d.width = width;
    d.height = height;
    d.file = std::make_unique<OutputFile>(path);
    // The container is guessed from the temporary name, so that name has to carry an extension the
    // library knows.
    if (avformat_alloc_output_context2(&d.format, nullptr, nullptr, d.file->temp().c_str()) < 0 ||
        d.format == nullptr) {
        d.Fail("no muxer for this name (.mkv or .mp4)");
    }
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (encoder == nullptr) {
        encoder = avcodec_find_encoder(AV_CODEC_ID_HEVC);
    }
    if (encoder == nullptr) {
        d.Fail("no H.264 or HEVC encoder in libavcodec");
    }
    d.codec = avcodec_alloc_context3(encoder);
    d.frame = av_frame_alloc();
    d.packet = av_packet_alloc();
    d.stream = avformat_new_stream(d.format, nullptr);
    if (d.codec == nullptr || d.frame == nullptr || d.packet == nullptr || d.stream == nullptr) {
        d.Fail("out of memory");
    }
    // 4:2:0 chroma needs even sides, so odd ones are rounded up: 1921 becomes 1922, 1920 stays.
    // Write fills the extra column or row.
    d.codec->width = (width + 1) & ~1;
    d.codec->height = (height + 1) & ~1;
    d.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    d.codec->time_base = AVRational{tbNum, tbDen};
    if (rateNum > 0 && rateDen > 0) {
        d.codec->framerate = AVRational{rateNum, rateDen};
    }
    d.codec->color_primaries = AVCOL_PRI_BT709;
    d.codec->color_trc = AVCOL_TRC_BT709;
    d.codec->colorspace = AVCOL_SPC_BT709;
    d.codec->color_range = AVCOL_RANGE_MPEG;
    // Such containers keep the parameter sets in their header instead of in the packets. The flag
    // must be set before the encoder is opened, which is when it produces them.
    if ((d.format->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        d.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    // A few encoder threads and a short lookahead: each frame the encoder holds costs 12 MB at
    // 4K, and its defaults hold dozens.
    d.codec->thread_count = 2;
    // The results are not looked at: an option the chosen encoder lacks is simply not set, which
    // lets one list serve both x264 and x265.
    av_opt_set(d.codec->priv_data, "preset", "superfast", 0);
    av_opt_set(d.codec->priv_data, "x264-params", "rc-lookahead=0:sync-lookahead=0", 0);
    av_opt_set(d.codec->priv_data, "crf", "18", 0);
    av_opt_set(d.codec->priv_data, "x265-params", "log-level=error:rc-lookahead=8:pools=4", 0);
    int r = avcodec_open2(d.codec, encoder, nullptr);
    if (r < 0) {
        d.Fail(std::string("the ") + encoder->name + " encoder cannot be opened (" + AvError(r) +
               ")");
    }
    // Needs the opened encoder, whose extradata is copied into the stream along with size and
    // format.
    if (avcodec_parameters_from_context(d.stream->codecpar, d.codec) < 0) {
        d.Fail("the encoder's parameters cannot be used");
    }
    // Only a wish: avformat_write_header may replace it, which is why Drain reads the stream's
    // value for each packet.
    d.stream->time_base = d.codec->time_base;
    if (rateNum > 0 && rateDen > 0) {
        d.stream->avg_frame_rate = AVRational{rateNum, rateDen};
    }
    r = avio_open(&d.format->pb, d.file->temp().c_str(), AVIO_FLAG_WRITE);
    if (r < 0) {
        d.Fail(AvError(r));
    }
    r = avformat_write_header(d.format, nullptr);
    if (r < 0) {
        d.Fail(AvError(r));
    }
    d.opened = true;
    d.frame->format = AV_PIX_FMT_YUV420P;
    d.frame->width = d.codec->width;
    d.frame->height = d.codec->height;
    if (av_frame_get_buffer(d.frame, 0) < 0) {
        d.Fail("out of memory");
    }
}

VideoWriter::~VideoWriter() = default;

void VideoWriter::Write(const uint8_t* rgb, int64_t pts) {
    Impl& d = *impl_;
    // The encoder may still hold a reference to the buffers of the previous picture. This gives
    // the frame fresh ones in that case; writing without it would change pictures still waiting to
    // be encoded.
    if (av_frame_make_writable(d.frame) < 0) {
        d.Fail("out of memory");
    }
    const int w = d.codec->width;
    const int h = d.codec->height;
    // Clamps to the last real column and row, so the padding of an odd size repeats the edge: at
    // width 1921, x = 1921 reads column 1920.
    const auto at = [&](int x, int y) {
        return rgb +
               (static_cast<size_t>(std::min(y, d.height - 1)) * static_cast<size_t>(d.width) +
                static_cast<size_t>(std::min(x, d.width - 1))) *
                   3;
    };
    // BT.709 Y'CbCr, limited range: Y' = 16 + 219 E'y, Cb = 128 + 224 (B' - Y') / 1.8556,
    // Cr = 128 + 224 (R' - Y') / 1.5748, chroma of each 2x2 block from its mean R'G'B'.
    for (int y = 0; y < h; ++y) {
        uint8_t* row = d.frame->data[0] + static_cast<ptrdiff_t>(y) * d.frame->linesize[0];
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = at(x, y);
            const double l = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
            // The weights sum to 1, so `l` stays within 0 to 255 and needs no clamp: black gives
            // 16, white 235.
            row[x] = static_cast<uint8_t>(std::lround(16 + l * 219.0 / 255.0));
        }
    }
    for (int y = 0; y < h / 2; ++y) {
        uint8_t* cb = d.frame->data[1] + static_cast<ptrdiff_t>(y) * d.frame->linesize[1];
        uint8_t* cr = d.frame->data[2] + static_cast<ptrdiff_t>(y) * d.frame->linesize[2];
        for (int x = 0; x < w / 2; ++x) {
            double m[3] = {0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                // The bits of `k` walk the block: 0 to 3 give the offsets (0,0), (1,0), (0,1) and
                // (1,1).
                const uint8_t* p = at(2 * x + (k & 1), 2 * y + (k >> 1));
                for (int c = 0; c < 3; ++c) {
                    m[c] += p[c] / 4.0;
                }
            }
            const double l = 0.2126 * m[0] + 0.7152 * m[1] + 0.0722 * m[2];
            // Greys give 128 in both. Pure blue has l = 18.4, so Cb = 128 + 236.6 * 0.8784 /
            // 1.8556 = 240, the upper limit, and Cr is about 118.
            const double b = 128 + (m[2] - l) * 224.0 / 255.0 / 1.8556;
            const double r = 128 + (m[0] - l) * 224.0 / 255.0 / 1.5748;
            cb[x] = static_cast<uint8_t>(std::lround(std::min(std::max(b, 16.0), 240.0)));
            cr[x] = static_cast<uint8_t>(std::lround(std::min(std::max(r, 16.0), 240.0)));
        }
    }
    // Counted in ticks of tbNum/tbDen, the encoder's time base.
    d.frame->pts = pts;
    const int r = avcodec_send_frame(d.codec, d.frame);
    if (r < 0) {
        d.Fail("encoding failed (" + AvError(r) + ")");
    }
    // Emptying the encoder after each frame leaves it ready for the next one; an EAGAIN from the
    // send above would be treated as a failure.
    d.Drain();
}

void VideoWriter::Finish() {
    Impl& d = *impl_;
    // Starts the flush, after which the encoder accepts no more frames, so Write cannot follow.
    const int r = avcodec_send_frame(d.codec, nullptr);
    if (r < 0) {
        d.Fail("encoding failed (" + AvError(r) + ")");
    }
    d.Drain();
    // Writes out packets the muxer still holds for interleaving and completes the file, so it must
    // come after the last Drain and before the close.
    const int t = av_write_trailer(d.format);
    if (t < 0) {
        d.Fail(AvError(t));
    }
    // Buffered bytes may reach the disk only here, so its result is checked before the file gets
    // its final name.
    const int c = avio_closep(&d.format->pb);
    if (c < 0) {
        d.Fail(AvError(c));
    }
    d.file->Commit();
}

}  // namespace tool
