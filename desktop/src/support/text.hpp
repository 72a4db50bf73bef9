#pragma once
// Small text helpers shared by the schemes, the bridge and the capabilities.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

// Decodes %XX escapes to bytes; malformed escapes stay as written.
std::string percent_decode(std::string_view text);

// Percent-encodes like the page's encodeURIComponent (UTF-8 bytes, unreserved kept).
std::string uri_component_encode(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Replaces every maximal ill-formed subsequence by U+FFFD (WHATWG decoder behaviour).
std::string utf8_lossy(std::string_view bytes);

// Printable ASCII 0x20..0x7E plus tab, as header values allow.
bool is_visible_ascii(std::string_view text);

std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
std::string_view trim_ascii_whitespace(std::string_view text);

// Parses a plain decimal unsigned number (no sign, no spaces) that fits in 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text);

}  // namespace qb
