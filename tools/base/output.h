// The outputs of a run, one mechanism for all of them.
//
// A command names the files it reads once, at its start:
//
//     DeclareInputs({opt.input, opt.frames}, opt.output);
//
// which refuses (UsageError, status 2) an output that is one of the inputs, by device and inode
// with links resolved, before any work is done; every output created later in the run
// (OutputStream, WriteOutput, OutputFile) is checked against the same inputs again. "-" and ""
// stand for the standard streams and are not compared.
//
// A regular file is written under a temporary name unique to the run, in the output's folder
// (".NAME.tavrel-XXXXXX.EXT"), and renamed over the output once it is complete, so that a reader
// never sees a partial file and two runs writing the same output leave one complete file. The
// temporary file is removed when the run fails, and on SIGINT, SIGTERM and SIGHUP, after which
// the process exits with status 128 + the signal (InstallSignalCleanup, called once by main).
// An output that exists and is not a regular file (a device, a pipe) is written in place.
#ifndef TAVREL_TOOLS_BASE_OUTPUT_H
#define TAVREL_TOOLS_BASE_OUTPUT_H

#include <fstream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace tool {

// Records the inputs of the run (replacing any recorded before) and, unless `output` is empty or
// "-", refuses it now when it is one of them. An input that does not exist is skipped: the
// command's own reading names it.
void DeclareInputs(const std::vector<std::string>& inputs, const std::string& output = "");
// Throws UsageError naming both when `output` is one of the declared inputs.
void CheckNotAnInput(const std::string& output);
// Handlers for SIGINT, SIGTERM and SIGHUP that remove every registered temporary file and exit
// with 128 + the signal.
void InstallSignalCleanup();
// A file the signal handlers remove; Register returns a slot for Unregister (-1 when the table is
// full, in which case the file is only removed by its owner).
int RegisterTemporary(const std::string& path);
void UnregisterTemporary(int slot);

// A temporary name unique to the run beside `path`, created empty (mode 0666 less the umask) and
// registered for removal on a signal; keeps the extension of `path`.
class TemporarySibling {
  public:
    explicit TemporarySibling(const std::string& path);
    // Removes the file unless it was renamed.
    ~TemporarySibling();
    TemporarySibling(const TemporarySibling&) = delete;
    TemporarySibling& operator=(const TemporarySibling&) = delete;
    const std::string& path() const { return temp_; }
    // The descriptor mkstemp opened (the caller may take it; -1 after Release).
    int ReleaseFd();
    // Renames the file to `target`; returns errno, or 0.
    int RenameTo(const std::string& target);

  private:
    std::string temp_;
    int fd_ = -1;
    int slot_ = -1;
    bool renamed_ = false;
};

// A folder under a temporary name unique to the run beside `path` (mode 0700), registered so that
// a signal removes it with the files in it; an output of several files is written into it and
// appears under its name, whole, with RenameTo.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(const std::string& path);
    // Removes the folder and its files unless it was renamed.
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return temp_; }
    // Renames the folder to `target`; returns errno, or 0.
    int RenameTo(const std::string& target);

  private:
    std::string temp_;
    int slot_ = -1;
    bool renamed_ = false;
};

// Where an output really goes: `path` itself, or the file a symbolic link names (so that the
// link stays and its target is replaced).
std::string ResolveOutputPath(const std::string& path);

// Writes to a file descriptor and keeps the error of the first write that failed.
class FdBuffer : public std::streambuf {
  public:
    explicit FdBuffer(int fd);
    int error() const { return error_; }
    // Writes to `fd` from now on (nothing is buffered before the first write).
    void Attach(int fd) { fd_ = fd; }

  protected:
    int_type overflow(int_type c) override;
    int sync() override;

  private:
    bool Drain();
    int fd_;
    int error_ = 0;
    std::vector<char> buf_;
};

// An output written piece by piece, for commands that stream: a file, or standard output for ""
// and "-".
class OutputStream {
  public:
    // Throws Error when the file cannot be created, UsageError when it is an input.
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
    std::string path_;  // "" for standard output
    std::unique_ptr<TemporarySibling> temp_;
    int fd_ = 1;
    FdBuffer buffer_;
    std::ostream stream_;
    std::ostream* out_;
    bool finished_ = false;
};

// A file in the temporary folder removed again with the object (and on a signal).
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
    int slot_ = -1;
};

}  // namespace tool

#endif  // TAVREL_TOOLS_BASE_OUTPUT_H
