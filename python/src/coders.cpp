// The encoder and decoder objects, over int16 or float32 samples. Each call checks its arguments
// and copies what it needs from Python objects while it holds the GIL, then codes every frame
// without it, so that threads with objects of their own code in parallel. The library allows
// one thread at a time per object: each object has a mutex, taken once per call, for Python
// threads that share one.
#include "coders.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <kwcodec/kwcodec.h>
#include <pybind11/numpy.h>

#include "errors.h"
#include "modes.h"

namespace py = pybind11;

namespace kwpy {
namespace {

struct EncoderDelete {
    void operator()(kw_encoder* encoder) const { kw_encoder_destroy(encoder); }
};
struct DecoderDelete {
    void operator()(kw_decoder* decoder) const { kw_decoder_destroy(decoder); }
};

using Pcm = py::array_t<int16_t, py::array::c_style>;
template <class Sample> using Samples = py::array_t<Sample, py::array::c_style>;

bool has_dtype_of(const py::handle& array, const py::dtype& wanted) {
    return py::isinstance<py::array>(array) &&
           py::reinterpret_borrow<py::array>(array).dtype().is(wanted);
}

// The samples of a NumPy array, made contiguous, as a whole number of frames.
template <class Sample>
Samples<Sample> frames_of_samples(const py::handle& pcm, const ModeInfo& mode) {
    Samples<Sample> samples = Samples<Sample>::ensure(pcm);
    const auto per_frame = static_cast<py::ssize_t>(mode.info.samples_per_frame);
    if (samples.size() % per_frame != 0) {
        raise_status(KW_ERR_INVALID_ARGUMENT,
                     std::to_string(samples.size()) + " samples are not a whole number of " +
                         std::to_string(per_frame) + "-sample frames of " + mode.info.name);
    }
    return samples;
}

// The output type asked for with dtype=: int16 (the library's own samples) or float32 (the
// same samples divided by 32768). Anything else is refused rather than converted.
bool wants_float(const py::handle& dtype) {
    const py::dtype chosen = py::dtype::from_args(py::reinterpret_borrow<py::object>(dtype));
    if (chosen.is(py::dtype::of<int16_t>())) return false;
    if (chosen.is(py::dtype::of<float>())) return true;
    throw py::type_error("dtype must be int16 or float32, not " +
                         py::str(static_cast<const py::object&>(chosen)).cast<std::string>());
}

// The library's coding calls by sample type.
int encode_samples(kw_encoder* encoder, const int16_t* pcm, std::size_t samples, uint8_t* frame,
                   std::size_t capacity) {
    return kw_encode(encoder, pcm, samples, frame, capacity);
}
int encode_samples(kw_encoder* encoder, const float* pcm, std::size_t samples, uint8_t* frame,
                   std::size_t capacity) {
    return kw_encode_float(encoder, pcm, samples, frame, capacity);
}
int decode_samples(kw_decoder* decoder, const uint8_t* frame, std::size_t bytes, int16_t* pcm,
                   std::size_t capacity) {
    return kw_decode(decoder, frame, bytes, pcm, capacity);
}
int decode_samples(kw_decoder* decoder, const uint8_t* frame, std::size_t bytes, float* pcm,
                   std::size_t capacity) {
    return kw_decode_float(decoder, frame, bytes, pcm, capacity);
}
int conceal_samples(kw_decoder* decoder, int16_t* pcm, std::size_t capacity) {
    return kw_conceal(decoder, pcm, capacity);
}
int conceal_samples(kw_decoder* decoder, float* pcm, std::size_t capacity) {
    return kw_conceal_float(decoder, pcm, capacity);
}

class Encoder {
  public:
    explicit Encoder(const py::handle& mode) : mode_(resolve_mode(mode)) {
        kw_encoder* made = nullptr;
        checked(kw_encoder_create(mode_.mode, &made), "kw_encoder_create");
        encoder_.reset(made);
    }

    const ModeInfo& mode() const { return mode_; }

    // One bytes object per frame: bytes_per_frame bytes, b"" for a frame not sent, b"\xNN" for
    // the KWE silent frame.
    py::list encode(const py::handle& pcm) {
        if (has_dtype_of(pcm, py::dtype::of<int16_t>())) return encode_as<int16_t>(pcm);
        if (has_dtype_of(pcm, py::dtype::of<float>())) return encode_as<float>(pcm);
        throw py::type_error("pcm must be a NumPy array of int16 or float32 samples");
    }

    // Restarts the stream: the object then codes as a new one of its mode would.
    void reset() {
        int status = KW_OK;
        {
            const py::gil_scoped_release unlocked;
            const std::lock_guard<std::mutex> one_caller(busy_);
            status = kw_encoder_reset(encoder_.get());
        }
        checked(status, "kw_encoder_reset");
    }

  private:
    template <class Sample> py::list encode_as(const py::handle& pcm) {
        const Samples<Sample> samples = frames_of_samples<Sample>(pcm, mode_);
        const std::size_t per_frame = mode_.info.samples_per_frame;
        const std::size_t capacity = mode_.info.bytes_per_frame;
        const std::size_t frames = static_cast<std::size_t>(samples.size()) / per_frame;
        std::vector<uint8_t> coded(frames * capacity);
        std::vector<int> sizes(frames);
        const Sample* input = samples.data();
        {
            const py::gil_scoped_release unlocked;
            const std::lock_guard<std::mutex> one_caller(busy_);
            for (std::size_t i = 0; i < frames; ++i) {
                sizes[i] = encode_samples(encoder_.get(), input + i * per_frame, per_frame,
                                          coded.data() + i * capacity, capacity);
                if (sizes[i] < 0) break;
            }
        }
        py::list result;
        for (std::size_t i = 0; i < frames; ++i) {
            const int bytes = checked(sizes[i], "kw_encode");
            result.append(py::bytes(reinterpret_cast<const char*>(coded.data() + i * capacity),
                                    static_cast<std::size_t>(bytes)));
        }
        return result;
    }

    ModeInfo mode_;
    std::unique_ptr<kw_encoder, EncoderDelete> encoder_;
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

// The hrir argument: None, a WAV file path (str or os.PathLike), or int16 samples.
struct Response {
    std::string path;
    std::vector<int16_t> samples;
    bool given = false;
    bool as_samples = false;
};

Response response_of(const py::handle& hrir) {
    Response response;
    if (hrir.is_none()) return response;
    response.given = true;
    if (py::isinstance<py::array>(hrir)) {
        if (!py::reinterpret_borrow<py::array>(hrir).dtype().is(py::dtype::of<int16_t>())) {
            throw py::type_error("hrir samples must be a NumPy array of int16");
        }
        const Pcm samples = Pcm::ensure(hrir);
        response.samples.assign(samples.data(), samples.data() + samples.size());
        response.as_samples = true;
        return response;
    }
    const py::object path = py::module_::import("os").attr("fsdecode")(hrir);
    response.path = path.cast<std::string>();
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
        kw_decoder* made = nullptr;
        if (response.as_samples) {
            checked(kw_decoder_create_with_hrir(mode_.mode, response.samples.data(),
                                                response.samples.size(), &made),
                    "kw_decoder_create_with_hrir");
        } else {
            const char* path = response.given ? response.path.c_str() : nullptr;
            checked(kw_decoder_create(mode_.mode, path, &made),
                    response.given ? "hrir '" + response.path + "'" : "kw_decoder_create");
        }
        decoder_.reset(made);
    }

    const ModeInfo& mode() const { return mode_; }

    // Decodes the frames in order into one array. An empty frame is one the encoder did not
    // send: the KWE decoder conceals it and a KWA frame not sent is silence, as every receiver
    // of the project plays it.
    py::array decode(const py::handle& frames, const py::handle& dtype) {
        const std::vector<ReceivedFrame> received = received_frames(frames);
        if (wants_float(dtype)) return decode_as<float>(received);
        return decode_as<int16_t>(received);
    }

    // Stands in for `count` frames that were lost, in every mode.
    py::array conceal(int count, const py::handle& dtype) {
        if (count < 0) raise_status(KW_ERR_INVALID_ARGUMENT, "a negative count of lost frames");
        if (wants_float(dtype)) return conceal_as<float>(static_cast<std::size_t>(count));
        return conceal_as<int16_t>(static_cast<std::size_t>(count));
    }

    // Restarts the stream: the object then codes as a new one of its mode would.
    void reset() {
        int status = KW_OK;
        {
            const py::gil_scoped_release unlocked;
            const std::lock_guard<std::mutex> one_caller(busy_);
            status = kw_decoder_reset(decoder_.get());
        }
        checked(status, "kw_decoder_reset");
    }

  private:
    template <class Sample> Samples<Sample> decode_as(const std::vector<ReceivedFrame>& received) {
        const std::size_t per_frame = mode_.info.samples_per_frame;
        Samples<Sample> output(static_cast<py::ssize_t>(received.size() * per_frame));
        Sample* out = output.mutable_data();
        int status = KW_OK;
        {
            const py::gil_scoped_release unlocked;
            const std::lock_guard<std::mutex> one_caller(busy_);
            for (std::size_t i = 0; i < received.size() && status >= 0; ++i) {
                status = decode_one(received[i].bytes, out + i * per_frame);
            }
        }
        checked(status, "kw_decode");
        return output;
    }

    template <class Sample> Samples<Sample> conceal_as(std::size_t count) {
        const std::size_t per_frame = mode_.info.samples_per_frame;
        Samples<Sample> output(static_cast<py::ssize_t>(count * per_frame));
        Sample* out = output.mutable_data();
        int status = KW_OK;
        {
            const py::gil_scoped_release unlocked;
            const std::lock_guard<std::mutex> one_caller(busy_);
            for (std::size_t i = 0; i < count && status >= 0; ++i) {
                status = conceal_samples(decoder_.get(), out + i * per_frame, per_frame);
            }
        }
        checked(status, "kw_conceal");
        return output;
    }

    // Every frame the encoder gave goes to kw_decode as it is, b"" included: the library plays a
    // frame not sent as every receiver does.
    template <class Sample> int decode_one(const py::buffer_info& frame, Sample* out) {
        return decode_samples(decoder_.get(), static_cast<const uint8_t*>(frame.ptr),
                              static_cast<std::size_t>(frame.size), out,
                              mode_.info.samples_per_frame);
    }

    ModeInfo mode_;
    std::unique_ptr<kw_decoder, DecoderDelete> decoder_;
    std::mutex busy_;
};

} // namespace

void register_coders(py::module_& module) {
    py::class_<Encoder>(module, "Encoder", "An encoder of one mode (one stream).")
        .def(py::init<const py::handle&>(), py::arg("mode"),
             "mode: a mode name such as 'kwa16v6' (any case) or a kwcodec.ModeInfo.")
        .def_property_readonly("mode", &Encoder::mode, "The encoder's mode (a ModeInfo).")
        .def("encode", &Encoder::encode, py::arg("pcm"),
             "Codes samples, a whole number of frames (a 1-D array, or one row per frame): "
             "int16, or float32 with full scale [-1, 1) (scaled by 32768, saturated, truncated "
             "toward zero, NaN read as 0). Returns one bytes object per frame: b'' for a frame "
             "not sent.")
        .def("reset", &Encoder::reset,
             "Starts a new stream: the encoder then codes as a new one of its mode would.");

    py::class_<Decoder>(module, "Decoder", "A decoder of one mode (one stream).")
        .def(py::init<const py::handle&, const py::handle&>(), py::arg("mode"),
             py::arg("hrir") = py::none(),
             "mode: a mode name or a kwcodec.ModeInfo. hrir: the 3D modes' head-related "
             "impulse response, a 16-bit stereo 48 kHz WAV file path or int16 samples.")
        .def_property_readonly("mode", &Decoder::mode, "The decoder's mode (a ModeInfo).")
        .def("decode", &Decoder::decode, py::arg("frames"), py::kw_only(),
             py::arg("dtype") = py::dtype::of<int16_t>(),
             "Decodes one frame (bytes) or a sequence of frames into one array. b'' is a frame "
             "not sent: concealed in KWE, silence in the KWA modes. dtype: int16 (default), or "
             "float32 for the same samples divided by 32768.")
        .def("conceal", &Decoder::conceal, py::arg("count") = 1, py::kw_only(),
             py::arg("dtype") = py::dtype::of<int16_t>(),
             "Stands in for `count` frames lost on the way, in every mode; dtype as for decode.")
        .def("reset", &Decoder::reset,
             "Starts a new stream: the decoder then decodes as a new one of its mode would (a "
             "3D decoder keeps its response).");
}

} // namespace kwpy
