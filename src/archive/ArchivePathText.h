#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brimvale {

/// How the manifest carries a path or link target in JSON text. On Linux these are bytes that need not be
/// UTF-8 ("caf\xE9.txt"), while JSON text is UTF-8. A text that is valid UTF-8 is written as it is, as
/// every manifest always has. Otherwise the whole entry is marked `"pathEncoding": "percent"` and both its
/// path and its link target are percent-encoded: each byte that is not part of a valid UTF-8 character, and
/// each "%", becomes "%" and two upper-case hexadecimal digits; every other character stays. Reading an
/// entry so marked decodes both the same way, which gives back the very bytes of the name.
namespace archivepathtext {

/// The value of the `pathEncoding` key for a percent-encoded entry. Stored in manifests: never change it.
inline constexpr const char* percentEncoding = "percent";

/// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off character.
bool isValidUtf8(std::string_view bytes);

/// `bytes` with every byte outside a valid UTF-8 character and every "%" written as "%XX".
std::string percentEncoded(std::string_view bytes);

/// The bytes `text` stands for, each "%XX" (hexadecimal digits in either case) read as one byte; nothing
/// when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percentDecoded(std::string_view text);

} // namespace archivepathtext

} // namespace brimvale
