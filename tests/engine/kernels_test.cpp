// The kernel choice: KW_FORCE_PLAIN_KERNELS=1 at the time an object is made gives it the plain
// kernels, with the same coded bytes and decoded samples as the processor's kernels.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kwcodec/kwcodec.hpp"
#include "encoder/strongest.h"
#include "engine/frame_layout.h"
#include "engine/kernels.h"

namespace {

// Sets the variable for the test's scope and puts back what was there.
class ForcedPlainKernels {
  public:
    explicit ForcedPlainKernels(const char* value) {
        if (const char* old = std::getenv(kName)) saved_ = old;
        had_ = std::getenv(kName) != nullptr;
        if (value != nullptr)
            setenv(kName, value, 1);
        else
            unsetenv(kName);
    }
    ~ForcedPlainKernels() {
        if (had_)
            setenv(kName, saved_.c_str(), 1);
        else
            unsetenv(kName);
    }

  private:
    static constexpr const char* kName = "KW_FORCE_PLAIN_KERNELS";
    std::string saved_;
    bool had_ = false;
};

TEST(Kernels, OnlyTheValueOneForcesThePlainKernels) {
    struct Case {
        const char* value;
        bool forced;
    };
    for (const Case c :
         {Case{"1", true}, Case{"0", false}, Case{"", false}, Case{nullptr, false}}) {
        const ForcedPlainKernels scope(c.value);
        EXPECT_EQ(plain_kernels_forced(), c.forced) << (c.value ? c.value : "unset");
        const Kernels kernels = choose_kernels();
        const Kernels expected = c.forced ? plain_kernels() : processor_kernels();
        EXPECT_EQ(kernels.magnitudes, expected.magnitudes);
        EXPECT_EQ(kernels.to_pcm, expected.to_pcm);
    }
}

// One stream of a tone with noise through an encoder and a decoder made under each setting.
std::vector<uint8_t> run_stream(kw_mode mode, const char* force) {
    const ForcedPlainKernels scope(force);
    kw::EncoderPtr encoder;
    kw::DecoderPtr decoder;
    EXPECT_EQ(kw::make_encoder(mode, encoder), KW_OK);
    EXPECT_EQ(kw::make_decoder(mode, nullptr, decoder), KW_OK);
    const unsigned samples = kw_mode_samples_per_frame(mode);
    std::vector<int16_t> pcm(samples), out(samples);
    std::vector<uint8_t> frame(kw_mode_bytes_per_frame(mode));
    std::vector<uint8_t> stream;
    uint32_t state = 1;
    for (int f = 0; f < 6; ++f) {
        for (unsigned n = 0; n < samples; ++n) {
            state = state * 1664525u + 1013904223u;
            pcm[n] = static_cast<int16_t>(static_cast<int32_t>(((f * samples + n) % 37) * 600) -
                                          11000 + static_cast<int32_t>(state >> 22));
        }
        const int bytes = kw::encode(encoder.get(), pcm, frame);
        EXPECT_GE(bytes, 0);
        stream.insert(stream.end(), frame.begin(), frame.begin() + std::max(bytes, 0));
        kw::decode(decoder.get(),
                   std::span(frame).first(static_cast<std::size_t>(std::max(bytes, 0))), out);
        for (int16_t s : out) {
            stream.push_back(static_cast<uint8_t>(s));
            stream.push_back(static_cast<uint8_t>(s >> 8));
        }
    }
    return stream;
}

TEST(Kernels, PlainAndVectorKernelsGiveTheSameStreams) {
    for (const kw_mode mode : {KW_MODE_KWEV6, KW_MODE_KWA8V6, KW_MODE_KWA16V6HQ, KW_MODE_KWA48V6HQ})
        EXPECT_EQ(run_stream(mode, "1"), run_stream(mode, nullptr)) << mode;
}

// Each kernel, plain against the processor's, on the same random inputs at lengths that end
// inside and at the edges of every vector block (and on values at the edges of what they
// decide: ties, NaN, the 16-bit limits). The outputs must match bit for bit.
class KernelTable : public ::testing::Test {
  protected:
    void SetUp() override {
        if (processor.magnitudes == plain.magnitudes && processor.to_pcm == plain.to_pcm)
            GTEST_SKIP() << "this processor has no vector kernels";
    }

    std::vector<double> doubles(std::size_t n, double scale) {
        std::uniform_real_distribution<double> value(-scale, scale);
        std::vector<double> v(n);
        for (double& x : v)
            x = value(rng);
        return v;
    }
    std::vector<uint8_t> flags(std::size_t n) {
        std::vector<uint8_t> v(n);
        for (uint8_t& x : v)
            x = rng() % 5 == 0 ? 1 : 0;
        return v;
    }
    static bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
        return std::ranges::equal(a, b, [](double x, double y) {
            return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y);
        });
    }

    const Kernels plain = plain_kernels();
    const Kernels processor = processor_kernels();
    std::mt19937_64 rng{29};
    static constexpr int32_t kLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 33, 63};
};

TEST_F(KernelTable, SampleKernelsMatchThePlainOnes) {
    for (const int32_t n : kLengths) {
        SCOPED_TRACE(n);
        const auto count = static_cast<std::size_t>(n);
        // Silence: quiet everywhere, then one loud sample at each place in turn.
        for (const int threshold : {1, 3}) {
            std::vector<int16_t> quiet(count, static_cast<int16_t>(threshold - 1));
            EXPECT_EQ(processor.all_quiet(quiet.data(), count, threshold),
                      plain.all_quiet(quiet.data(), count, threshold));
            for (std::size_t at = 0; at < count; ++at) {
                std::vector<int16_t> samples = quiet;
                samples[at] = static_cast<int16_t>(at % 2 ? -threshold : threshold);
                ASSERT_EQ(processor.all_quiet(samples.data(), count, threshold),
                          plain.all_quiet(samples.data(), count, threshold))
                    << at;
            }
        }
        // The 16-bit conversion at and past its limits, and NaN.
        std::vector<double> signal = doubles(count, 40000.0);
        const double edges[] = {32767.0,
                                32767.5,
                                -32768.0,
                                -32768.5,
                                -0.5,
                                0.5,
                                std::numeric_limits<double>::quiet_NaN(),
                                1e300};
        for (std::size_t i = 0; i < count; ++i)
            if (i % 3 == 0) signal[i] = edges[i / 3 % std::size(edges)];
        std::vector<int16_t> a(count + 1, 7), b(count + 1, 7);
        plain.to_pcm(signal.data(), a.data(), count);
        processor.to_pcm(signal.data(), b.data(), count);
        EXPECT_EQ(a, b);
    }
}

TEST_F(KernelTable, TransformKernelsMatchThePlainOnes) {
    for (const int32_t n : kLengths) {
        SCOPED_TRACE(n);
        const auto count = static_cast<std::size_t>(n);
        const std::vector<double> spectrum = doubles(2 * count + 2, 1e4);
        std::vector<double> a(count + 1, 9.0), b(count + 1, 9.0);
        const auto* bins = reinterpret_cast<const fftw_complex*>(spectrum.data());
        plain.magnitudes(bins, a.data(), 0, n);
        processor.magnitudes(bins, b.data(), 0, n);
        EXPECT_TRUE(same_bits(a, b)) << "magnitudes";

        // Magnitudes with their classes and both energy sums, on bins that include 0, infinity
        // and NaN (the first lanes' remainders too), starting off the vector blocks as well.
        std::vector<double> odd_spectrum = spectrum;
        const double odd_parts[] = {0.0, -0.0, INFINITY, NAN, 1e-300, 0x1p-1074};
        for (std::size_t i = 0; i < count / 3; ++i)
            odd_spectrum[6 * i + (i % 2)] = odd_parts[i % std::size(odd_parts)];
        const auto* odd_bins = reinterpret_cast<const fftw_complex*>(odd_spectrum.data());
        for (const bool with_energy : {false, true}) {
            for (const int32_t first : {0, std::min(1, n), std::min(3, n)}) {
                std::vector<double> ma(count + 1, 9.0), mb(count + 1, 9.0);
                std::vector<uint16_t> classes_a(512, 7), classes_b(512, 7);
                std::vector<double> energy_a = {0.5, 0.25}, energy_b = energy_a;
                plain.candidate_magnitudes(odd_bins, ma.data(), classes_a.data(), first, n, 280.0,
                                           with_energy ? energy_a.data() : nullptr);
                processor.candidate_magnitudes(odd_bins, mb.data(), classes_b.data(), first, n,
                                               280.0, with_energy ? energy_b.data() : nullptr);
                EXPECT_TRUE(same_bits(ma, mb)) << "candidate_magnitudes from " << first;
                EXPECT_EQ(classes_a, classes_b) << "candidate_magnitudes from " << first;
                EXPECT_TRUE(same_bits(energy_a, energy_b)) << "candidate_magnitudes from " << first;
            }
        }

        // Flags at and above `upper`, and the list of the values in [lower, upper), which
        // includes both edges, NaN and -0, with room for none, some or all of them.
        std::vector<double> values = doubles(count, 4.0);
        const double edges[] = {1.0, 2.0, std::nextafter(2.0, 0.0), NAN, -0.0, 0.0};
        for (std::size_t i = 0; i < count; i += 3)
            values[i] = edges[(i / 3) % std::size(edges)];
        for (const int32_t room : {0, 2, n}) {
            for (const int32_t first : {0, std::min(1, n), std::min(3, n)}) {
                std::vector<uint8_t> fa(count, 9), fb(count, 9);
                std::vector<int32_t> la(count, -1), lb(count, -1);
                const int32_t ca = plain.flag_and_list(values.data(), fa.data(), la.data(), room,
                                                       first, n, 1.0, 2.0);
                const int32_t cb = processor.flag_and_list(values.data(), fb.data(), lb.data(),
                                                           room, first, n, 1.0, 2.0);
                EXPECT_EQ(ca, cb) << "flag_and_list room " << room << " from " << first;
                EXPECT_EQ(fa, fb) << "flag_and_list room " << room << " from " << first;
                EXPECT_EQ(la, lb) << "flag_and_list room " << room << " from " << first;
            }
        }

        const std::vector<double> response = doubles(2 * count + 2, 2.0);
        std::vector<double> x = spectrum, y = spectrum;
        const auto* h = reinterpret_cast<const fftw_complex*>(response.data());
        plain.multiply_bins(reinterpret_cast<fftw_complex*>(x.data()), h, 1, n);
        processor.multiply_bins(reinterpret_cast<fftw_complex*>(y.data()), h, 1, n);
        EXPECT_TRUE(same_bits(x, y)) << "multiply_bins";

        // Local maxima over bins 1..n-1, with ties between neighbours.
        std::vector<double> magnitude = doubles(count + 1, 100.0);
        for (std::size_t k = 0; k + 1 < magnitude.size(); k += 4)
            magnitude[k + 1] = magnitude[k] = std::abs(magnitude[k]);
        for (double& m : magnitude)
            m = std::abs(m);
        std::vector<double> ma = magnitude, mb = magnitude;
        std::vector<uint8_t> mark_a(count + 1, 9), mark_b(count + 1, 9);
        std::vector<uint8_t> used_a(count + 1, 9), used_b(count + 1, 9);
        plain.mark_local_maxima(ma.data(), mark_a.data(), used_a.data(), n, 640.0);
        processor.mark_local_maxima(mb.data(), mark_b.data(), used_b.data(), n, 640.0);
        EXPECT_TRUE(same_bits(ma, mb)) << "mark_local_maxima";
        EXPECT_EQ(mark_a, mark_b);
        EXPECT_EQ(used_a, used_b);

        const std::vector<double> reference = doubles(count, 200.0);
        const std::vector<uint8_t> used = flags(count), was_used = flags(count);
        const KweChange p = plain.kwe_change(magnitude.data(), reference.data(), used.data(),
                                             was_used.data(), 0, n);
        const KweChange q = processor.kwe_change(magnitude.data(), reference.data(), used.data(),
                                                 was_used.data(), 0, n);
        EXPECT_EQ(std::bit_cast<uint64_t>(p.change), std::bit_cast<uint64_t>(q.change));
        EXPECT_EQ(std::bit_cast<uint64_t>(p.strongest), std::bit_cast<uint64_t>(q.strongest));
    }
}

TEST_F(KernelTable, GroupEnergiesMatchThePlainOnes) {
    // Widths of the modes (4, 8, 16) and one the vector form leaves to the plain loop; group
    // counts that end inside and at the edge of a block of four groups; ranges that cut a group,
    // fall on group edges, or hold fewer than four whole groups. Bins that count or not by their
    // mark (0, 1, or another value) and sign, +-0, infinities, NaN and squares that overflow.
    const double specials[] = {0.0,
                               -0.0,
                               -3.0,
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(),
                               1e200,
                               std::numeric_limits<double>::denorm_min()};
    for (const int32_t width : {4, 8, 16, 6}) {
        for (const int32_t groups : {0, 1, 3, 4, 5, 8, 9, 35}) {
            const int32_t bins = width * groups;
            struct Range {
                int32_t start;
                int32_t end;
            };
            for (const Range r :
                 {Range{0, bins}, Range{1, bins}, Range{width, bins - width},
                  Range{width + 1, bins - 3}, Range{1, 2 * width + 5}, Range{3, 3}}) {
                SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(groups) + " [" +
                             std::to_string(r.start) + ", " + std::to_string(r.end) + ")");
                const auto size = static_cast<std::size_t>(bins) + 4;
                std::vector<double> magnitude = doubles(size, 1e3);
                std::vector<uint8_t> mark(size);
                for (std::size_t b = 0; b < size; ++b) {
                    mark[b] = static_cast<uint8_t>(rng() % 4 == 0 ? 2 : rng() % 3 == 0 ? 0 : 1);
                    if (rng() % 6 == 0) magnitude[b] = specials[rng() % std::size(specials)];
                }
                std::vector<double> a(static_cast<std::size_t>(groups) + 1, 7.0);
                std::vector<double> b = a;
                plain.group_energies(magnitude.data(), mark.data(), a.data(), width, groups,
                                     r.start, r.end);
                processor.group_energies(magnitude.data(), mark.data(), b.data(), width, groups,
                                         r.start, r.end);
                EXPECT_TRUE(same_bits(a, b));
            }
        }
    }
}

// The rank count of both kernel forms must choose exactly the set the bounded heap keeps: ties
// (the lower index first, also at the cut), +-0 and negatives never chosen, NaN never chosen and
// never ranked before anything, infinities, fewer positive values than wanted, and a count of 0.
TEST(StrongestOf, ChoosesTheHeapsSet) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> values;
        int32_t count;
    };
    std::vector<Case> cases = {
        {{}, 3},
        {{2.0, 2.0, 2.0, 2.0, 2.0}, 3},
        {{1.0, 3.0, 3.0, 2.0, 3.0, 3.0}, 2},
        {{0.0, -0.0, -1.0, 5.0, nan, 5.0, 0.0}, 4},
        {{nan, nan, 1.0, nan, 1.0, 1.0, 0.5, 0.5, 0.5}, 4},
        {{inf, 1.0, inf, nan, inf, 1e300, -inf}, 2},
        {{4.0, 3.0, 2.0, 1.0, 4.0, 3.0, 2.0, 1.0, 4.0}, 0},
        {{0.0, 0.0, 0.0, 0.0, 1.0}, 16},
    };
    // Runs of drawn values from a few levels (many ties) with specials, at lengths around the
    // blocks of four and at the modes' group counts.
    std::mt19937_64 rng{41};
    const double levels[] = {0.0, -0.0, 1.0, 2.0, 2.0, 3.0, 7.5, inf, nan, -2.0};
    for (const int32_t n : {1, 3, 4, 5, 7, 8, 9, 17, 35, 36, 64})
        for (const int32_t count : {1, 4, 16, 40})
            for (int round = 0; round < 4; ++round) {
                Case c{std::vector<double>(static_cast<std::size_t>(n)), count};
                for (double& v : c.values)
                    v = round == 0 ? static_cast<double>(rng() % 1000) : levels[rng() % 10];
                cases.push_back(std::move(c));
            }
    for (const Kernels& kernels : {plain_kernels(), processor_kernels()}) {
        for (const Case& c : cases) {
            const auto n = static_cast<int32_t>(c.values.size());
            StrongestItems<kMaxCodedItems> heap(c.count);
            for (int32_t g = 0; g < n; ++g)
                heap.offer(c.values[static_cast<std::size_t>(g)], g);
            std::vector<uint8_t> expected(c.values.size(), 0);
            heap.for_each_index([&](int32_t g) { expected[static_cast<std::size_t>(g)] = 1; });
            std::vector<uint8_t> chosen(c.values.size(), 9);
            kernels.strongest_of(c.values.data(), chosen.data(), n, c.count);
            EXPECT_EQ(chosen, expected) << n << " values, " << c.count << " wanted";
        }
    }
}

TEST_F(KernelTable, FramingKernelsMatchThePlainOnes) {
    // Overlaps from none to half the transform, at odd transform lengths too.
    for (const int32_t n : kLengths) {
        for (int32_t overlap = 0; 2 * overlap <= n; ++overlap) {
            SCOPED_TRACE(std::to_string(n) + " overlap " + std::to_string(overlap));
            const auto size = static_cast<std::size_t>(n);
            std::vector<int16_t> samples(size - static_cast<std::size_t>(overlap));
            for (int16_t& s : samples)
                s = static_cast<int16_t>(rng());
            const std::vector<double> window = doubles(size, 1.0);
            const std::vector<double> memory = doubles(static_cast<std::size_t>(overlap), 3e4);
            std::vector<double> memory_a = memory, memory_b = memory;
            std::vector<double> input_a(size, 5.0), input_b(size, 5.0);
            plain.frame_and_window(samples.data(), window.data(), memory_a.data(), input_a.data(),
                                   overlap, n);
            processor.frame_and_window(samples.data(), window.data(), memory_b.data(),
                                       input_b.data(), overlap, n);
            EXPECT_TRUE(same_bits(input_a, input_b)) << "frame_and_window";
            EXPECT_TRUE(same_bits(memory_a, memory_b));

            const std::vector<double> raw = doubles(size, 3e4);
            const std::vector<double> tail = doubles(static_cast<std::size_t>(overlap), 3e4);
            std::vector<double> tail_a = tail, tail_b = tail;
            std::vector<double> signal_a(size, 1.0), signal_b(size, 1.0);
            plain.overlap_add_ramps(raw.data(), window.data(), signal_a.data(), tail_a.data(),
                                    overlap, n - overlap);
            processor.overlap_add_ramps(raw.data(), window.data(), signal_b.data(), tail_b.data(),
                                        overlap, n - overlap);
            EXPECT_TRUE(same_bits(signal_a, signal_b)) << "overlap_add_ramps";
            EXPECT_TRUE(same_bits(tail_a, tail_b));
        }
    }
}

// The bins listed from their flags: sparse, none, every one, and flags other than 1, from ranges
// that start inside and at the edges of a block; the list stays within its room of end - first.
TEST_F(KernelTable, FlagListsMatchThePlainOnes) {
    constexpr uint16_t kGuard = 0xBEEF;
    for (const int32_t n : kLengths) {
        for (const int32_t first : {0, 1, 7}) {
            SCOPED_TRACE(testing::Message() << n << " bins from " << first);
            const int32_t end = first + n;
            const auto size = static_cast<std::size_t>(end);
            std::vector<uint8_t> all(size, 1), mixed = flags(size);
            for (std::size_t k = 0; k < size; k += 3)
                if (mixed[k] != 0) mixed[k] = static_cast<uint8_t>(k % 2 ? 255 : 2);
            for (const auto& marks : {flags(size), std::vector<uint8_t>(size, 0), all, mixed}) {
                std::vector<uint16_t> expected;
                for (int32_t k = first; k < end; ++k)
                    if (marks[static_cast<std::size_t>(k)] != 0)
                        expected.push_back(static_cast<uint16_t>(k));
                for (const Kernels* table : {&plain, &processor}) {
                    std::vector<uint16_t> out(static_cast<std::size_t>(n) + 4, kGuard);
                    const std::size_t count =
                        table->list_flagged(marks.data(), first, end, out.data());
                    ASSERT_EQ(count, expected.size());
                    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
                    EXPECT_TRUE(std::all_of(out.end() - 4, out.end(),
                                            [](uint16_t v) { return v == kGuard; }));
                }
            }
        }
    }
}

} // namespace
