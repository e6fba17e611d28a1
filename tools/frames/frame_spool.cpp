/*
 * Appends the JSON text of each frame to one temporary file and records its offset and size, so
 * that Get can seek to a frame by number and parse it again. RemoveCuva works apart from the
 * spool, on a frame in memory.
 */
#include "frames/frame_spool.h"

#include <sys/types.h>

namespace tool {

FrameSpool::FrameSpool() : file_(std::tmpfile()) {
    if (file_ == nullptr) {
        throw Error("cannot create a temporary file for the frames");
    }
}

FrameSpool::~FrameSpool() {
    std::fclose(file_);
}

uint32_t FrameSpool::Add(const Json& frame) {
    const std::string text = frame.dump();
    // Get moves the file position, so each Add seeks to the end first; C also requires a seek
    // between reading and writing one stream.
    if (spans_.size() >= UINT32_MAX || fseeko(file_, 0, SEEK_END) != 0 ||
        std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        throw Error("cannot write the temporary file of the frames");
    }
    spans_.push_back({end_, text.size()});
    end_ += text.size();
    return static_cast<uint32_t>(spans_.size() - 1);
}

Json FrameSpool::Get(uint32_t id) {
    const Span& s = spans_.at(id);
    text_.resize(s.size);
    if (fseeko(file_, static_cast<off_t>(s.offset), SEEK_SET) != 0 ||
        std::fread(&text_[0], 1, s.size, file_) != s.size) {
        throw Error("cannot read the temporary file of the frames");
    }
    return Json::parse(text_);
}

void RemoveCuva(Json& frame) {
    frame.erase("dynamic");
    frame.erase("comment");
    if (!frame.contains("content")) {
        return;
    }
    const Json& c = frame["content"];
    if (c == "cuva-pq" || c == 0) {
        frame["content"] = "hdr10";
    } else if (c == "cuva-hlg" || c == 1) {
        frame["content"] = "hlg";
    }
}

}  // namespace tool
