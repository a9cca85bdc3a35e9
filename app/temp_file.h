// Temporary files of the driver: made with a unique name and owner-only access, removed when
// their owner goes out of scope, and removed too when the program is interrupted by a signal.
// A run that is killed outright (SIGKILL, a crash, a power cut) cannot remove its files; each is
// locked while its run lives, so the next run making files of that name in that directory finds
// the unlocked ones and removes them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

class TempFile {
  public:
    // Makes a new empty file in dir whose name starts with prefix; nothing on failure, with
    // the reason in error. Files of that prefix in dir left by runs that no longer live are
    // removed first.
    static std::optional<TempFile> create(const std::filesystem::path& dir,
                                          const std::string& prefix, std::error_code& error);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const std::filesystem::path& path() const { return path_; }
    // The file now lives on under another name (it was renamed into place): leave it alone.
    void release();

  private:
    TempFile(std::filesystem::path path, int slot, int lock_fd);
    void remove_now();
    void unlock();

    std::filesystem::path path_;
    int slot_ = -1;    // entry in the list the signal handler cleans up; -1 when none
    int lock_fd_ = -1; // holds the lock that tells the file belongs to a live run
};
