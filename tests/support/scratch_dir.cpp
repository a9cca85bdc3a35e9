// Scratch directories of the tests: mkdtemp under the temporary directory, entered and left.
#include "support/scratch_dir.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

ScratchDir::ScratchDir(const std::string& prefix, bool enter) {
    // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the new directory's
    // path: the temporary directory, the prefix and six unique characters.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch directory from " + pattern);
    dir_ = pattern;
    if (enter) {
        // The previous directory is remembered only when entering, so the destructor restores it
        // only in that case.
        previous_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
}

ScratchDir::~ScratchDir() {
    // With error codes the destructor never throws; the previous directory is restored first so
    // the process does not stay inside the directory being removed.
    std::error_code ignored;
    if (!previous_dir_.empty()) std::filesystem::current_path(previous_dir_, ignored);
    std::filesystem::remove_all(dir_, ignored);
}

std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty range.
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // directory_iterator's order is unspecified; sorting makes two listings directly comparable.
    std::sort(names.begin(), names.end());
    return names;
}
