// Loads libsndfile and libsoxr by their sonames with dlopen and looks up the functions the input
// conversion uses. Each library is loaded once for the process and stays loaded.
#include "app/sound_libraries.h"

#include <dlfcn.h>

namespace {

// What one load attempt left: the functions, or why there are none.
template <class Api> struct Loaded {
    Api api{};
    bool ready = false;
    std::string problem;
};

class Library {
  public:
    explicit Library(const char* soname) : soname_(soname) {
        handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            const char* reason = dlerror();
            problem_ =
                std::string("cannot load ") + soname + (reason ? std::string(": ") + reason : "");
        }
    }

    // Sets fn to the library's function of that name; false (with the reason kept) when missing.
    template <class Fn> bool find(Fn& fn, const char* name) {
        if (handle_ == nullptr) return false;
        fn = reinterpret_cast<Fn>(dlsym(handle_, name));
        if (fn == nullptr && problem_.empty()) problem_ = std::string(soname_) + " has no " + name;
        return fn != nullptr;
    }

    const std::string& problem() const { return problem_; }

  private:
    const char* soname_;
    void* handle_ = nullptr;
    std::string problem_;
};

Loaded<SndfileApi> load_sndfile() {
    Library library(KW_SNDFILE_SONAME);
    Loaded<SndfileApi> loaded;
    SndfileApi& api = loaded.api;
    loaded.ready = library.find(api.open, "sf_open") && library.find(api.close, "sf_close") &&
                   library.find(api.command, "sf_command") && library.find(api.error, "sf_error") &&
                   library.find(api.strerror, "sf_strerror") &&
                   library.find(api.readf_double, "sf_readf_double") &&
                   library.find(api.writef_short, "sf_writef_short");
    loaded.problem = library.problem();
    return loaded;
}

Loaded<SoxrApi> load_soxr() {
    Library library(KW_SOXR_SONAME);
    Loaded<SoxrApi> loaded;
    SoxrApi& api = loaded.api;
    loaded.ready =
        library.find(api.create, "soxr_create") && library.find(api.destroy, "soxr_delete") &&
        library.find(api.process, "soxr_process") && library.find(api.io_spec, "soxr_io_spec") &&
        library.find(api.quality_spec, "soxr_quality_spec") &&
        library.find(api.runtime_spec, "soxr_runtime_spec");
    loaded.problem = library.problem();
    return loaded;
}

template <class Api> const Api* result(const Loaded<Api>& loaded, std::string& problem) {
    if (loaded.ready) return &loaded.api;
    problem = loaded.problem;
    return nullptr;
}

} // namespace

const SndfileApi* sndfile_api(std::string& problem) {
    static const Loaded<SndfileApi> loaded = load_sndfile();
    return result(loaded, problem);
}

const SoxrApi* soxr_api(std::string& problem) {
    static const Loaded<SoxrApi> loaded = load_soxr();
    return result(loaded, problem);
}
