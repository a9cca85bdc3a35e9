// libFuzzer target for the hrir.wav loader: every input is written as hrir.wav into a private
// temporary directory and loaded from there. The loader must never read or write out of bounds,
// hang, or report more frames than the response holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/engine_state.h"
#include "spatial/spatial.h"

namespace {

// The directory the loader reads from; the process runs elsewhere (libFuzzer writes its
// artifacts relative to its own working directory), so each load briefly changes into it.
const std::filesystem::path& fuzz_dir() {
    static const std::filesystem::path dir = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "hrir-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        std::atexit([] { std::filesystem::remove_all(fuzz_dir()); });
        return std::filesystem::path(pattern);
    }();
    return dir;
}

void write_file(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& dir = fuzz_dir();
    write_file(dir / "hrir.wav", data, size);

    // Exactly the loader's room, on the heap, so that any overrun is caught.
    std::vector<double> response(kHrirMaxFrames);
    const int home = open(".", O_RDONLY | O_DIRECTORY);
    if (home < 0 || chdir(dir.c_str()) != 0) std::abort();
    const int32_t loaded = hrir_load(response.data());
    if (fchdir(home) != 0) std::abort();
    close(home);

    if (loaded == 1 && (engine.hrir_length < 0 || engine.hrir_length > kHrirMaxFrames))
        std::abort();
    return 0;
}
