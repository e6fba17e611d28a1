// An output written as a stream is produced (frames as JSON Lines, raw pictures): to standard
// output ("" or "-") in pieces; to a regular file (or a new one) under a temporary name that
// Finish() renames, so that only a complete file appears; to anything else (a device, a pipe) in
// place. Without Finish() a temporary file is removed.
#ifndef TAVREL_TOOLS_STREAM_FRAMEWRITER_H
#define TAVREL_TOOLS_STREAM_FRAMEWRITER_H

#include <cstddef>
#include <fstream>
#include <memory>
#include <string>

#include "stream/OutputFile.h"

namespace tool {

class FrameWriter {
  public:
    // Throws Error naming the path when it cannot be created.
    explicit FrameWriter(const std::string& path);
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Appends; text is gathered into pieces of 64 KiB, large blocks go out directly.
    void Put(const std::string& text);
    void Put(const void* data, size_t bytes);
    // Writes what is left and gives a file its name. Throws Error naming the output when a write
    // failed, BrokenPipe when the reader of standard output went away.
    void Finish();

  private:
    void Flush();
    void Write(const char* data, size_t bytes);
    [[noreturn]] void Fail() const;

    std::string path_;
    std::unique_ptr<OutputFile> file_;
    std::ofstream out_;
    bool toFile_ = false;
    std::string pending_;
};

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_FRAMEWRITER_H
