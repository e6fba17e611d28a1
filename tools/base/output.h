// An output written piece by piece: a file, or standard output for "" and "-".
#ifndef TAVREL_TOOLS_BASE_OUTPUT_H
#define TAVREL_TOOLS_BASE_OUTPUT_H

#include <fstream>
#include <ostream>
#include <string>

namespace tool {

class OutputStream {
  public:
    // Throws Error when the file cannot be created.
    explicit OutputStream(const std::string& path);
    std::ostream& out() { return *out_; }
    // Flushes; throws Error naming the output when anything failed to be written.
    void Finish();

  private:
    std::string name_;
    std::ofstream file_;
    std::ostream* out_;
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
