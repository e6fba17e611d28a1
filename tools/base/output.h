// An output written piece by piece, for commands that stream: a file, or standard output for ""
// and "-". As with WriteOutput, a regular file appears under its name only once it is complete.
#ifndef TAVREL_TOOLS_BASE_OUTPUT_H
#define TAVREL_TOOLS_BASE_OUTPUT_H

#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace tool {

// Writes to a file descriptor and keeps the error of the first write that failed.
class FdBuffer : public std::streambuf {
  public:
    explicit FdBuffer(int fd);
    int error() const { return error_; }

  protected:
    int_type overflow(int_type c) override;
    int sync() override;

  private:
    bool Drain();
    int fd_;
    int error_ = 0;
    std::vector<char> buf_;
};

class OutputStream {
  public:
    // Throws Error when the file cannot be created.
    explicit OutputStream(const std::string& path);
    // Removes an unfinished file.
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
    std::ostream& out() { return *out_; }
    // Flushes and gives the file its name; throws Error naming the output when anything failed
    // to be written, BrokenPipe when the reader of standard output went away.
    void Finish();

  private:
    std::string path_;    // "" for standard output
    std::string target_;  // the file written: path_ or a temporary name beside it
    int fd_ = 1;
    FdBuffer buffer_;
    std::ostream stream_;
    std::ostream* out_;
    bool finished_ = false;
};

// A file in /tmp removed again with the object.
class TemporaryFile {
  public:
    TemporaryFile();
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    // Appends, and flushes so that another program can read what was written.
    void Write(const std::string& data);
    // Appends everything `in` holds, in pieces.
    void Copy(std::istream& in);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::ofstream file_;
};

}  // namespace tool

#endif  // TAVREL_TOOLS_BASE_OUTPUT_H
