/*
 * Writes output so that a regular file shows up under its name only when complete, and removes
 * temporaries when a run ends early. OutputStream sends such a file through FdBuffer into a hidden
 * sibling, which Finish renames onto the target; standard output, pipes and devices are written
 * directly. Temporaries are entered in the fixed table g_paths and g_state, which the signal
 * handler walks once InstallSignalCleanup has run. DeclareInputs has to come before outputs are
 * opened, as CheckNotAnInput compares against the list it fills.
 */
#include "base/output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "base/common.h"

namespace tool {

namespace {

// The temporary files and folders a signal handler removes. A slot is free (0), being filled (1)
// or holds a path (2); the handler reads only slots in state 2, with nothing but atomics and
// system calls.
constexpr int kSlots = 32;
char g_paths[kSlots][PATH_MAX];
std::atomic<int> g_state[kSlots];

// A folder's entries, then the folder, with system calls only (no opendir, which allocates):
// the temporary folders hold only the files their writer put there. Other threads go on while a
// signal handler runs and may add a file after a pass, so the passes repeat until the folder is
// gone (a bounded number of times).
void RemoveFolder(const char* path) {
    for (int pass = 0; pass < 64; ++pass) {
        const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        alignas(8) static char buf[8192];
        for (;;) {
            const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            for (long at = 0; at < n;) {
                // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
                unsigned short reclen;
                std::memcpy(&reclen, buf + at + 16, sizeof reclen);
                const char* name = buf + at + 19;
                if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))) {
                    ::unlinkat(fd, name, 0);
                }
                at += reclen;
            }
        }
        ::close(fd);
        // rmdir fails while an entry remains, one added after the listing for instance, and then
        // the next pass lists the folder afresh; ENOENT means it is already gone.
        if (::rmdir(path) == 0 || errno == ENOENT) {
            return;
        }
    }
}

// unlink on a directory gives EISDIR on Linux, which tells folders from files without a kind kept
// in the slot. _exit leaves without destructors or stdio flushing, neither of which belongs in a
// signal handler; SIGINT (2) gives status 130.
void OnSignal(int sig) {
    for (int i = 0; i < kSlots; ++i) {
        if (g_state[i].load() == 2 && ::unlink(g_paths[i]) != 0 && errno == EISDIR) {
            RemoveFolder(g_paths[i]);
        }
    }
    _exit(128 + sig);
}

// Blocks the cleanup signals in this thread while a temporary file is created and registered,
// or renamed and unregistered, so that none is left between the two steps.
class SignalBlock {
  public:
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    // The saved mask is put back rather than the three signals unblocked, so a block inside
    // another leaves the outer one in force. A signal held back meanwhile is delivered here.
    ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

  private:
    sigset_t old_;
};

// Device and inode identify a file whatever path leads to it, so a hard link or another spelling
// of an input is recognised.
struct FileId {
    dev_t dev;
    ino_t ino;
    std::string name;
};
std::vector<FileId> g_inputs;

// umask(2) tells the old mask only by setting a new one, so it is set to 0 and put back at once,
// and the result is kept for later calls. A umask of 022 gives 0644.
mode_t FileMode() {
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

}  // namespace

void InstallSignalCleanup() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    // The three signals are held back in this thread while the handler runs, so a second one does
    // not start the cleanup again inside the first.
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGHUP);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(sig, &sa, nullptr);
    }
}

// Returns the slot, or -1 when the path is too long or the table is full. The temporary is then
// still removed by its owner's destructor, only not on a signal, and UnregisterTemporary ignores
// the -1.
int RegisterTemporary(const std::string& path) {
    if (path.size() >= PATH_MAX) {
        return -1;
    }
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        // The exchange from 0 to 1 claims the slot against other threads; 2 is stored only after
        // the path is copied, so the handler never reads half a path.
        if (g_state[i].compare_exchange_strong(expected, 1)) {
            std::memcpy(g_paths[i], path.c_str(), path.size() + 1);
            g_state[i].store(2);
            return i;
        }
    }
    return -1;
}

void UnregisterTemporary(int slot) {
    if (slot >= 0 && slot < kSlots) {
        g_state[slot].store(0);
    }
}

void DeclareInputs(const std::vector<std::string>& inputs, const std::string& output) {
    g_inputs.clear();
    for (const std::string& in : inputs) {
        struct stat st {};
        // Character devices are left out, so /dev/null or a terminal may be both input and output.
        // An input that cannot be looked at is skipped without an error.
        if (in.empty() || in == "-" || ::stat(in.c_str(), &st) != 0 || S_ISCHR(st.st_mode)) {
            continue;
        }
        g_inputs.push_back({st.st_dev, st.st_ino, in});
    }
    if (!output.empty() && output != "-") {
        CheckNotAnInput(output);
    }
}

void CheckNotAnInput(const std::string& output) {
    struct stat st {};
    if (output.empty() || output == "-" || ::stat(output.c_str(), &st) != 0) {
        return;
    }
    for (const FileId& in : g_inputs) {
        if (in.dev == st.st_dev && in.ino == st.st_ino) {
            throw UsageError("cannot write " + output + ": it is the input " + in.name +
                             " (give another output file)");
        }
    }
}

// An existing link is followed so that the later rename replaces the file it leads to and the link
// stays.
std::string ResolveOutputPath(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return path;
    }
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        return path;  // a link to nothing yet: replaced by the file
    }
    std::string target = real;
    std::free(real);
    return target;
}

// The temporary sits beside the target because rename does not work across file systems.
// "/a/clip.mp4" becomes "/a/.clip.tavrel-XXXXXX.mp4"; a name such as ".conf" counts as having no
// extension.
TemporarySibling::TemporarySibling(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    std::string ext = dot != std::string::npos && dot > 0 ? base.substr(dot) : "";
    std::string stem = base.substr(0, base.size() - ext.size());
    // A name within NAME_MAX: "." + stem + ".tavrel-XXXXXX" + ext.
    if (ext.size() > 32) {
        stem = base;
        ext.clear();
    }
    // With ".mp4" the stem may have 255 - 1 - 14 - 4 = 236 bytes and is cut beyond that.
    const size_t room = 255 - 1 - 14 - ext.size();
    if (stem.size() > room) {
        stem.resize(room);
    }
    std::string name = dir + "." + stem + ".tavrel-XXXXXX" + ext;
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    {
        SignalBlock block;
        fd_ = ::mkstemps(buf.data(), static_cast<int>(ext.size()));
        if (fd_ < 0) {
            throw Error("cannot write " + path + ": " + std::strerror(errno));
        }
        temp_ = buf.data();
        slot_ = RegisterTemporary(temp_);
    }
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
    ::fchmod(fd_, FileMode());
}

TemporarySibling::~TemporarySibling() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!renamed_) {
        SignalBlock block;
        ::unlink(temp_.c_str());
        UnregisterTemporary(slot_);
    }
}

TemporaryFolder::TemporaryFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.size() > 255 - 1 - 14) {
        base.resize(255 - 1 - 14);
    }
    std::string name = dir + "." + base + ".tavrel-XXXXXX";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    SignalBlock block;
    if (::mkdtemp(buf.data()) == nullptr) {
        throw Error("cannot write " + path + ": " + std::strerror(errno));
    }
    temp_ = buf.data();
    slot_ = RegisterTemporary(temp_);
}

TemporaryFolder::~TemporaryFolder() {
    if (!renamed_) {
        SignalBlock block;
        RemoveFolder(temp_.c_str());
        UnregisterTemporary(slot_);
    }
}

// A folder can take the place of nothing or of an empty folder; otherwise rename fails, and its
// errno is returned while the temporary stays owned and is removed by the destructor.
int TemporaryFolder::RenameTo(const std::string& target) {
    SignalBlock block;
    if (std::rename(temp_.c_str(), target.c_str()) != 0) {
        return errno;
    }
    renamed_ = true;
    UnregisterTemporary(slot_);
    return 0;
}

// The caller now has to close the descriptor; -1 keeps the destructor from closing it a second
// time.
int TemporarySibling::ReleaseFd() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

int TemporarySibling::RenameTo(const std::string& target) {
    SignalBlock block;
    if (std::rename(temp_.c_str(), target.c_str()) != 0) {
        return errno;
    }
    renamed_ = true;
    UnregisterTemporary(slot_);
    return 0;
}

FdBuffer::FdBuffer(int fd) : fd_(fd), buf_(1 << 16) {
    setp(buf_.data(), buf_.data() + buf_.size());
}

// Writes all pending bytes, going on after a short write. The first error stays in error_, and
// later calls then write nothing; the buffer is emptied even so, which drops its bytes, and
// OutputStream::Finish reports the error.
bool FdBuffer::Drain() {
    const char* p = pbase();
    while (p < pptr() && error_ == 0) {
        const ssize_t n = ::write(fd_, p, static_cast<size_t>(pptr() - p));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            break;
        }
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

OutputStream::OutputStream(const std::string& path)
    : path_(path == "-" ? "" : path), buffer_(1), stream_(&buffer_), out_(&stream_) {
    if (path_.empty()) {
        std::cout.flush();  // anything written before goes first
        return;
    }
    CheckNotAnInput(path_);
    struct stat st {};
    const std::string target = ResolveOutputPath(path_);
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        throw Error("cannot write " + path_ + ": is a directory");
    }
    // An existing pipe or device is opened in place, since a rename would put a regular file where
    // it stood.
    if (!exists || S_ISREG(st.st_mode)) {
        temp_ = std::make_unique<TemporarySibling>(target);
        fd_ = temp_->ReleaseFd();
    } else {
        fd_ = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) {
            throw Error("cannot write " + path_ + ": " + std::strerror(errno));
        }
    }
    buffer_.Attach(fd_);
}

OutputStream::~OutputStream() {
    // A run that fails part way has written its earlier frames to standard output, as a stream
    // does; a file it was writing is removed (by temp_).
    if (fd_ == 1 && !finished_) {
        stream_.flush();
    }
    if (fd_ > 1) {
        ::close(fd_);
    }
}

// The write error comes first, then close, which may be the first to report a failed write, then
// the rename, so a file with a known error never reaches its name. The destructor reports none of
// these, so a writer has to end with this call.
void OutputStream::Finish() {
    finished_ = true;
    stream_.flush();
    int err = buffer_.error();
    if (fd_ > 1) {
        if (::close(fd_) != 0 && err == 0) {
            err = errno;
        }
        fd_ = -1;
        if (err == 0 && temp_) {
            err = temp_->RenameTo(ResolveOutputPath(path_));
        }
        if (err != 0) {
            temp_.reset();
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
    const char* dir = std::getenv("TMPDIR");
    std::string name =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tavrel-XXXXXX";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    {
        SignalBlock block;
        const int fd = ::mkstemp(buf.data());
        if (fd < 0) {
            throw Error("cannot create a temporary file: " + std::string(std::strerror(errno)));
        }
        ::close(fd);
        path_ = buf.data();
        slot_ = RegisterTemporary(path_);
    }
    file_.open(path_, std::ios::binary | std::ios::trunc);
}

TemporaryFile::~TemporaryFile() {
    file_.close();
    SignalBlock block;
    std::remove(path_.c_str());
    UnregisterTemporary(slot_);
}

void TemporaryFile::Write(const std::string& data) {
    file_.write(data.data(), static_cast<std::streamsize>(data.size()));
    // The flush brings a failed write to light in this call and lets a reader of the path see the
    // data at once.
    file_.flush();
    if (!file_) {
        throw Error("cannot write " + path_);
    }
}

void TemporaryFile::Copy(std::istream& in) {
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // The last read is usually short, so gcount and not the buffer size is written.
        file_.write(buf.data(), in.gcount());
    }
    file_.flush();
    if (!file_) {
        throw Error("cannot write " + path_);
    }
}

}  // namespace tool
