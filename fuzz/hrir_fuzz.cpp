// libFuzzer target for the hrir.wav loader: every input is written as hrir.wav into a private
// temporary directory and loaded from there (the process itself stays in its own directory, where
// libFuzzer writes its artifacts). The loader must never read or write out of bounds,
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

// Memory-backed when the system has it: every input is a file write and a load.
std::filesystem::path scratch_root() {
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error)) return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

// A directory of its own for one input; libFuzzer may end the process without running exit
// handlers, so nothing is left behind between inputs.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        std::string pattern = (scratch_root() / "hrir-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~ScratchDir() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};

void write_file(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ScratchDir dir;
    write_file(dir.path / "hrir.wav", data, size);

    // Exactly the loader's room, on the heap, so that any overrun is caught.
    std::vector<double> response(kHrirMaxFrames);
    const int home = open(".", O_RDONLY | O_DIRECTORY);
    if (home < 0 || chdir(dir.path.c_str()) != 0) std::abort();
    const int32_t loaded = hrir_load(response.data());
    if (fchdir(home) != 0) std::abort();
    close(home);

    if (loaded == 1 && (engine.hrir_length < 0 || engine.hrir_length > kHrirMaxFrames))
        std::abort();
    return 0;
}
