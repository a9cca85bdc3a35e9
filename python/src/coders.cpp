// The encoder and decoder objects, over int16, float32 or float64 samples. Each call checks its
// arguments and copies what it needs from Python objects while it holds the GIL, then codes every
// frame without it, so that threads with objects of their own code in parallel. The library
// allows one thread at a time per object: each object has a mutex, taken once per call, for
// Python threads that share one.
#include "coders.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <mutex>
#include <string>
#include <vector>

#include <kwcodec/kwcodec.hpp>
#include <pybind11/eval.h>
#include <pybind11/numpy.h>

#include "errors.h"
#include "gil.h"
#include "modes.h"

namespace py = pybind11;

namespace kwpy {
namespace {

template <class Sample> using Samples = py::array_t<Sample, py::array::c_style>;

std::string text_of(const py::handle& object) {
    return py::str(object).cast<std::string>();
}

std::string shape_of(const py::array& array) {
    std::string shape = "(";
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
        shape += (axis > 0 ? ", " : "") + std::to_string(array.shape(axis));
    }
    return shape + (array.ndim() == 1 ? ",)" : ")");
}

// The shapes samples may have: 1-D, a whole number of frames; or 2-D, one frame per row.
// Anything else (a stereo (n, 2) array included) is refused, naming what was given.
void check_frame_shape(const py::array& samples, const ModeInfo& mode) {
    const auto per_frame = static_cast<py::ssize_t>(mode.info.samples_per_frame);
    const bool fits = samples.ndim() == 1   ? samples.shape(0) % per_frame == 0
                      : samples.ndim() == 2 ? samples.shape(1) == per_frame
                                            : false;
    if (fits) return;
    const std::string frame = std::to_string(per_frame);
    throw py::value_error("pcm of shape " + shape_of(samples) + " does not fit " + mode.info.name +
                          ", which takes " + "mono samples: a 1-D array of whole " + frame +
                          "-sample frames, or a 2-D array of " + "shape (frames, " + frame +
                          "); mix or pick the channel of a multichannel array first");
}

// The sample types taken, in native byte order.
enum class SampleType { int16, float32, float64, other };

SampleType sample_type_of(const py::dtype& dtype) {
    if (dtype.is(py::dtype::of<int16_t>())) return SampleType::int16;
    if (dtype.is(py::dtype::of<float>())) return SampleType::float32;
    if (dtype.is(py::dtype::of<double>())) return SampleType::float64;
    return SampleType::other;
}

constexpr const char* kTypesTaken = "int16, float32 or float64";

// The output type asked for with dtype=: int16 (the library's own samples), or float32 or
// float64 (the same samples divided by 32768, exact in both).
SampleType output_type(const py::handle& dtype) {
    if (dtype.is_none()) {
        throw py::type_error(std::string("dtype must be ") + kTypesTaken + ", not None");
    }
    const py::dtype chosen = py::dtype::from_args(py::reinterpret_borrow<py::object>(dtype));
    const SampleType type = sample_type_of(chosen);
    if (type == SampleType::other) {
        throw py::type_error(std::string("dtype must be ") + kTypesTaken + ", not " +
                             text_of(chosen));
    }
    return type;
}

// A float64 sample as the library reads a float one: scaled by 32768, saturated, truncated toward
// zero, NaN read as 0.
int16_t sample_of_double(double value) {
    const double scaled = value * 32768.0;
    if (std::isnan(scaled)) return 0;
    if (scaled >= 32767.0) return 32767;
    if (scaled <= -32768.0) return -32768;
    return static_cast<int16_t>(scaled);
}

// The library's coding calls by sample type; float64 goes through int16.
int encode_samples(kw_encoder* encoder, const int16_t* pcm, std::size_t samples, uint8_t* frame,
                   std::size_t capacity) {
    return kw::encode(encoder, std::span(pcm, samples), std::span(frame, capacity));
}
int encode_samples(kw_encoder* encoder, const float* pcm, std::size_t samples, uint8_t* frame,
                   std::size_t capacity) {
    return kw::encode(encoder, std::span(pcm, samples), std::span(frame, capacity));
}
int encode_samples(kw_encoder* encoder, const double* pcm, std::size_t samples, uint8_t* frame,
                   std::size_t capacity) {
    int16_t converted[KW_MAX_FRAME_SAMPLES];
    if (samples > KW_MAX_FRAME_SAMPLES) return KW_ERR_INVALID_ARGUMENT;
    for (std::size_t i = 0; i < samples; ++i)
        converted[i] = sample_of_double(pcm[i]);
    return kw::encode(encoder, std::span<const int16_t>(converted, samples),
                      std::span(frame, capacity));
}

int decode_samples(kw_decoder* decoder, const uint8_t* frame, std::size_t bytes, int16_t* pcm,
                   std::size_t capacity) {
    return kw::decode(decoder, std::span(frame, bytes), std::span(pcm, capacity));
}
int decode_samples(kw_decoder* decoder, const uint8_t* frame, std::size_t bytes, float* pcm,
                   std::size_t capacity) {
    return kw::decode(decoder, std::span(frame, bytes), std::span(pcm, capacity));
}
int conceal_samples(kw_decoder* decoder, int16_t* pcm, std::size_t capacity) {
    return kw::conceal(decoder, std::span(pcm, capacity));
}
int conceal_samples(kw_decoder* decoder, float* pcm, std::size_t capacity) {
    return kw::conceal(decoder, std::span(pcm, capacity));
}

// float64 output: the int16 samples divided by 32768.
template <class Call> int as_double(double* pcm, std::size_t capacity, Call&& call) {
    int16_t decoded[KW_MAX_FRAME_SAMPLES];
    const int count = call(decoded, std::min<std::size_t>(capacity, KW_MAX_FRAME_SAMPLES));
    for (int i = 0; i < count; ++i)
        pcm[i] = decoded[i] / 32768.0;
    return count;
}
int decode_samples(kw_decoder* decoder, const uint8_t* frame, std::size_t bytes, double* pcm,
                   std::size_t capacity) {
    return as_double(pcm, capacity, [&](int16_t* out, std::size_t room) {
        return kw::decode(decoder, std::span(frame, bytes), std::span(out, room));
    });
}
int conceal_samples(kw_decoder* decoder, double* pcm, std::size_t capacity) {
    return as_double(pcm, capacity, [&](int16_t* out, std::size_t room) {
        return kw::conceal(decoder, std::span(out, room));
    });
}

// Whether self holds a coder: pybind11 gives a method of an object made by __new__ without
// __init__ a pointer to raw memory, so the holder's flag is what tells.
template <class Coder> Coder* held(const py::handle& self) {
    if (!py::isinstance<Coder>(self)) return nullptr;
    auto* instance = reinterpret_cast<py::detail::instance*>(self.ptr());
    const py::detail::value_and_holder held =
        instance->get_value_and_holder(py::detail::get_type_info(typeid(Coder)));
    return held && held.holder_constructed() ? held.value_ptr<Coder>() : nullptr;
}

// The coder of self; every method refuses an object that holds none.
template <class Coder> Coder& live(const py::handle& self, const char* type) {
    if (!py::isinstance<Coder>(self)) {
        throw py::type_error(std::string("a method of kwcodec.") + type + " called on " +
                             text_of(py::type::handle_of(self)));
    }
    Coder* coder = held<Coder>(self);
    if (coder == nullptr) {
        throw py::value_error(std::string("this kwcodec.") + type +
                              " was never initialised: make one with kwcodec." + type + "(mode)");
    }
    return *coder;
}

class Encoder {
  public:
    explicit Encoder(const py::handle& mode) : mode_(resolve_mode(mode)) {
        checked(kw::make_encoder(mode_.mode, encoder_), "kw_encoder_create");
    }

    const ModeInfo& mode() const { return mode_; }

    // One bytes object per frame: bytes_per_frame bytes, b"" for a frame not sent, b"\xNN" for
    // the KWE silent frame.
    py::list encode(const py::handle& pcm) {
        if (!py::isinstance<py::array>(pcm)) {
            throw py::type_error(std::string("pcm must be a NumPy array of ") + kTypesTaken +
                                 " samples, not " + text_of(py::type::handle_of(pcm)));
        }
        const auto array = py::reinterpret_borrow<py::array>(pcm);
        switch (sample_type_of(array.dtype())) {
        case SampleType::int16:
            return encode_as<int16_t>(array);
        case SampleType::float32:
            return encode_as<float>(array);
        case SampleType::float64:
            return encode_as<double>(array);
        case SampleType::other:
            break;
        }
        throw py::type_error(std::string("pcm must hold ") + kTypesTaken +
                             " samples in native byte order, not " + text_of(array.dtype()));
    }

    // Restarts the stream: the object then codes as a new one of its mode would.
    void reset() {
        checked(without_gil([this] {
                    const std::lock_guard<std::mutex> one_caller(busy_);
                    return kw_encoder_reset(encoder_.get());
                }),
                "kw_encoder_reset");
    }

  private:
    template <class Sample> py::list encode_as(const py::array& pcm) {
        check_frame_shape(pcm, mode_);
        const Samples<Sample> samples = Samples<Sample>::ensure(pcm);
        const std::size_t per_frame = mode_.info.samples_per_frame;
        const std::size_t capacity = mode_.info.bytes_per_frame;
        const std::size_t frames = static_cast<std::size_t>(samples.size()) / per_frame;
        std::vector<uint8_t> coded(frames * capacity);
        std::vector<int> sizes(frames);
        const Sample* input = samples.data();
        without_gil([&] {
            const std::lock_guard<std::mutex> one_caller(busy_);
            for (std::size_t i = 0; i < frames; ++i) {
                sizes[i] = encode_samples(encoder_.get(), input + i * per_frame, per_frame,
                                          coded.data() + i * capacity, capacity);
                if (sizes[i] < 0) break;
            }
            return 0;
        });
        py::list result;
        for (std::size_t i = 0; i < frames; ++i) {
            const int bytes = checked(sizes[i], "kw_encode");
            result.append(py::bytes(reinterpret_cast<const char*>(coded.data() + i * capacity),
                                    static_cast<std::size_t>(bytes)));
        }
        return result;
    }

    ModeInfo mode_;
    kw::EncoderPtr encoder_;
    std::mutex busy_;
};

// A received frame: its bytes, held by the buffer the caller gave.
struct ReceivedFrame {
    py::buffer_info bytes;
};

std::vector<ReceivedFrame> received_frames(const py::handle& frames) {
    std::vector<ReceivedFrame> received;
    const auto take = [&received](const py::handle& frame) {
        if (!py::isinstance<py::buffer>(frame)) {
            throw py::type_error("a frame must be bytes (or another bytes-like object)");
        }
        py::buffer_info info = py::reinterpret_borrow<py::buffer>(frame).request();
        if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1) {
            throw py::type_error("a frame must be contiguous bytes");
        }
        received.push_back({std::move(info)});
    };
    if (py::isinstance<py::bytes>(frames) || py::isinstance<py::bytearray>(frames) ||
        py::isinstance<py::memoryview>(frames)) {
        take(frames);
    } else if (py::isinstance<py::iterable>(frames) && !py::isinstance<py::str>(frames)) {
        for (const py::handle frame : frames)
            take(frame);
    } else {
        throw py::type_error("frames must be one frame (bytes) or a sequence of frames");
    }
    return received;
}

// The lengths a frame of the mode arrives with, as the library's decoder takes them.
bool frame_length_fits(const ModeInfo& mode, std::size_t bytes) {
    return bytes == 0 || bytes == mode.info.bytes_per_frame ||
           (mode.info.variable_rate != 0 && bytes == 1);
}

std::string lengths_taken(const ModeInfo& mode) {
    return std::string(mode.info.name) + " frames have " +
           std::to_string(mode.info.bytes_per_frame) + " bytes" +
           (mode.info.variable_rate != 0 ? ", 1 for the silent frame," : "") +
           " or 0 for a frame not sent";
}

// Refuses the call before any frame is decoded, so that a refused call changes nothing.
void check_frame_lengths(const std::vector<ReceivedFrame>& frames, const ModeInfo& mode) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto bytes = static_cast<std::size_t>(frames[i].bytes.size);
        if (frame_length_fits(mode, bytes)) continue;
        raise_status(KW_ERR_FRAME_LENGTH, "frame " + std::to_string(i) + " has " +
                                              std::to_string(bytes) + " bytes; " +
                                              lengths_taken(mode));
    }
}

// The hrir argument: None, a WAV file path (str, bytes or os.PathLike), or 1-D int16 samples.
struct Response {
    std::string path; // the file system's bytes
    std::string shown;
    std::vector<int16_t> samples;
    bool given = false;
    bool as_samples = false;
};

void take_samples(const py::array& hrir, Response& response) {
    if (!hrir.dtype().is(py::dtype::of<int16_t>())) {
        throw py::type_error("hrir samples must be a NumPy array of int16, not " +
                             text_of(hrir.dtype()));
    }
    if (hrir.ndim() != 1) {
        throw py::value_error("hrir samples of shape " + shape_of(hrir) +
                              ": the response is 1-D, the left channel of a stereo response "
                              "file (for an array of shape (n, 2), pass hrir[:, 0])");
    }
    const auto samples = Samples<int16_t>::ensure(hrir);
    response.samples.assign(samples.data(), samples.data() + samples.size());
    response.as_samples = true;
}

Response response_of(const py::handle& hrir) {
    Response response;
    if (hrir.is_none()) return response;
    response.given = true;
    if (py::isinstance<py::array>(hrir)) {
        take_samples(py::reinterpret_borrow<py::array>(hrir), response);
        return response;
    }
    // os.fsencode takes str, bytes and os.PathLike, and gives back the bytes a name has on disk
    // (non-UTF-8 names included).
    const py::bytes path = py::module_::import("os").attr("fsencode")(hrir);
    response.path = path.cast<std::string>();
    response.shown = text_of(py::repr(hrir));
    if (response.path.find('\0') != std::string::npos) {
        throw py::value_error("hrir path " + response.shown + " holds a NUL byte");
    }
    return response;
}

class Decoder {
  public:
    Decoder(const py::handle& mode, const py::handle& hrir) : mode_(resolve_mode(mode)) {
        const Response response = response_of(hrir);
        if (mode_.info.needs_hrir && !response.given) {
            raise_status(KW_ERR_INVALID_ARGUMENT,
                         std::string(mode_.info.name) +
                             " needs hrir: a WAV file path or int16 samples of the response");
        }
        if (!mode_.info.needs_hrir && response.given) {
            raise_status(KW_ERR_INVALID_ARGUMENT,
                         std::string(mode_.info.name) +
                             " takes no hrir: only the 3D modes filter with a response");
        }
        if (response.as_samples) {
            checked(
                kw::make_decoder(mode_.mode, std::span<const int16_t>(response.samples), decoder_),
                "kw_decoder_create_with_hrir");
        } else {
            const char* path = response.given ? response.path.c_str() : nullptr;
            checked(kw::make_decoder(mode_.mode, path, decoder_),
                    response.given ? "hrir " + response.shown : "kw_decoder_create");
        }
    }

    const ModeInfo& mode() const { return mode_; }

    // Decodes the frames in order into one array. An empty frame is one the encoder did not
    // send: the KWE decoder conceals it and a KWA frame not sent is silence, as every receiver
    // of the project plays it.
    py::array decode(const py::handle& frames, const py::handle& dtype) {
        const std::vector<ReceivedFrame> received = received_frames(frames);
        const SampleType type = output_type(dtype);
        check_frame_lengths(received, mode_);
        if (type == SampleType::float32) return decode_as<float>(received);
        if (type == SampleType::float64) return decode_as<double>(received);
        return decode_as<int16_t>(received);
    }

    // Stands in for `count` frames that were lost, in every mode.
    py::array conceal(int count, const py::handle& dtype) {
        if (count < 0) raise_status(KW_ERR_INVALID_ARGUMENT, "a negative count of lost frames");
        const SampleType type = output_type(dtype);
        const auto frames = static_cast<std::size_t>(count);
        if (type == SampleType::float32) return conceal_as<float>(frames);
        if (type == SampleType::float64) return conceal_as<double>(frames);
        return conceal_as<int16_t>(frames);
    }

    // Restarts the stream: the object then codes as a new one of its mode would.
    void reset() {
        checked(without_gil([this] {
                    const std::lock_guard<std::mutex> one_caller(busy_);
                    return kw_decoder_reset(decoder_.get());
                }),
                "kw_decoder_reset");
    }

  private:
    template <class Sample> Samples<Sample> decode_as(const std::vector<ReceivedFrame>& received) {
        const std::size_t per_frame = mode_.info.samples_per_frame;
        Samples<Sample> output(static_cast<py::ssize_t>(received.size() * per_frame));
        Sample* out = output.mutable_data();
        const int status = without_gil([&] {
            const std::lock_guard<std::mutex> one_caller(busy_);
            int result = KW_OK;
            for (std::size_t i = 0; i < received.size() && result >= 0; ++i) {
                const py::buffer_info& frame = received[i].bytes;
                result = decode_samples(decoder_.get(), static_cast<const uint8_t*>(frame.ptr),
                                        static_cast<std::size_t>(frame.size), out + i * per_frame,
                                        per_frame);
            }
            return result;
        });
        checked(status, "kw_decode");
        return output;
    }

    template <class Sample> Samples<Sample> conceal_as(std::size_t count) {
        const std::size_t per_frame = mode_.info.samples_per_frame;
        Samples<Sample> output(static_cast<py::ssize_t>(count * per_frame));
        Sample* out = output.mutable_data();
        const int status = without_gil([&] {
            const std::lock_guard<std::mutex> one_caller(busy_);
            int result = KW_OK;
            for (std::size_t i = 0; i < count && result >= 0; ++i) {
                result = conceal_samples(decoder_.get(), out + i * per_frame, per_frame);
            }
            return result;
        });
        checked(status, "kw_conceal");
        return output;
    }

    ModeInfo mode_;
    kw::DecoderPtr decoder_;
    std::mutex busy_;
};

// pybind11 lets a second __init__ on a made object pass silently; a coder refuses it, as its
// stream cannot be swapped under threads that may be using it.
constexpr const char* kInitGuard = R"(
import inspect as _inspect


def _refuse_second_init(cls, parameters):
    init = cls.__init__

    def __init__(self, *args, **kwargs):
        if cls._initialised.__get__(self):
            raise RuntimeError(f"this kwcodec.{cls.__name__} is already initialised; "
                               f"make a new one for another stream")
        init(self, *args, **kwargs)

    __init__.__doc__ = init.__doc__
    __init__.__signature__ = _inspect.signature(eval(f"lambda self, {parameters}: None"))
    cls.__init__ = __init__
)";

} // namespace

void register_coders(py::module_& module) {
    py::class_<Encoder>(module, "Encoder", "An encoder of one mode (one stream).")
        .def(py::init<const py::handle&>(), py::arg("mode"),
             "mode: a mode name such as 'kwa16v6' (any case) or a kwcodec.ModeInfo.")
        .def_property_readonly(
            "mode", [](const py::handle& self) { return live<Encoder>(self, "Encoder").mode(); },
            "The encoder's mode (a ModeInfo).")
        .def_property_readonly(
            "_initialised", [](const py::handle& self) { return held<Encoder>(self) != nullptr; })
        .def(
            "encode",
            [](const py::handle& self, const py::handle& pcm) {
                return live<Encoder>(self, "Encoder").encode(pcm);
            },
            py::arg("pcm"),
            "encode(self, /, pcm)\n--\n\n"
            "Codes mono samples, a whole number of frames: a 1-D array, or a 2-D array of one "
            "frame per row. int16, or float32 or float64 with full scale [-1, 1) (scaled by "
            "32768, saturated, truncated toward zero, NaN read as 0). Returns one bytes object "
            "per frame: b'' for a frame not sent. Other shapes raise ValueError.")
        .def(
            "reset", [](const py::handle& self) { live<Encoder>(self, "Encoder").reset(); },
            "reset(self, /)\n--\n\nStarts a new stream: the encoder then codes as a new one of "
            "its mode would.");

    py::class_<Decoder>(module, "Decoder", "A decoder of one mode (one stream).")
        .def(py::init<const py::handle&, const py::handle&>(), py::arg("mode"),
             py::arg("hrir") = py::none(),
             "mode: a mode name or a kwcodec.ModeInfo. hrir: the 3D modes' head-related "
             "impulse response (only they take one), a 16-bit stereo 48 kHz WAV file path (str, "
             "bytes or os.PathLike) or 1-D int16 samples of its left channel.")
        .def_property_readonly(
            "mode", [](const py::handle& self) { return live<Decoder>(self, "Decoder").mode(); },
            "The decoder's mode (a ModeInfo).")
        .def_property_readonly(
            "_initialised", [](const py::handle& self) { return held<Decoder>(self) != nullptr; })
        .def(
            "decode",
            [](const py::handle& self, const py::handle& frames, const py::handle& dtype) {
                return live<Decoder>(self, "Decoder").decode(frames, dtype);
            },
            py::arg("frames"), py::kw_only(), py::arg("dtype") = py::dtype::of<int16_t>(),
            "decode(self, /, frames, *, dtype='int16')\n--\n\n"
            "Decodes one frame (bytes) or a sequence of frames into one array. b'' is a frame "
            "not sent: concealed in KWE, silence in the KWA modes. A frame of a length the mode "
            "never sends raises kwcodec.Error (ERR_FRAME_LENGTH) before any frame is decoded. "
            "dtype: int16 (default), or float32 or float64 for the same samples divided by "
            "32768.")
        .def(
            "conceal",
            [](const py::handle& self, int count, const py::handle& dtype) {
                return live<Decoder>(self, "Decoder").conceal(count, dtype);
            },
            py::arg("count") = 1, py::kw_only(), py::arg("dtype") = py::dtype::of<int16_t>(),
            "conceal(self, /, count=1, *, dtype='int16')\n--\n\n"
            "Stands in for `count` frames lost on the way, in every mode; dtype as for decode.")
        .def(
            "reset", [](const py::handle& self) { live<Decoder>(self, "Decoder").reset(); },
            "reset(self, /)\n--\n\nStarts a new stream: the decoder then decodes as a new one of "
            "its mode would (a "
            "3D decoder keeps its response).");

    py::exec(kInitGuard, module.attr("__dict__"));
    const py::object guard = module.attr("_refuse_second_init");
    guard(module.attr("Encoder"), "mode");
    guard(module.attr("Decoder"), "mode, hrir=None");
    py::delattr(module, "_refuse_second_init");
    py::delattr(module, "_inspect");
}

} // namespace kwpy
