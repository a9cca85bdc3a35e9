// Conformance through pjmedia's codec manager: every codec on every input, the hashes of its
// bitstream and of its decoded audio held to the checked-in table. One test per case, each
// allocating a single codec in a fresh process.
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "conformance/codec_run.h"
#include "conformance/conformance_inputs.h"
#include "conformance/expected_table.h"
#include "support/scratch_dir.h"

namespace conformance {
namespace {

using LibraryCase = std::tuple<CodecCase, Input>;

class LibraryConformance : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(LibraryConformance, BitstreamAndDecodedAudio) {
    const auto& [codec, input] = GetParam();
    // The 3D modes read hrir.wav from the current directory, which the child inherits.
    const ScratchDir dir("conformance-");
    if (codec.needs_hrir) write_hrir(dir.path());

    const CodecRunHashes hashes = run_codec_in_child(codec, make_input(input, codec));
    ASSERT_EQ(hashes.error, "") << codec.id << " on " << input_name(input);
    check_row(codec.id, input_name(input), "bitstream", hashes.bitstream);
    check_row(codec.id, input_name(input), "pcm", hashes.pcm);
}

std::string case_name(const ::testing::TestParamInfo<LibraryCase>& info) {
    return std::string(std::get<0>(info.param).id) + "_" + input_name(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(AllCodecsAllInputs, LibraryConformance,
                         ::testing::Combine(::testing::ValuesIn(all_codecs()),
                                            ::testing::ValuesIn(all_inputs())),
                         case_name);

} // namespace
} // namespace conformance
