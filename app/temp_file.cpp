// Temporary files: mkstemp gives each a fresh name with owner-only access, a short list of the
// live ones lets a signal handler remove them before an interrupted program dies, and a lock
// held on each for its life tells a live run's file from one a killed run left behind.
#include "app/temp_file.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <memory>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSlots = 4;
constexpr std::size_t kMaxPath = 4096;

// Paths of the live temporary files, written before their flag is set so that the handler
// only ever reads complete names.
struct LiveTempFiles {
    std::array<std::array<char, kMaxPath>, kSlots> paths{};
    std::array<volatile sig_atomic_t, kSlots> in_use{};
};
LiveTempFiles live;

// Signals that end the program by default (all but SIGPROF, which a profiler owns); SIGXFSZ and
// SIGXCPU come with resource limits.
constexpr std::array kCleanupSignals{SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,  SIGXFSZ,
                                     SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM};

// Async-signal-safe: unlink and raise only.
extern "C" void remove_temp_files_and_die(int signal_number) {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (live.in_use[slot] != 0) unlink(live.paths[slot].data());
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_handlers() {
    for (int signal_number : kCleanupSignals) {
        // A signal the caller chose to ignore stays ignored.
        if (std::signal(signal_number, remove_temp_files_and_die) == SIG_IGN) {
            std::signal(signal_number, SIG_IGN);
        }
    }
}

// The handlers are installed once for the process, by the first temporary file.
void install_cleanup_handlers() {
    [[maybe_unused]] static const bool installed = (install_handlers(), true);
}

// A free entry of the list, filled with path; -1 when the list is full or the path too long
// (the file is then still removed by its owner, only not on a signal).
int remember(const std::string& path) {
    if (path.size() >= kMaxPath) return -1;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (live.in_use[slot] != 0) continue;
        std::memcpy(live.paths[slot].data(), path.c_str(), path.size() + 1);
        live.in_use[slot] = 1;
        return slot;
    }
    return -1;
}

void forget(int slot) {
    if (slot >= 0) live.in_use[slot] = 0;
}

// Holds the clean-up signals back while it lives: a file is in the directory from mkstemp on,
// and a signal that came before its name was in the list would leave it behind. A held signal
// is delivered when the mask is put back, the name then listed.
class CleanupSignalsHeld {
  public:
    CleanupSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal_number : kCleanupSignals)
            sigaddset(&held, signal_number);
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~CleanupSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
    CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

  private:
    sigset_t before_{};
};

// mkstemp's part of the name.
constexpr std::size_t kUniqueChars = 6;
// Tries at making a file before giving up, when each one made was removed at once as abandoned.
constexpr int kCreateTries = 8;

// Whether path names the file open on fd (it was not removed or replaced in between).
bool names_open_file(const std::filesystem::path& path, int fd) {
    struct stat by_path {};
    struct stat by_fd {};
    return lstat(path.c_str(), &by_path) == 0 && fstat(fd, &by_fd) == 0 &&
           by_path.st_dev == by_fd.st_dev && by_path.st_ino == by_fd.st_ino;
}

struct DirCloser {
    void operator()(DIR* listing) const { closedir(listing); }
};

// Removes path when it is a file of this user's that no live run holds locked.
void remove_if_abandoned(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat info {};
    const bool ours = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid();
    if (ours && flock(fd, LOCK_EX | LOCK_NB) == 0 && names_open_file(path, fd))
        unlink(path.c_str());
    close(fd);
}

// Removes the files named prefix + six characters in dir that runs killed outright left behind.
void remove_abandoned(const std::filesystem::path& dir, const std::string& prefix) {
    const std::unique_ptr<DIR, DirCloser> listing(opendir(dir.c_str()));
    if (listing == nullptr) return;
    while (const dirent* entry = readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name.size() == prefix.size() + kUniqueChars && name.starts_with(prefix))
            remove_if_abandoned(dir / name);
    }
}

} // namespace

std::optional<TempFile> TempFile::create(const std::filesystem::path& dir,
                                         const std::string& prefix, std::error_code& error) {
    install_cleanup_handlers();
    remove_abandoned(dir, prefix);
    const std::string pattern = (dir / (prefix + "XXXXXX")).string();
    for (int attempt = 0; attempt < kCreateTries; ++attempt) {
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const CleanupSignalsHeld held;
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            error = std::error_code(errno, std::generic_category());
            return std::nullopt;
        }
        std::string path(name.data());
        // Another run's clean-up may have taken the new file for abandoned before it was
        // locked; then it is gone, and another is made.
        if (flock(fd, LOCK_EX) != 0 || !names_open_file(path, fd)) {
            close(fd);
            continue;
        }
        error.clear();
        const int slot = remember(path);
        return TempFile(std::move(path), slot, fd);
    }
    error = std::error_code(EAGAIN, std::generic_category());
    return std::nullopt;
}

TempFile::TempFile(std::filesystem::path path, int slot, int lock_fd)
    : path_(std::move(path)), slot_(slot), lock_fd_(lock_fd) {}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), slot_(other.slot_), lock_fd_(other.lock_fd_) {
    other.path_.clear();
    other.slot_ = -1;
    other.lock_fd_ = -1;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        remove_now();
        path_ = std::move(other.path_);
        slot_ = other.slot_;
        lock_fd_ = other.lock_fd_;
        other.path_.clear();
        other.slot_ = -1;
        other.lock_fd_ = -1;
    }
    return *this;
}

TempFile::~TempFile() {
    remove_now();
}

void TempFile::release() {
    forget(slot_);
    slot_ = -1;
    path_.clear();
    unlock();
}

void TempFile::unlock() {
    if (lock_fd_ >= 0) close(lock_fd_);
    lock_fd_ = -1;
}

void TempFile::remove_now() {
    const CleanupSignalsHeld held; // listed until it is gone, so a signal now removes it too
    forget(slot_);
    slot_ = -1;
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        path_.clear();
    }
    unlock();
}
