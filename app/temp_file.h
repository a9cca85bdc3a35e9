// Temporary files of the driver: made with a unique name and owner-only access, removed when
// their owner goes out of scope, and removed too when the program is interrupted by a signal.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

class TempFile {
  public:
    // Makes a new empty file in dir whose name starts with prefix; nothing on failure, with
    // the reason in error.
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
    explicit TempFile(std::filesystem::path path, int slot);
    void remove_now();

    std::filesystem::path path_;
    int slot_ = -1; // entry in the list the signal handler cleans up; -1 when none
};
