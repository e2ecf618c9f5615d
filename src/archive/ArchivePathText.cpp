/*
 * Checks, percent-encodes and decodes path bytes for the manifest. characterLength recognises one
 * strict UTF-8 character at a time; isValidUtf8 walks the bytes with it, percentEncoded keeps each
 * recognised character and escapes every other byte and each "%", and percentDecoded turns the
 * escapes back into bytes.
 */
#include "archive/ArchivePathText.h"

namespace brimvale::archivepathtext {

namespace {

// The length of the valid UTF-8 character that starts at `at`, or 0 when none does there.
std::size_t characterLength(std::string_view bytes, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF; // the range of the second byte, narrower where overlongs or surrogates lie
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 must be followed by A0 or above, refusing overlong three-byte forms, and ED by at
        // most 9F, refusing surrogates.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 needs 90 or above, refusing overlong four-byte forms, and F4 at most 8F, staying at
        // or below U+10FFFF.
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        // Continuation bytes 80 to BF, the overlong leads C0 and C1, and F5 upward start no
        // character.
        return 0;
    }
    // A character cut off by the end of the bytes counts as none.
    if (at + length > bytes.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    return length;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

bool isValidUtf8(std::string_view bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        const auto length = characterLength(bytes, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string percentEncoded(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() + 8);
    for (std::size_t at = 0; at < bytes.size();) {
        const auto length = characterLength(bytes, at);
        // For "caf\xE9" the lone E9 becomes "caf%E9"; a "%" becomes "%25", so decoding never takes
        // it for an escape.
        if (length == 0 || bytes[at] == '%') {
            const auto byte = static_cast<unsigned char>(bytes[at]);
            text += '%';
            text += digits[byte >> 4];
            text += digits[byte & 0x0F];
            ++at;
        } else {
            text.append(bytes.substr(at, length));
            at += length;
        }
    }
    return text;
}

std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            bytes += text[at];
            continue;
        }
        // For "a%4" the escape ends early and the whole text is refused.
        if (at + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[at + 1]);
        const int low = hexValue(text[at + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
        at += 2;
    }
    return bytes;
}

} // namespace brimvale::archivepathtext
