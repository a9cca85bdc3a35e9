// The conformance suite's SHA-256 against the standard test vectors, including messages whose
// padding spills into a second block and input fed in uneven pieces.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/sha256.h"

namespace {

struct Vector {
    std::string message;
    std::string_view digest;
};

TEST(Sha256Test, MatchesStandardVectors) {
    const Vector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector& vector : vectors) {
        Sha256 whole;
        whole.update(vector.message);
        EXPECT_EQ(whole.hex_digest(), vector.digest) << vector.message.size() << " bytes";

        // Pieces of 1, 2, 3... bytes cross every block boundary at a different offset.
        Sha256 pieces;
        std::string_view rest = vector.message;
        for (std::size_t piece = 1; !rest.empty(); ++piece) {
            const std::size_t take = std::min(piece, rest.size());
            pieces.update(rest.substr(0, take));
            rest.remove_prefix(take);
        }
        EXPECT_EQ(pieces.hex_digest(), vector.digest) << vector.message.size() << " bytes";
    }
}

} // namespace
