/*
 * Picks a MIME type for a served file from its leading bytes and its name. sniff_content_type
 * tries the signature table in order, then three RIFF forms, then text rules for HTML, XML and a
 * leading "#!". content_type_for calls it unless the name ends in ".svg", ignores a "text/plain"
 * answer, and otherwise looks up the text after the last dot in a small extension table. Any
 * extension the table lacks gives "text/html".
 */
#include "support/content_type.hpp"

#include <array>
#include <utility>

#include "support/text.hpp"

namespace qb {
namespace {

// A signature matches when the bytes at `offset` equal `magic` exactly; entries with offset 4 and
// an 8-byte magic need at least 12 bytes of input.
struct Signature {
  std::size_t offset;
  std::string_view magic;
  std::string_view type;
};

using namespace std::string_view_literals;

// Entries are tried in array order and the first match wins, so nothing later in
// sniff_content_type is consulted once one matches.
constexpr std::array kSignatures{
    Signature{0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    Signature{0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{0, "BM"sv, "image/bmp"},
    Signature{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    Signature{0, "%PDF-"sv, "application/pdf"},
    Signature{0, "PK\x03\x04"sv, "application/zip"},
    Signature{0, "\x1F\x8B\x08"sv, "application/gzip"},
    Signature{0, "wOFF"sv, "font/woff"},
    Signature{0, "wOF2"sv, "font/woff2"},
    Signature{0, "\x00\x01\x00\x00\x00"sv, "font/ttf"},
    Signature{0, "OTTO"sv, "font/otf"},
    Signature{0, "\x00" "asm"sv, "application/wasm"},
    Signature{0, "\x1A\x45\xDF\xA3"sv, "video/webm"},
    Signature{0, "OggS"sv, "audio/ogg"},
    Signature{0, "ID3"sv, "audio/mpeg"},
    Signature{0, "fLaC"sv, "audio/x-flac"},
    Signature{4, "ftypisom"sv, "video/mp4"},
    Signature{4, "ftypmp42"sv, "video/mp4"},
    Signature{4, "ftypM4A "sv, "audio/m4a"},
    Signature{4, "ftypqt  "sv, "video/quicktime"},
};

// Checks only bytes 0 to 3 and 8 to 11, leaving bytes 4 to 7 uninspected; fewer than 12 bytes
// never match, so an 11-byte "RIFF" prefix is not WEBP.
bool riff_with(std::string_view b, std::string_view form) {
  return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == form;
}

// Compared without ASCII case. A match also needs a space or '>' right after the prefix, so "<B>"
// matches "<B" but "<BODY" only matches through its own entry.
constexpr std::array kHtmlStarts{"<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv,  "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv,
                                 "<DIV"sv,           "<FONT"sv, "<TABLE"sv, "<A"sv,      "<STYLE"sv,  "<TITLE"sv,
                                 "<B"sv,             "<BODY"sv, "<BR"sv,    "<P"sv,      "<!--"sv};

// Only tab, line feed, form feed, carriage return and space are skipped; any other byte stops the
// scan.
std::string_view skip_leading_whitespace(std::string_view b) {
  while (!b.empty() && (b[0] == '\t' || b[0] == '\n' || b[0] == '\f' || b[0] == '\r' || b[0] == ' ')) b.remove_prefix(1);
  return b;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool is_html(std::string_view b) {
  b = skip_leading_whitespace(b);
  for (auto start : kHtmlStarts) {
    // The strict `>` makes sure the byte after the prefix exists: input that is exactly "<HTML" is
    // not HTML.
    if (b.size() > start.size() && starts_with_ignoring_case(b, start)) {
      char next = b[start.size()];
      if (next == ' ' || next == '>') return true;
    }
  }
  return false;
}

bool is_xml(std::string_view b) {
  // An optional three-byte prefix is dropped before whitespace is skipped, then "<?xml" is matched
  // without case.
  if (b.substr(0, 3) == "\xEF\xBB\xBF") b.remove_prefix(3);
  b = skip_leading_whitespace(b);
  return starts_with_ignoring_case(b, "<?xml");
}

// Linear scan with exact, case-sensitive keys, so "CSS" is not found and falls to the "text/html"
// default.
std::string_view extension_type(std::string_view ext) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> table{{
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  for (auto [key, type] : table)
    if (key == ext) return type;
  return "text/html";
}

}  // namespace

// Order matters: binary signatures, then RIFF forms, then HTML, XML and "#!" text rules; no match
// gives nullopt.
std::optional<std::string> sniff_content_type(std::string_view bytes) {
  for (const auto& sig : kSignatures)
    if (bytes.size() >= sig.offset + sig.magic.size() && bytes.substr(sig.offset, sig.magic.size()) == sig.magic)
      return std::string(sig.type);
  if (riff_with(bytes, "WEBP")) return "image/webp";
  if (riff_with(bytes, "WAVE")) return "audio/x-wav";
  if (riff_with(bytes, "AVI ")) return "video/x-msvideo";
  if (is_html(bytes)) return "text/html";
  if (is_xml(bytes)) return "text/xml";
  if (bytes.substr(0, 2) == "#!") return "text/x-shellscript";
  return std::nullopt;
}

std::string content_type_for(std::string_view bytes, std::string_view name) {
  // The suffix test is case-sensitive: "LOGO.SVG" is sniffed like any other name.
  bool svg = name.size() >= 4 && name.substr(name.size() - 4) == ".svg";
  if (!svg) {
    // Sniffed types win over the name: "a.txt" whose bytes start with "%PDF-" yields
    // "application/pdf".
    if (auto sniffed = sniff_content_type(bytes); sniffed && *sniffed != "text/plain") return *sniffed;
  }
  auto dot = name.rfind('.');
  // Without a dot the whole name is the key, so "README" is looked up as "README" and ends as
  // "text/html".
  std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
  return std::string(extension_type(ext));
}

}  // namespace qb
