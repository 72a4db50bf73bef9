#pragma once
// Text decoders for the labels of the WHATWG Encoding Standard, used to deliver child output in
// a named encoding.
#include <optional>
#include <string>
#include <string_view>

namespace qb {

namespace encoding_detail {
struct EncodingEntry;
}

// One encoding of the standard. Cheap to copy; refers to a static table entry.
class TextEncoding {
 public:
  // The standard's name of the encoding, e.g. "windows-1252", "UTF-16LE", "Shift_JIS".
  std::string_view name() const;

  bool operator==(const TextEncoding& other) const { return entry_ == other.entry_; }

 private:
  friend std::optional<TextEncoding> find_encoding(std::string_view label);
  friend std::string decode_line(const TextEncoding& encoding, std::string_view bytes);
  explicit TextEncoding(const encoding_detail::EncodingEntry* entry) : entry_(entry) {}
  const encoding_detail::EncodingEntry* entry_;
};

// Looks a label up as the standard does: ASCII case-insensitive, surrounding ASCII whitespace
// (tab, line feed, form feed, carriage return, space) ignored. "latin1", "iso-8859-1" and
// "ascii" name windows-1252; "utf-16" names UTF-16LE. "raw" is no label (callers handle it).
std::optional<TextEncoding> find_encoding(std::string_view label);

// Decodes one line to UTF-8. A byte-order mark of this same encoding at the start is removed
// (EF BB BF for UTF-8, FF FE for UTF-16LE, FE FF for UTF-16BE; no other encoding has one); each
// malformed sequence becomes U+FFFD. Safe to call from several threads at once.
std::string decode_line(const TextEncoding& encoding, std::string_view bytes);

}  // namespace qb
