/*
 * Checks the archive path text helpers. Encoding escapes only bytes outside valid UTF-8 and the
 * percent sign, decoding gives the original bytes back, and malformed escapes decode to nothing.
 */
#include "archive/ArchivePathText.h"

#include <gtest/gtest.h>

namespace text = brimvale::archivepathtext;

// Only bytes outside a valid UTF-8 character (and "%") are escaped, and decoding gives the bytes back.
TEST(ArchivePathText, EscapesExactlyWhatIsNotUtf8AndRoundTrips)
{
    // Each row holds a case name, the raw bytes and the expected encoding; valid multi-byte
    // characters pass through unchanged.
    const std::vector<std::tuple<const char*, std::string, std::string>> table = {
        {"Latin-1 byte", "caf\xE9.txt", "caf%E9.txt"},
        {"valid accents stay", "caf\xC3\xA9 100%", "caf\xC3\xA9 100%25"},
        {"overlong slash", "a\xC0\xAF", "a%C0%AF"},
        {"surrogate", "\xED\xA0\x80x", "%ED%A0%80x"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "%F4%90%80%80"},
        {"cut-off character", "ab\xE2\x82", "ab%E2%82"},
        {"four-byte emoji stays", "\xF0\x9F\x93\x81/x", "\xF0\x9F\x93\x81/x"},
        {"lone continuation", "\x80", "%80"},
    };
    for (const auto& [name, bytes, encoded] : table) {
        EXPECT_EQ(text::percentEncoded(bytes), encoded) << name;
        EXPECT_EQ(text::percentDecoded(encoded), bytes) << name;
        // For every row, the encoded form is itself valid UTF-8.
        EXPECT_TRUE(text::isValidUtf8(text::percentEncoded(bytes))) << name;
    }
    EXPECT_TRUE(text::isValidUtf8("caf\xC3\xA9"));
    EXPECT_FALSE(text::isValidUtf8("caf\xE9"));
    // Lower-case hex digits decode as well.
    EXPECT_EQ(text::percentDecoded("%e9%2f"), std::string("\xE9/"));
    // A lone %, a cut-off escape, a non-hex digit and a doubled % all yield nullopt.
    for (const char* broken : {"%", "a%E", "%G0", "%%"})
        EXPECT_EQ(text::percentDecoded(broken), std::nullopt) << broken;
}
