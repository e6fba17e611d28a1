/*
 * Gathers small pieces of output in memory and sends them to a file or standard output, throwing
 * on the first failed write. Both forms of Put end in Write, which picks the destination by
 * `toFile_`. Finish has to be called last: it sends the remainder and commits the temporary file.
 */
#include "stream/FrameWriter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "base/common.h"

namespace tool {

FrameWriter::FrameWriter(const std::string& path) : path_(path) {
    if (path.empty() || path == "-") {
        return;
    }
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    std::string target = path;
    // A rename over a device or pipe would replace it, so those are opened under their own name.
    if (!exists || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        file_ = std::make_unique<OutputFile>(path);
        target = file_->temp();
    }
    out_.open(target, std::ios::binary | std::ios::trunc);
    if (!out_) {
        Fail();
    }
    toFile_ = true;
}

void FrameWriter::Put(const std::string& text) {
    pending_ += text;
    if (pending_.size() >= (1 << 16)) {
        Flush();
    }
}

void FrameWriter::Put(const void* data, size_t bytes) {
    if (bytes < (1 << 16)) {
        pending_.append(static_cast<const char*>(data), bytes);
        if (pending_.size() >= (1 << 16)) {
            Flush();
        }
        return;
    }
    // What is already pending goes out first, or the large block would overtake it.
    Flush();
    Write(static_cast<const char*>(data), bytes);
}

void FrameWriter::Finish() {
    Flush();
    if (toFile_) {
        out_.close();
        // Closing flushes the stream's own buffer, so a full disk may show only here; it must be
        // checked before the commit.
        if (!out_) {
            Fail();
        }
        if (file_) {
            file_->Commit();
        }
    }
}

void FrameWriter::Flush() {
    Write(pending_.data(), pending_.size());
    pending_.clear();
}

void FrameWriter::Write(const char* data, size_t bytes) {
    if (bytes == 0) {
        return;
    }
    if (toFile_) {
        // Cleared so that a stale value is not reported; if it stays 0, the message falls back to
        // EIO.
        errno = 0;
        out_.write(data, static_cast<std::streamsize>(bytes));
        if (!out_) {
            Fail();
        }
    } else {
        errno = 0;
        std::cout.write(data, static_cast<std::streamsize>(bytes));
        std::cout.flush();
        if (!std::cout) {
            // Seen only when SIGPIPE does not end the process first.
            if (errno == EPIPE) {
                throw BrokenPipe();
            }
            throw Error("cannot write standard output: " +
                        std::string(std::strerror(errno != 0 ? errno : EIO)));
        }
    }
}

void FrameWriter::Fail() const {
    throw Error("cannot write " + path_ + ": " + std::strerror(errno != 0 ? errno : EIO));
}

}  // namespace tool
