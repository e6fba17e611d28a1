#include "base/output.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <vector>

#include "base/common.h"

namespace tool {

OutputStream::OutputStream(const std::string& path)
    : name_(path.empty() || path == "-" ? "standard output" : path), out_(&std::cout) {
    if (!path.empty() && path != "-") {
        file_.open(path, std::ios::binary);
        if (!file_) {
            throw Error("cannot write " + path);
        }
        out_ = &file_;
    }
}

void OutputStream::Finish() {
    out_->flush();
    if (!*out_) {
        throw Error("cannot write " + name_);
    }
}

TemporaryFile::TemporaryFile() {
    char name[] = "/tmp/tavrel-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
        throw Error("cannot create a temporary file");
    }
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
