// An output file that appears only when complete: written under a temporary name beside the
// destination and renamed over it by Commit(); removed if the writer fails or throws.
#ifndef TAVREL_TOOLS_STREAM_OUTPUTFILE_H
#define TAVREL_TOOLS_STREAM_OUTPUTFILE_H

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/common.h"

namespace tool {

class OutputFile {
  public:
    explicit OutputFile(std::string path) : path_(std::move(path)) {
        struct stat st {};
        if (::stat(path_.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                throw Error("cannot write " + path_ + ": is a directory");
            }
            // The finished file is renamed over the destination, which would replace a device or
            // a pipe by a regular file.
            if (!S_ISREG(st.st_mode)) {
                throw Error("cannot write " + path_ +
                            ": not a regular file (a video is written to a file)");
            }
        }
        // The temporary name keeps the extension, so that a muxer choosing by name sees it.
        const size_t slash = path_.find_last_of('/');
        const size_t dot = path_.find_last_of('.');
        const std::string ext =
            dot != std::string::npos && (slash == std::string::npos || dot > slash)
                ? path_.substr(dot)
                : "";
        temp_ = path_ + ".part-" + std::to_string(getpid()) + ext;
    }
    ~OutputFile() {
        if (!committed_) {
            std::remove(temp_.c_str());
        }
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& temp() const { return temp_; }
    const std::string& path() const { return path_; }
    void Commit() {
        if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
            throw Error("cannot write " + path_ + ": " + std::strerror(errno));
        }
        committed_ = true;
    }

  private:
    std::string path_;
    std::string temp_;
    bool committed_ = false;
};

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_OUTPUTFILE_H
