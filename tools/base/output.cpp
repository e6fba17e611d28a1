/*
 * Turns C++ stream output into write(2) calls on a descriptor and gives a regular file its name
 * only when it is finished. OutputStream opens its target through OpenTarget and hands the
 * descriptor to FdBuffer, which keeps the first error until Finish asks for it; Finish then
 * flushes, closes and renames, in that order. TemporaryFile is separate: a named scratch file that
 * lasts as long as its object.
 */
#include "base/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "base/common.h"

namespace tool {

FdBuffer::FdBuffer(int fd) : fd_(fd), buf_(1 << 16) {
    setp(buf_.data(), buf_.data() + buf_.size());
}

bool FdBuffer::Drain() {
    const char* p = pbase();
    // After a first error nothing more is written, and the reset below discards what was buffered,
    // so later output cannot follow a gap.
    while (p < pptr() && error_ == 0) {
        const ssize_t n = ::write(fd_, p, static_cast<size_t>(pptr() - p));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            break;
        }
        // write may take fewer bytes than asked; the loop goes on from the first one not taken.
        p += n;
    }
    setp(buf_.data(), buf_.data() + buf_.size());
    return error_ == 0;
}

FdBuffer::int_type FdBuffer::overflow(int_type c) {
    if (!Drain()) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int FdBuffer::sync() {
    return Drain() ? 0 : -1;
}

namespace {

int OpenTarget(const std::string& path, std::string& target) {
    if (path.empty() || path == "-") {
        std::cout.flush();  // anything written before goes first
        return 1;
    }
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        throw Error("cannot write " + path + ": is a directory");
    }
    target = !exists || S_ISREG(st.st_mode) ? path + ".tmp-tavrel" : path;
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        throw Error("cannot write " + path + ": " + std::strerror(errno));
    }
    return fd;
}

}  // namespace

// Members are built in declaration order, which this relies on: target_ exists before OpenTarget
// fills it, and fd_ is set before buffer_ takes it.
OutputStream::OutputStream(const std::string& path)
    : path_(path == "-" ? "" : path),
      fd_(OpenTarget(path, target_)),
      buffer_(fd_),
      stream_(&buffer_),
      out_(&stream_) {}

OutputStream::~OutputStream() {
    // A run that fails part way has written its earlier frames to standard output, as a stream
    // does; a file it was writing is removed.
    if (fd_ == 1 && !finished_) {
        stream_.flush();
    }
    if (fd_ > 1) {
        ::close(fd_);
        if (!finished_ && target_ != path_) {
            std::remove(target_.c_str());
        }
    }
}

void OutputStream::Finish() {
    // Set first, so that the destructor does not flush or remove anything even when this throws;
    // the failure path below removes the temporary file itself.
    finished_ = true;
    stream_.flush();
    int err = buffer_.error();
    if (fd_ > 1) {
        // close can be the first to report a write error, so it comes before the rename and a
        // failed file never gets the final name.
        if (::close(fd_) != 0 && err == 0) {
            err = errno;
        }
        fd_ = -1;
        if (err == 0 && target_ != path_ && std::rename(target_.c_str(), path_.c_str()) != 0) {
            err = errno;
        }
        if (err != 0) {
            if (target_ != path_) {
                std::remove(target_.c_str());
            }
            throw Error("cannot write " + path_ + ": " + std::strerror(err));
        }
        return;
    }
    if (err == EPIPE) {
        throw BrokenPipe();
    }
    if (err != 0) {
        throw Error("cannot write standard output: " + std::string(std::strerror(err)));
    }
}

TemporaryFile::TemporaryFile() {
    char name[] = "/tmp/tavrel-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
        throw Error("cannot create a temporary file");
    }
    // mkstemp has created the file and filled in the name; it is reopened by that name as a
    // stream.
    close(fd);
    path_ = name;
    file_.open(path_, std::ios::binary | std::ios::trunc);
}

TemporaryFile::~TemporaryFile() {
    file_.close();
    std::remove(path_.c_str());
}

void TemporaryFile::Write(const std::string& data) {
    file_.write(data.data(), static_cast<std::streamsize>(data.size()));
    file_.flush();
    if (!file_) {
        throw Error("cannot write " + path_);
    }
}

void TemporaryFile::Copy(std::istream& in) {
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        file_.write(buf.data(), in.gcount());
    }
    file_.flush();
    if (!file_) {
        throw Error("cannot write " + path_);
    }
}

}  // namespace tool
