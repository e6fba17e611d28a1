/*
 * Opens a container through libavformat and hands out the packets of its first HEVC stream, or
 * copies it stream by stream with the HEVC packets edited. Both paths start in OpenInput, which
 * installs the log callback, probes the streams and compares the declared extent with the bytes at
 * hand, so that detected damage becomes an exception and not a shorter clip. The callback reaches
 * the current thread's LogTrap through a thread-local pointer, and the watches through a string
 * under a mutex. The decoder configuration settles how packets are split: by length prefixes when
 * it parses as a configuration record, by start codes otherwise.
 */
#include "stream/Container.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "base/common.h"
#include "stream/AnnexB.h"
#include "stream/ContainerCheck.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mastering_display_metadata.h>
}

namespace tool {

// av_strerror writes a generic text even for a code it does not know, so the caller gets something
// printable either way.
std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

namespace {

// libavformat's own messages would add lines to standard error. They are caught instead: the
// first warning or error while a LogTrap lives is kept, to name the cause of a failure, and a
// demuxer that warns while reading packets (a file that ends early, a damaged cluster) makes the
// read fail rather than end quietly with part of the clip.
thread_local std::string* g_trapped = nullptr;
// An AvErrorWatch's message, from any thread.
std::mutex g_watchMutex;
// Read and changed only under g_watchMutex, like g_watched. The text is cleared when the count
// leaves zero and again when it returns to zero, so a message cannot pass from one group of
// overlapping watches to the next.
int g_watching = 0;  // watches alive
std::string g_watched;

// Levels grow as messages matter less: an error is 16, a warning 24, information 32. A trap
// therefore takes levels up to 24 and a watch only those up to 16; one message can go to both.
void LogCallback(void*, int level, const char* fmt, va_list args) {
    if (level > AV_LOG_WARNING) {
        return;
    }
    // No lock is needed for the trap, since the pointer belongs to the thread that logs. Once its
    // text is filled, later messages leave it alone, as the first one is usually nearest the
    // cause.
    const bool trap = g_trapped != nullptr && g_trapped->empty();
    // Judged by level alone here. Whether a watch is alive is asked later, under the lock that
    // guards the count.
    const bool watch = level <= AV_LOG_ERROR;
    if (!trap && !watch) {
        return;
    }
    // vsnprintf cuts a longer message to 511 characters and still terminates it.
    char line[512];
    std::vsnprintf(line, sizeof(line), fmt, args);
    std::string text = line;
    // Trailing line ends go before inner ones are replaced, or "a\n" would become "a; ". A message
    // of nothing but blanks and line ends becomes empty, which leaves the trap open for the next
    // one.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    // Keeps the text on one line inside an exception: "a\nb" becomes "a; b".
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
        text.replace(at, 1, "; ");
    }
    if (trap) {
        *g_trapped = text;
    }
    if (watch) {
        std::lock_guard<std::mutex> lock(g_watchMutex);
        if (g_watching > 0 && g_watched.empty()) {
            g_watched = text;
        }
    }
}

// Both settings are global to the process. Setting them again changes nothing, so each entry point
// calls this without asking whether another already has.
void Quiet() {
    av_log_set_level(AV_LOG_INFO);
    av_log_set_callback(LogCallback);
}

// Traps nest like a stack: the constructor puts its own text in front and the destructor puts the
// previous one back. They must end in reverse order on the thread that made them, which scoped
// locals ensure. While an inner trap lives, the outer one receives nothing.
class LogTrap {
  public:
    LogTrap() : outer_(g_trapped) { g_trapped = &text_; }
    ~LogTrap() { g_trapped = outer_; }
    LogTrap(const LogTrap&) = delete;
    LogTrap& operator=(const LogTrap&) = delete;
    const std::string& text() const { return text_; }
    // " (libavformat: ...)" when something was caught.
    std::string Detail() const { return text_.empty() ? "" : " (libavformat: " + text_ + ")"; }

  private:
    // The trap that was active before, null for the outermost one.
    std::string* outer_;
    std::string text_;
};

struct FormatCloser {
    // avformat_close_input sets the pointer it is given to null; here that is only the local copy.
    // It leaves a custom I/O context open, which is why MemoryInput frees its own.
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using InputPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

// Bytes in memory read through a custom I/O context.
struct MemoryInput {
    // Borrowed bytes, never freed here. `pos` stays within 0 and `size`, because Read advances by
    // no more than what is left and Seek refuses other targets; the subtraction in Read relies on
    // that.
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    AVIOContext* io = nullptr;
    ~MemoryInput() {
        if (io != nullptr) {
            // The buffer is freed through the context and not through the pointer first allocated,
            // since libavformat may have replaced it with one of another size. avio_context_free
            // does not release it.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
    static int Read(void* opaque, uint8_t* buf, int n) {
        auto* m = static_cast<MemoryInput*>(opaque);
        // A negative request counts as zero. With 10000 bytes, `pos` at 8192 and a request of
        // 4096, this gives 1808 bytes, and the next call reports the end.
        const size_t k = std::min(static_cast<size_t>(std::max(n, 0)), m->size - m->pos);
        // The end must be told as AVERROR_EOF; a read callback is not meant to return 0 for it.
        if (k == 0) {
            return AVERROR_EOF;
        }
        std::memcpy(buf, m->data + m->pos, k);
        m->pos += k;
        return static_cast<int>(k);
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* m = static_cast<MemoryInput*>(opaque);
        const auto size = static_cast<int64_t>(m->size);
        int64_t to = -1;
        // AVSEEK_FORCE is a flag that may be combined with the mode, so it is masked off first.
        // AVSEEK_SIZE asks for the total size and must not move the position.
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE:
                return size;
            case SEEK_SET:
                to = offset;
                break;
            case SEEK_CUR:
                to = static_cast<int64_t>(m->pos) + offset;
                break;
            case SEEK_END:
                to = size + offset;
                break;
            default:
                return -1;
        }
        // A target equal to the size is allowed: the next Read then reports the end.
        if (to < 0 || to > size) {
            return -1;
        }
        m->pos = static_cast<size_t>(to);
        return to;
    }
};

// The returned context keeps pointing into `memory` when one is given, so `memory` must outlive it
// and must not move. The trap covers opening and probing together, and its text is looked at even
// when both calls succeed.
InputPtr OpenInput(const std::string& path, MemoryInput* memory = nullptr) {
    Quiet();
    LogTrap trap;
    AVFormatContext* fmt = nullptr;
    if (memory != nullptr) {
        fmt = avformat_alloc_context();
        auto* buffer = static_cast<uint8_t*>(av_malloc(4096));
        memory->io = buffer == nullptr
                         ? nullptr
                         : avio_alloc_context(buffer, 4096, 0, memory, MemoryInput::Read, nullptr,
                                              MemoryInput::Seek);
        // Ownership differs by what failed. Without an I/O context the buffer still belongs to
        // this function; with one, ~MemoryInput frees both. avformat_free_context accepts null.
        if (fmt == nullptr || memory->io == nullptr) {
            if (memory->io == nullptr) {
                av_free(buffer);
            }
            avformat_free_context(fmt);
            throw Error(path + ": out of memory");
        }
        fmt->pb = memory->io;
        // Marks `pb` as the caller's, so closing the format context does not close it too.
        fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // On failure avformat_open_input frees the context it was given, so there is nothing to
    // release before the throw. InputPtr takes over only after success, and from there each throw
    // closes the input.
    const int rc = avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        throw InputDamaged(path + ": cannot open the container: " +
                           (trap.text().empty() ? AvError(rc) : trap.text()) +
                           " (damaged, truncated or not a video file)");
    }
    InputPtr p(fmt);
    const int info = avformat_find_stream_info(fmt, nullptr);
    if (info < 0) {
        throw InputDamaged(path + ": cannot read the streams of the container (" + AvError(info) +
                           ")" + trap.Detail());
    }
    // What the container declares about its extent, against the file.
    const ContainerFamily family = FamilyOfFormat(fmt->iformat->name);
    // For bytes in memory `path` is only a name, so it must not be opened. This check comes before
    // the look at the trap, so its message, with offsets and sizes, is preferred to libavformat's.
    const std::string problem = memory != nullptr
                                    ? CheckContainerBytes(memory->data, memory->size, family)
                                    : CheckContainerFile(path, family);
    if (!problem.empty()) {
        throw InputDamaged(path + ": " + problem);
    }
    // A warning while the container is opened and probed (an element that runs past its
    // parent, a file that ends early) is a damaged file.
    if (!trap.text().empty()) {
        throw InputDamaged(path + ": damaged or truncated container (libavformat: " + trap.text() +
                           ")");
    }
    return p;
}

// The lowest index wins when there are several HEVC streams. The result is never negative, as
// having none throws.
int FindHevcStream(AVFormatContext* fmt, const std::string& path) {
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters* par = fmt->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->codec_id == AV_CODEC_ID_HEVC) {
            return static_cast<int>(i);
        }
    }
    throw Error(path + ": no HEVC video stream in the " + fmt->iformat->name + " container");
}

// The decoder configuration record: the NAL length size and the parameter set arrays.
bool ReadHvcc(const uint8_t* d, size_t n, ContainerInfo& info) {
    // The fixed part of the record is 23 bytes and starts with version 1. Annex B data starts with
    // a zero byte, so it fails here and the caller can try start codes.
    if (n < 23 || d[0] != 1) {
        return false;
    }
    // The low two bits hold the size less one: 3 there means lengths of 4 bytes.
    info.lengthSize = (d[21] & 3) + 1;
    size_t pos = 23;
    // Each array has a type byte, which is skipped, and a 16-bit count, then the units with a
    // 16-bit length each. `pos` never passes `n`, so `n - pos` cannot wrap. A false return can
    // leave `info` partly filled, with the length size and the units read so far; callers must
    // reset what they use.
    for (int a = 0; a < d[22]; ++a) {
        if (n - pos < 3) {
            return false;
        }
        const size_t count = static_cast<size_t>(d[pos + 1]) << 8 | d[pos + 2];
        pos += 3;
        for (size_t k = 0; k < count; ++k) {
            if (n - pos < 2) {
                return false;
            }
            const size_t len = static_cast<size_t>(d[pos]) << 8 | d[pos + 1];
            pos += 2;
            if (n - pos < len) {
                return false;
            }
            NalUnit u;
            u.nal.assign(d + pos, d + pos + len);
            info.parameterSets.push_back(std::move(u));
            pos += len;
        }
    }
    return true;
}

// Turns libavutil's "unspecified" value into the -1 that ContainerInfo uses for an absent
// description.
int ColourCode(int value, int unspecified) {
    return value == unspecified ? -1 : value;
}

}  // namespace

void QuietAvLog() {
    Quiet();
}

AvErrorWatch::AvErrorWatch() {
    Quiet();
    std::lock_guard<std::mutex> lock(g_watchMutex);
    // Only the first of several overlapping watches clears the text. A second one starting later
    // must not wipe an error already kept for the first.
    if (g_watching++ == 0) {
        g_watched.clear();
    }
}

AvErrorWatch::~AvErrorWatch() {
    std::lock_guard<std::mutex> lock(g_watchMutex);
    if (--g_watching == 0) {
        g_watched.clear();
    }
}

std::string AvErrorWatch::First() const {
    // The text is copied out under the lock, because a decoder thread may be writing it at the
    // same moment.
    std::lock_guard<std::mutex> lock(g_watchMutex);
    return g_watched;
}

bool IsContainerHead(std::vector<uint8_t> head) {
    const size_t got = head.size();
    if (got == 0) {
        return false;
    }
    // Probing functions may read past the given size, so libavformat asks for zeroed padding
    // there. This is why `head` is taken by value, and why buf_size below stays at the count of
    // real bytes.
    head.resize(got + AVPROBE_PADDING_SIZE, 0);
    Quiet();
    AVProbeData pd{};
    pd.filename = "";
    pd.buf = head.data();
    pd.buf_size = static_cast<int>(got);
    int score = 0;
    const AVInputFormat* f = av_probe_input_format3(&pd, 1, &score);
    // The maximum score is 100, so 25 is refused and 26 accepted: a weak guess does not make a
    // container.
    return f != nullptr && score > AVPROBE_SCORE_MAX / 4;
}

// The packet is freed first, by the destructor's body, then the members go in reverse order of
// declaration. Moving `memory` below `fmt` would free the I/O context while the format context
// still refers to it.
struct Demuxer::State {
    MemoryInput memory;  // for a Demuxer over bytes; destroyed after fmt
    InputPtr fmt;
    int stream = -1;
    AVPacket* packet = nullptr;
    int64_t packets = 0;           // of the HEVC stream
    int64_t end = AV_NOPTS_VALUE;  // latest end of any packet, in AV_TIME_BASE units
    int64_t longest = 0;           // longest packet duration, in AV_TIME_BASE units
    // Called for packets of every stream, so times are brought to microseconds before they are
    // compared. With a time base of 1/1000, a packet at 960 lasting 40 gives d = 40000 and e =
    // 1000000. A packet without any timestamp changes nothing.
    void Track(const AVPacket* p, AVRational tb) {
        const int64_t t = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        if (t == AV_NOPTS_VALUE) {
            return;
        }
        const int64_t d = av_rescale_q(p->duration, tb, AV_TIME_BASE_Q);
        const int64_t e = av_rescale_q(t, tb, AV_TIME_BASE_Q) + d;
        // A maximum is kept because packets come in decode order and from several streams; the
        // last one read need not end last.
        end = end == AV_NOPTS_VALUE ? e : std::max(end, e);
        longest = std::max(longest, d);
    }
    // What a read that ended declares it missed: the pictures the sample tables count, or the
    // duration a Matroska file gives.
    std::string Missing() const {
        const AVFormatContext* f = fmt.get();
        const AVStream* st = f->streams[stream];
        // nb_frames is 0 when the container gives no count, and then nothing can be compared. With
        // 100 listed and 97 read, the clip is reported as truncated.
        if (st->nb_frames > 0 && packets < st->nb_frames) {
            return "truncated: the container lists " + std::to_string(st->nb_frames) +
                   " pictures, " + std::to_string(packets) + " could be read";
        }
        // Times are in microseconds, and the slack is two of the longest packets plus 1 ms. With
        // packets ending at 9900000 and a longest one of 40000, the limit is 9981000: a declared
        // 9980000 passes, 10000000 is reported.
        if (FamilyOfFormat(f->iformat->name) == ContainerFamily::kMatroska &&
            f->duration != AV_NOPTS_VALUE && f->duration > 0 && end != AV_NOPTS_VALUE) {
            // The muxer writes the end of the last block, from time 0.
            if (end + 2 * longest + 1000 < f->duration) {
                return "truncated: the container's duration is " +
                       FormatNumber("%.3f", f->duration / 1e6) + " s, its packets end at " +
                       FormatNumber("%.3f", end / 1e6) + " s";
            }
        }
        return "";
    }
    ~State() { av_packet_free(&packet); }
};

Demuxer::Demuxer(const std::string& path) : Demuxer(path, nullptr, 0) {}

Demuxer::Demuxer(const std::string& path, const uint8_t* data, size_t bytes)
    : state_(new State), path_(path) {
    const std::string& name = path;
    // Null data selects the file at `path`; otherwise `path` only names the bytes in messages. The
    // MemoryInput sits in the heap-allocated State, so the address handed to libavformat stays
    // valid for the Demuxer's life.
    if (data != nullptr) {
        state_->memory.data = data;
        state_->memory.size = bytes;
        state_->fmt = OpenInput(name, &state_->memory);
    } else {
        state_->fmt = OpenInput(name);
    }
    AVFormatContext* fmt = state_->fmt.get();
    state_->stream = FindHevcStream(fmt, path);
    state_->packet = av_packet_alloc();
    if (state_->packet == nullptr) {
        throw Error(path + ": out of memory");
    }
    const AVStream* st = fmt->streams[state_->stream];
    const AVCodecParameters* par = st->codecpar;
    info_.format = fmt->iformat->name;
    if (par->extradata != nullptr && par->extradata_size > 0) {
        const uint8_t* d = par->extradata;
        const size_t n = static_cast<size_t>(par->extradata_size);
        // The record form is tried first. If it fails, units and length size it may have left are
        // cleared before the same bytes are read as Annex B. The length size then stays 0, which
        // makes Split look for start codes.
        if (!ReadHvcc(d, n, info_)) {
            info_.parameterSets.clear();
            info_.lengthSize = 0;
            std::vector<uint8_t> trailing;
            if (!SplitAnnexB(d, n, info_.parameterSets, &trailing)) {
                info_.parameterSets.clear();
            }
        }
    }
    info_.primaries = ColourCode(par->color_primaries, AVCOL_PRI_UNSPECIFIED);
    info_.transfer = ColourCode(par->color_trc, AVCOL_TRC_UNSPECIFIED);
    info_.matrix = ColourCode(par->color_space, AVCOL_SPC_UNSPECIFIED);
    size_t size = 0;
    if (const uint8_t* sd =
            av_stream_get_side_data(st, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size)) {
        const auto* m = reinterpret_cast<const AVMasteringDisplayMetadata*>(sd);
        // The size is tested before any field is read. Luminance and primaries have separate
        // flags, so one may be taken without the other.
        if (size >= sizeof(*m) && m->has_luminance) {
            info_.staticInfo.mastering = true;
            // Adding 0.5 before the cast rounds to the nearest integer. The maximum is kept in
            // whole units and the minimum in units of 0.0001, so 0.005 becomes 50.
            info_.staticInfo.maxMasteringLum =
                static_cast<uint32_t>(av_q2d(m->max_luminance) + 0.5);
            info_.staticInfo.minMasteringLum =
                static_cast<uint32_t>(av_q2d(m->min_luminance) * 10000 + 0.5);
        }
        if (size >= sizeof(*m) && m->has_primaries) {
            // Chromaticities in the messages' units of 0.00002, limited to their 16 bits.
            auto units = [](AVRational q) {
                // 0.3127 becomes 15635. The limits are applied before the cast, since converting a
                // double outside the target's range is undefined.
                const double v = av_q2d(q) * 50000.0 + 0.5;
                return static_cast<uint16_t>(v > 0 ? (v < 65535 ? v : 65535) : 0);
            };
            // libavutil keeps the primaries as red, green, blue, and that order is passed on
            // unchanged.
            for (int c = 0; c < 3; ++c) {
                info_.staticInfo.primary[c][0] = units(m->display_primaries[c][0]);
                info_.staticInfo.primary[c][1] = units(m->display_primaries[c][1]);
            }
            info_.staticInfo.whitePoint[0] = units(m->white_point[0]);
            info_.staticInfo.whitePoint[1] = units(m->white_point[1]);
            info_.staticInfo.primaries = true;
        }
    }
    if (const uint8_t* sd = av_stream_get_side_data(st, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size)) {
        const auto* c = reinterpret_cast<const AVContentLightMetadata*>(sd);
        if (size >= sizeof(*c)) {
            info_.staticInfo.contentLight = true;
            info_.staticInfo.maxCll = static_cast<uint16_t>(c->MaxCLL);
            info_.staticInfo.maxFall = static_cast<uint16_t>(c->MaxFALL);
        }
    }
    info_.frames = st->nb_frames;
    info_.fullRange = par->color_range == AVCOL_RANGE_JPEG   ? 1
                      : par->color_range == AVCOL_RANGE_MPEG ? 0
                                                             : -1;
    // An unknown rate has a zero in it; the defaults 0 and 1 then stay, so the denominator is
    // never zero.
    if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) {
        info_.frameRateNum = st->avg_frame_rate.num;
        info_.frameRateDen = st->avg_frame_rate.den;
    }
    // The stream's own duration comes first, counted in its time base: 90000 at 1/90000 is 1 s.
    // The container's is the fallback, in microseconds. With neither, the value stays -1.
    if (st->duration > 0 && st->duration != AV_NOPTS_VALUE) {
        info_.durationSeconds = static_cast<double>(st->duration) * av_q2d(st->time_base);
    } else if (fmt->duration > 0 && fmt->duration != AV_NOPTS_VALUE) {
        info_.durationSeconds = static_cast<double>(fmt->duration) / AV_TIME_BASE;
    }
    // The unit of the `pts` that Next gives out.
    info_.timeBaseNum = st->time_base.num;
    info_.timeBaseDen = st->time_base.den;
}

// Defined here because deleting the State needs its complete type, which the header only declares.
Demuxer::~Demuxer() = default;

// Reads until a packet of the HEVC stream comes. Packets of other streams are not handed out, but
// they still pass through Track.
bool Demuxer::Next(ContainerPacket& packet) {
    AVPacket* p = state_->packet;
    for (;;) {
        LogTrap trap;
        const int rc = av_read_frame(state_->fmt.get(), p);
        // Tested before the return code, so a warning turns even a delivered packet or a normal
        // end into a failure. The trap is new for each read and holds only that read's message.
        if (!trap.text().empty()) {
            av_packet_unref(p);
            throw InputDamaged(
                path_ + ": damaged or truncated container (libavformat: " + trap.text() + ")");
        }
        // The end is accepted only once Missing finds that the count and duration read match what
        // was declared.
        if (rc == AVERROR_EOF) {
            const std::string missing = state_->Missing();
            if (!missing.empty()) {
                throw InputDamaged(path_ + ": " + missing);
            }
            return false;
        }
        if (rc < 0) {
            throw Error(path_ + ": cannot read the container (" + AvError(rc) + ")");
        }
        if ((p->flags & AV_PKT_FLAG_CORRUPT) != 0) {
            av_packet_unref(p);
            throw InputDamaged(path_ + ": damaged packet in the container");
        }
        // Must come before the stream filter and before the packet is released: the declared
        // duration covers the other streams too.
        state_->Track(p, state_->fmt->streams[p->stream_index]->time_base);
        if (p->stream_index != state_->stream) {
            av_packet_unref(p);
            continue;
        }
        ++state_->packets;
        // The bytes are copied, so the caller's packet stays valid after the shared AVPacket is
        // released for the next read.
        packet.data.assign(p->data, p->data + p->size);
        // The decode time stands in for a missing presentation time. With neither, hasPts is false
        // and `pts` holds AV_NOPTS_VALUE, which must not be used as a time.
        packet.hasPts = p->pts != AV_NOPTS_VALUE || p->dts != AV_NOPTS_VALUE;
        packet.pts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        av_packet_unref(p);
        return true;
    }
}

bool Demuxer::Split(const ContainerPacket& packet, AccessUnit& units) const {
    // The length size is fixed in the constructor, so all packets of one Demuxer are split in the
    // same way.
    if (info_.lengthSize > 0) {
        return SplitLengthPrefixed(packet.data.data(), packet.data.size(), info_.lengthSize, units);
    }
    return SplitAnnexB(packet.data.data(), packet.data.size(), units, nullptr);
}

// `output` is the path written, while `outputName` picks the muxer and appears in messages, so the
// two may differ. A throw after the output is opened leaves what was written so far in place;
// removing it is up to the caller.
void RemuxContainer(const std::string& input, const std::string& output,
                    const std::string& outputName,
                    const std::function<void(AccessUnit& units)>& edit) {
    InputPtr in = OpenInput(input);
    const int hevc = FindHevcStream(in.get(), input);
    // The muxer the output's name asks for; WebM's admits no HEVC, so a .webm name is written
    // by the Matroska muxer.
    const ContainerFamily inFamily = FamilyOfFormat(in->iformat->name);
    // Without a dot find_last_of gives npos, which the minimum turns into the name's length: the
    // extension is empty and Matroska is chosen. "clip.MP4" gives ".mp4" after the loop.
    std::string ext = outputName.substr(std::min(outputName.size(), outputName.find_last_of('.')));
    for (char& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const char* muxer = ext == ".mp4" ? "mp4" : ext == ".mov" ? "mov" : "matroska";
    const AVOutputFormat* ofmt = av_guess_format(muxer, nullptr, nullptr);
    const bool mov = std::strcmp(muxer, "matroska") != 0;
    if (ofmt == nullptr) {
        throw Error(outputName + ": no " + muxer + " muxer in this libavformat");
    }
    ContainerInfo info;
    const AVCodecParameters* hpar = in->streams[hevc]->codecpar;
    // ReadHvcc may set the length size and then fail on the arrays, so it is put back to 0.
    // Packets are then taken as Annex B.
    if (hpar->extradata == nullptr ||
        !ReadHvcc(hpar->extradata, static_cast<size_t>(hpar->extradata_size), info)) {
        info.lengthSize = 0;
    }

    AVFormatContext* out = nullptr;
    int rc = avformat_alloc_output_context2(&out, ofmt, nullptr, output.c_str());
    if (rc < 0 || out == nullptr) {
        throw Error(outputName + ": cannot create the container (" + AvError(rc) + ")");
    }
    // Runs on each way out, thrown or not. The file must be closed before the context that holds
    // its handle is freed.
    struct OutCloser {
        AVFormatContext* f;
        bool opened = false;
        ~OutCloser() {
            if (opened) {
                avio_closep(&f->pb);
            }
            avformat_free_context(f);
        }
    } closer{out};
    // Output streams are made in the input's order, one for one, so a packet's stream index is
    // valid on both sides without a map.
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* os = avformat_new_stream(out, nullptr);
        if (os == nullptr || avcodec_parameters_copy(os->codecpar, in->streams[i]->codecpar) < 0) {
            throw Error(outputName + ": cannot copy stream " + std::to_string(i));
        }
        // Only a proposal: the muxer may choose another time base when it writes the header, hence
        // the rescaling of each packet below.
        os->time_base = in->streams[i]->time_base;
        os->disposition = in->streams[i]->disposition;
        av_dict_copy(&os->metadata, in->streams[i]->metadata, 0);
        for (int k = 0; k < in->streams[i]->nb_side_data; ++k) {
            const AVPacketSideData& sd = in->streams[i]->side_data[k];
            uint8_t* copy = av_stream_new_side_data(os, sd.type, sd.size);
            if (copy != nullptr) {
                std::memcpy(copy, sd.data, sd.size);
            }
        }
        // A tag is kept only from MP4 to MP4 (hvc1 or hev1 as the input has it).
        if (!mov || inFamily != ContainerFamily::kMp4) {
            // Zero lets the muxer choose a tag of its own; one from another kind of container
            // might be refused.
            os->codecpar->codec_tag = 0;
        }
    }
    av_dict_copy(&out->metadata, in->metadata, 0);
    rc = avio_open(&out->pb, output.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        throw Error(outputName + ": cannot write (" + AvError(rc) + ")");
    }
    // Set only after avio_open succeeded, so that the closer does not close a file that was never
    // opened.
    closer.opened = true;
    rc = avformat_write_header(out, nullptr);
    if (rc < 0) {
        throw Error(outputName + ": cannot write the container header (" + AvError(rc) + ")");
    }
    AVPacket* p = av_packet_alloc();
    struct PacketFree {
        AVPacket* p;
        ~PacketFree() { av_packet_free(&p); }
    } freer{p};
    AccessUnit units;
    for (;;) {
        // Lives for the whole iteration, so warnings from the muxer land in it as well, but the
        // text is tested only right after the read.
        LogTrap trap;
        rc = av_read_frame(in.get(), p);
        if (!trap.text().empty()) {
            throw InputDamaged(
                input + ": damaged or truncated container (libavformat: " + trap.text() + ")");
        }
        if (rc == AVERROR_EOF) {
            break;
        }
        if (rc < 0) {
            throw Error(input + ": cannot read the container (" + AvError(rc) + ")");
        }
        const int s = p->stream_index;
        if (s == hevc) {
            const bool ok =
                info.lengthSize > 0
                    ? SplitLengthPrefixed(p->data, static_cast<size_t>(p->size), info.lengthSize,
                                          units)
                    : SplitAnnexB(p->data, static_cast<size_t>(p->size), units, nullptr);
            if (!ok) {
                throw Error(input + ": damaged HEVC packet (NAL unit sizes do not fit)");
            }
            edit(units);
            if (units.empty()) {
                // CheckClip refuses such a clip before anything is written; a muxer would drop
                // the packet.
                throw Error(input + ": an HEVC packet holds only CUVA metadata and no picture");
            }
            std::vector<uint8_t> data;
            // The units are joined with the length size they came with, since the copied decoder
            // configuration still declares that size.
            if (info.lengthSize > 0) {
                data = JoinLengthPrefixed(units, info.lengthSize);
            } else {
                AppendAnnexB(units, data);
            }
            // The edit can change the size, so the result gets a packet of its own. Its properties
            // (times, flags, stream index) are copied before the old packet is released, and it is
            // then moved into the emptied `p`, so the code below treats edited and untouched
            // packets alike.
            AVPacket* np = av_packet_alloc();
            if (np == nullptr || av_new_packet(np, static_cast<int>(data.size())) < 0) {
                av_packet_free(&np);
                throw Error(outputName + ": out of memory");
            }
            if (!data.empty()) {
                std::memcpy(np->data, data.data(), data.size());
            }
            av_packet_copy_props(np, p);
            av_packet_unref(p);
            av_packet_move_ref(p, np);
            av_packet_free(&np);
        }
        // A time of 40 at 1/1000 becomes 3600 at 1/90000.
        av_packet_rescale_ts(p, in->streams[s]->time_base, out->streams[s]->time_base);
        // The byte position in the input means nothing in the output; -1 marks it unknown.
        p->pos = -1;
        // Takes over the packet's reference and leaves `p` blank, so no unref is needed. Packets
        // may be held back to interleave the streams by decode time.
        rc = av_interleaved_write_frame(out, p);
        if (rc < 0) {
            throw Error(outputName + ": cannot write a packet (" + AvError(rc) + ")");
        }
    }
    // Writes out packets still held for interleaving and whatever the format stores at its end, so
    // it has to run before the closer closes the file.
    rc = av_write_trailer(out);
    if (rc < 0) {
        throw Error(outputName + ": cannot finish the container (" + AvError(rc) + ")");
    }
}

}  // namespace tool
