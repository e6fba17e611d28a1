// An output file that appears only when complete, for writers that open the file by name (a
// muxer): written under a temporary name unique to the run beside the destination (keeping its
// extension, so that a muxer choosing by name sees it) and renamed over it by Commit(); removed
// if the writer fails or throws, and on a signal (base/output.h).
#ifndef TAVREL_TOOLS_STREAM_OUTPUTFILE_H
#define TAVREL_TOOLS_STREAM_OUTPUTFILE_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/common.h"
#include "base/output.h"

namespace tool {

class OutputFile {
  public:
    // Throws UsageError when `path` is one of the declared inputs, unless `mayReplaceInput`: a
    // writer that has read its input whole before Commit() may replace it.
    explicit OutputFile(std::string path, bool mayReplaceInput = false) : path_(std::move(path)) {
        if (!mayReplaceInput) {
            CheckNotAnInput(path_);
        }
        target_ = ResolveOutputPath(path_);
        struct stat st {};
        if (::stat(target_.c_str(), &st) == 0) {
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
        temp_ = std::make_unique<TemporarySibling>(target_);
        ::close(temp_->ReleaseFd());
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& temp() const { return temp_->path(); }
    const std::string& path() const { return path_; }
    void Commit() {
        const int err = temp_->RenameTo(target_);
        if (err != 0) {
            throw Error("cannot write " + path_ + ": " + std::strerror(err));
        }
    }

  private:
    std::string path_;
    std::string target_;
    std::unique_ptr<TemporarySibling> temp_;
};

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_OUTPUTFILE_H
