// A private temporary directory for a test: made on construction, optionally made the current
// directory (hrir.wav and the test program's files are looked up there), and on destruction the
// previous current directory is restored and the directory removed with all it holds; and the
// two questions the tests ask of the files in one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class ScratchDir {
  public:
    // prefix names the directory under the system's temporary directory (a unique suffix is
    // added); enter makes it the current directory until destruction.
    explicit ScratchDir(const std::string& prefix, bool enter = true);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return dir_; }

  private:
    std::filesystem::path dir_;
    std::filesystem::path previous_dir_; // empty when the directory was not entered
};

// The bytes of a file, empty when it cannot be read.
std::vector<uint8_t> file_bytes(const std::filesystem::path& path);
// The same as text.
std::string file_text(const std::filesystem::path& path);

// The names in a directory, sorted: what a run left behind is told by comparing two of these.
std::vector<std::string> names_in(const std::filesystem::path& dir);
