// Temporary files: mkstemp gives each a fresh name with owner-only access, and a short list of
// the live ones lets a signal handler remove them before an interrupted program dies.
#include "app/temp_file.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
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

// Signals that end the program by default; SIGXFSZ comes with a file-size limit.
constexpr std::array kCleanupSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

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

} // namespace

std::optional<TempFile> TempFile::create(const std::filesystem::path& dir,
                                         const std::string& prefix, std::error_code& error) {
    install_cleanup_handlers();
    const std::string pattern = (dir / (prefix + "XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    close(fd);
    error.clear();
    std::string path(name.data());
    const int slot = remember(path);
    return TempFile(std::move(path), slot);
}

TempFile::TempFile(std::filesystem::path path, int slot) : path_(std::move(path)), slot_(slot) {}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), slot_(other.slot_) {
    other.path_.clear();
    other.slot_ = -1;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        remove_now();
        path_ = std::move(other.path_);
        slot_ = other.slot_;
        other.path_.clear();
        other.slot_ = -1;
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
}

void TempFile::remove_now() {
    forget(slot_);
    slot_ = -1;
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        path_.clear();
    }
}
