// Reads expected.txt once per process into a map keyed by "<codec> <input> <what>" and checks
// or prints measured values against it.
#include "conformance/expected_table.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>

#include <gtest/gtest.h>

namespace conformance {

namespace {

// KW_SOURCE_DIR is joined to the literal at compile time, so the table is always read from the
// source tree, whatever the working directory of the test run.
constexpr const char* kTablePath = KW_SOURCE_DIR "/tests/conformance/expected.txt";

bool print_mode() {
    // Print mode is on only when the variable is set, non-empty and not exactly "0": "1" or "yes"
    // prints, while "" or "0" checks.
    const char* flag = std::getenv("KW_CONFORMANCE_PRINT");
    return flag != nullptr && *flag != '\0' && std::string(flag) != "0";
}

// The key is the first three space-separated fields; the value is everything after them.
std::map<std::string, std::string> load_table() {
    std::map<std::string, std::string> rows;
    // If the file cannot be opened, getline fails at once and the map is empty, so every check
    // then fails with "no row".
    std::ifstream in(kTablePath);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') continue;
        std::size_t end_of_key = std::string::npos;
        for (int field = 0; field < 3; ++field) {
            // After the third find, end_of_key sits on the third space: "kwav6 speech pcm ab cd"
            // gives key "kwav6 speech pcm" and value "ab cd". A line with fewer than three spaces
            // is skipped, and a repeated key keeps its last row.
            end_of_key = line.find(' ', end_of_key + 1); // npos + 1 wraps to 0
            if (end_of_key == std::string::npos) break;
        }
        if (end_of_key == std::string::npos) continue;
        rows[line.substr(0, end_of_key)] = line.substr(end_of_key + 1);
    }
    return rows;
}

const std::map<std::string, std::string>& table() {
    // The function-local static loads the file once, on first use. In print mode it is never
    // loaded, because check_row returns first.
    static const std::map<std::string, std::string> rows = load_table();
    return rows;
}

} // namespace

std::string escape_text(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        // Backslash is doubled, so a literal backslash followed by n stays distinct from an
        // escaped newline.
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\t':
            escaped += "\\t";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

void check_row(const std::string& codec, const std::string& input, const std::string& what,
               const std::string& value) {
    const std::string key = codec + " " + input + " " + what;
    if (print_mode()) {
        std::cout << key << " " << value << std::endl;
        return;
    }
    const auto row = table().find(key);
    if (row == table().end()) {
        // The failure is non-fatal and shows the measured value, so the test's other rows are
        // still checked.
        ADD_FAILURE() << "no row for \"" << key << "\" in " << kTablePath << "; measured \""
                      << value << "\"";
        return;
    }
    EXPECT_EQ(value, row->second) << "conformance row \"" << key << "\" changed";
}

} // namespace conformance
