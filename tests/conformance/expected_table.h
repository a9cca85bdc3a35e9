// The checked-in conformance values (expected.txt beside this file), one row per codec, input
// and measured item, and the check of a measured value against its row.
//
// Row format: "<codec> <input> <what> <value>", the value being the rest of the line (a SHA-256
// in hex, or console text with backslash escapes). Lines starting with '#' are comments.
//
// Regenerating the table changes what the codecs are held to, so it is a codec change and must
// be argued before it is done. With KW_CONFORMANCE_PRINT=1 every case prints its current rows
// instead of checking them; each case runs its codec in a fresh child process, so one run of
// the executable gives the same values as ctest's one process per test:
//   { grep '^#' tests/conformance/expected.txt;
//     KW_CONFORMANCE_PRINT=1 build/tests/conformance_tests | grep -E '^(kw|pcm)' | sort; }
//     > /tmp/expected.txt && mv /tmp/expected.txt tests/conformance/expected.txt
#pragma once

#include <string>

namespace conformance {

// Expects value to equal the table's row for (codec, input, what), or prints the row when
// KW_CONFORMANCE_PRINT is set.
void check_row(const std::string& codec, const std::string& input, const std::string& what,
               const std::string& value);

// Console text on one line: backslash, newline, carriage return and tab become \\ \n \r \t.
std::string escape_text(const std::string& text);

} // namespace conformance
