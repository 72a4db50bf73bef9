/*
 * Decodes one line of bytes in a named encoding into UTF-8. find_encoding trims and lowercases a
 * label, matches it in the labels table and resolves the encoding name to an entry of the entries
 * table; decode_line then picks a decoder from the entry's Kind. UTF-8, UTF-16, x-user-defined and
 * replacement are decoded directly here. Single-byte encodings use a table for bytes 0x80..0xFF,
 * built once per entry from ICU or an own table and then patched with overrides. Multi-byte
 * encodings run a fresh ICU converter each call, whose callback writes U+FFFD or an override.
 */
#include "capabilities/shell/encoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <memory>
#include <mutex>
#include <span>

#include "support/text.hpp"

namespace qb {
namespace encoding_detail {

// Chooses the decoder in decode_line; SingleByte and MultiByte are the kinds whose decoders read
// icu_name.
enum class Kind { Utf8, Utf16LE, Utf16BE, SingleByte, XUserDefined, Replacement, MultiByte };

// A byte where the standard differs from ICU's converter. Single-byte encodings: the byte's
// code point (0xFFFD: unmapped). Multi-byte encodings: a lone byte that ICU refuses but the
// standard decodes to this code point.
struct ByteOverride {
  unsigned char byte;
  char32_t code_point;
};

// One decodable encoding; the table fields are mutable so the table can be built through the const
// reference the decoders receive.
struct EncodingEntry {
  // Must equal the encoding column of labels exactly, or labels for it never resolve.
  std::string_view name;
  Kind kind;
  const char* icu_name;  // ICU converter (single- and multi-byte kinds)
  // Applied over the built table for single-byte kinds, and inside the conversion callback for
  // multi-byte kinds.
  std::span<const ByteOverride> overrides;
  const char16_t* own_high_half = nullptr;  // bytes 0x80..0xFF, for encodings ICU lacks

  // Bytes 0x80..0xFF of a single-byte encoding, built on first use.
  mutable std::once_flag built;
  // Indexed by byte minus 0x80; U+FFFD marks an unmapped byte.
  mutable std::array<char32_t, 128> high{};
};

}  // namespace encoding_detail

namespace {

using encoding_detail::ByteOverride;
using encoding_detail::EncodingEntry;
using encoding_detail::Kind;

constexpr char32_t replacement_character = 0xFFFD;

// windows-874: ICU maps the unassigned bytes to private-use characters.
constexpr ByteOverride windows_874_fixes[] = {{0xDB, 0xFFFD}, {0xDC, 0xFFFD}, {0xDD, 0xFFFD}, {0xDE, 0xFFFD},
                                              {0xFC, 0xFFFD}, {0xFD, 0xFFFD}, {0xFE, 0xFFFD}, {0xFF, 0xFFFD}};
// windows-1253: 0xAA is unassigned in the index; ICU gives U+00AA.
constexpr ByteOverride windows_1253_fixes[] = {{0xAA, 0xFFFD}};
// windows-1255: the index assigns 0xCA (HEBREW POINT HOLAM HASER FOR VAV), ICU does not.
constexpr ByteOverride windows_1255_fixes[] = {{0xCA, 0x05BA}};
// KOI8-U: the index has the Belarusian short u where ICU has box-drawing characters.
constexpr ByteOverride koi8_u_fixes[] = {{0xAE, 0x045E}, {0xBE, 0x040E}};
// gb18030 and GBK: a lone 0x80 is the euro sign.
constexpr ByteOverride gb18030_fixes[] = {{0x80, 0x20AC}};
// Shift_JIS: 0x80 stands for U+0080.
constexpr ByteOverride shift_jis_fixes[] = {{0x80, 0x0080}};

// ISO-8859-16 (ICU has no converter for it): bytes 0x80..0xFF.
constexpr char16_t iso_8859_16_high[128] = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087, 0x0088, 0x0089, 0x008A, 0x008B, 0x008C,
    0x008D, 0x008E, 0x008F, 0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097, 0x0098, 0x0099,
    0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F, 0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160,
    0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142,
    0x017D, 0x201D, 0x00B6, 0x00B7, 0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF};

// ISO-8859-8 and ISO-8859-8-I share a converter but keep separate entries, so each builds its own
// table; GBK and gb18030 share both converter and overrides.
EncodingEntry entries[] = {
    {"UTF-8", Kind::Utf8, nullptr, {}},
    {"IBM866", Kind::SingleByte, "ibm-866", {}},
    {"ISO-8859-2", Kind::SingleByte, "ISO-8859-2", {}},
    {"ISO-8859-3", Kind::SingleByte, "ISO-8859-3", {}},
    {"ISO-8859-4", Kind::SingleByte, "ISO-8859-4", {}},
    {"ISO-8859-5", Kind::SingleByte, "ISO-8859-5", {}},
    {"ISO-8859-6", Kind::SingleByte, "ISO-8859-6", {}},
    {"ISO-8859-7", Kind::SingleByte, "ISO-8859-7", {}},
    {"ISO-8859-8", Kind::SingleByte, "ISO-8859-8", {}},
    {"ISO-8859-8-I", Kind::SingleByte, "ISO-8859-8", {}},
    {"ISO-8859-10", Kind::SingleByte, "ISO-8859-10", {}},
    {"ISO-8859-13", Kind::SingleByte, "ISO-8859-13", {}},
    {"ISO-8859-14", Kind::SingleByte, "ISO-8859-14", {}},
    {"ISO-8859-15", Kind::SingleByte, "ISO-8859-15", {}},
    {"ISO-8859-16", Kind::SingleByte, nullptr, {}, iso_8859_16_high},
    {"KOI8-R", Kind::SingleByte, "KOI8-R", {}},
    {"KOI8-U", Kind::SingleByte, "KOI8-U", koi8_u_fixes},
    {"macintosh", Kind::SingleByte, "macintosh", {}},
    {"windows-874", Kind::SingleByte, "windows-874", windows_874_fixes},
    {"windows-1250", Kind::SingleByte, "windows-1250", {}},
    {"windows-1251", Kind::SingleByte, "windows-1251", {}},
    {"windows-1252", Kind::SingleByte, "windows-1252", {}},
    {"windows-1253", Kind::SingleByte, "windows-1253", windows_1253_fixes},
    {"windows-1254", Kind::SingleByte, "windows-1254", {}},
    {"windows-1255", Kind::SingleByte, "windows-1255", windows_1255_fixes},
    {"windows-1256", Kind::SingleByte, "windows-1256", {}},
    {"windows-1257", Kind::SingleByte, "windows-1257", {}},
    {"windows-1258", Kind::SingleByte, "windows-1258", {}},
    {"x-mac-cyrillic", Kind::SingleByte, "x-mac-cyrillic", {}},
    {"GBK", Kind::MultiByte, "gb18030", gb18030_fixes},
    {"gb18030", Kind::MultiByte, "gb18030", gb18030_fixes},
    {"Big5", Kind::MultiByte, "Big5-HKSCS", {}},
    {"EUC-JP", Kind::MultiByte, "euc-jp", {}},
    {"ISO-2022-JP", Kind::MultiByte, "ISO-2022-JP", {}},
    {"Shift_JIS", Kind::MultiByte, "windows-31j", shift_jis_fixes},
    {"EUC-KR", Kind::MultiByte, "windows-949", {}},
    {"replacement", Kind::Replacement, nullptr, {}},
    {"UTF-16BE", Kind::Utf16BE, nullptr, {}},
    {"UTF-16LE", Kind::Utf16LE, nullptr, {}},
    {"x-user-defined", Kind::XUserDefined, nullptr, {}},
};

// Linear search for the first entry with this name; find_encoding treats nullptr as an unknown
// label.
const EncodingEntry* entry_named(std::string_view name) {
  for (const auto& entry : entries)
    if (entry.name == name) return &entry;
  return nullptr;
}

// Maps one lower-case label to the name of an entry in entries.
struct Label {
  std::string_view label;
  std::string_view encoding;
};

// Every label of the Encoding Standard, lower case.
constexpr Label labels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"}, {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"}, {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"}, {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"}, {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"}, {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"}, {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"}, {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"}, {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"cn-big5", "Big5"}, {"csbig5", "Big5"}, {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"}, {"ms932", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"}, {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"}, {"windows-31j", "Shift_JIS"}, {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"}, {"csksc56011987", "EUC-KR"}, {"euc-kr", "EUC-KR"}, {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"}, {"ks_c_5601-1987", "EUC-KR"}, {"ks_c_5601-1989", "EUC-KR"}, {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"}, {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"}, {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"}, {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// The whitespace trimmed from a label: tab, line feed, form feed, carriage return and space, but
// not vertical tab.
bool is_label_whitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Picks one to four bytes by the code point's range. Example: U+00E9 is below 0x800, giving 0xC0|3
// = 0xC3 and 0x80|0x29 = 0xA9. Surrogates are not checked here; the UTF-16 path replaces them
// before calling.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16 code units to UTF-8, each unpaired surrogate becoming U+FFFD.
template <class NextUnit>
void append_utf16(std::string& out, std::size_t count, NextUnit unit_at) {
  // Units come through unit_at, so the same pairing serves raw UTF-16 bytes and ICU's output.
  for (std::size_t i = 0; i < count; ++i) {
    char32_t unit = unit_at(i);
    // A lead surrogate pairs only with a trail directly after it. Example: 0xD83D then 0xDE00 give
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, consuming both units.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count) {
      char32_t trail = unit_at(i + 1);
      if (trail >= 0xDC00 && trail <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00));
        ++i;
        continue;
      }
    }
    // A lead with no trail, or a trail on its own, becomes U+FFFD; any other unit is its own code
    // point.
    append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? replacement_character : unit);
  }
}

// Joins each pair of bytes in the chosen order. Example: bytes 0x41 0x00 give 0x0041 little-endian
// and 0x4100 big-endian.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
  append_utf16(out, bytes.size() / 2, [&](std::size_t i) {
    return big_endian ? (byte(2 * i) << 8) | byte(2 * i + 1) : byte(2 * i) | (byte(2 * i + 1) << 8);
  });
  if (bytes.size() % 2) append_utf8(out, replacement_character);  // a lone final byte
  return out;
}

// Decodes each of the bytes 0x80..0xFF on its own through ICU; a byte ICU refuses is unmapped.
void build_single_byte_table(const EncodingEntry& entry) {
  // Starting from U+FFFD leaves every byte unmapped that is not filled below, including all of
  // them when the converter cannot be opened.
  entry.high.fill(replacement_character);
  if (entry.own_high_half) {
    for (std::size_t i = 0; i < 128; ++i) entry.high[i] = entry.own_high_half[i];
  } else if (entry.icu_name) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(entry.icu_name, &status), &ucnv_close);
    if (U_SUCCESS(status)) {
      // The stop callback turns an unmapped byte into an error instead of ICU's substitute, so it
      // stays U+FFFD.
      ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
      for (unsigned b = 0x80; b <= 0xFF; ++b) {
        // Reset so nothing from the previous byte affects this one.
        ucnv_reset(converter.get());
        char in = static_cast<char>(b);
        const char* source = &in;
        UChar out[4];
        UChar* target = out;
        status = U_ZERO_ERROR;
        ucnv_toUnicode(converter.get(), &target, out + 4, &source, source + 1, nullptr, true, &status);
        // A byte is taken only when it decodes to exactly one UTF-16 unit.
        if (U_SUCCESS(status) && target - out == 1) entry.high[b - 0x80] = out[0];
      }
    }
  }
  // Overrides come last, so they win over both ICU's mapping and an own table.
  for (const auto& fix : entry.overrides) entry.high[fix.byte - 0x80] = fix.code_point;
}

std::string decode_single_byte(const EncodingEntry& entry, std::string_view bytes) {
  // The table is built on the first decode for this entry; bytes below 0x80 pass through
  // unchanged.
  std::call_once(entry.built, [&] { build_single_byte_table(entry); });
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    append_utf8(out, b < 0x80 ? b : entry.high[b - 0x80]);
  }
  return out;
}

// ICU's own substitution gives U+001A for some single-byte errors; the standard always wants
// U+FFFD, except for the lone bytes the entry's overrides decode.
void substitute_replacement_character(const void* context, UConverterToUnicodeArgs* args, const char* bytes,
                                      int32_t length, UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  UChar replacement = 0xFFFD;
  // Only a one-byte error is looked up among the overrides; if several match, the last one wins.
  if (length == 1) {
    for (const auto& fix : static_cast<const EncodingEntry*>(context)->overrides)
      if (static_cast<unsigned char>(bytes[0]) == fix.byte) replacement = static_cast<UChar>(fix.code_point);
  }
  *status = U_ZERO_ERROR;
  // The status was cleared just before, so this write succeeds and conversion carries on past the
  // bad bytes.
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

std::string decode_multi_byte(const EncodingEntry& entry, std::string_view bytes) {
  // One converter per call: ICU converters must not be shared between threads.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(entry.icu_name, &status), &ucnv_close);
  // Without a converter, non-empty input becomes a single U+FFFD and empty input stays empty, as
  // for the replacement kind.
  if (U_FAILURE(status)) return bytes.empty() ? std::string() : "\xEF\xBF\xBD";
  // The entry is passed as context so the callback can reach its overrides.
  ucnv_setToUCallBack(converter.get(), substitute_replacement_character, &entry, nullptr, nullptr, &status);
  std::u16string units;
  // Starts with one unit per byte plus 16; the loop doubles the buffer on overflow.
  units.resize(bytes.size() + 16);
  const char* source = bytes.data();
  const char* source_end = bytes.data() + bytes.size();
  std::size_t written = 0;
  for (;;) {
    UChar* target = reinterpret_cast<UChar*>(units.data()) + written;
    UChar* target_end = reinterpret_cast<UChar*>(units.data()) + units.size();
    status = U_ZERO_ERROR;
    // flush is true because the line is the whole input; after an overflow, source and target have
    // advanced, so the next round resumes where this one stopped.
    ucnv_toUnicode(converter.get(), &target, target_end, &source, source_end, nullptr, true, &status);
    // Measured from the buffer's start, so written counts the units of every round so far.
    written = static_cast<std::size_t>(target - reinterpret_cast<UChar*>(units.data()));
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    units.resize(units.size() * 2);
  }
  std::string out;
  out.reserve(written);
  // ICU's output still passes through append_utf16, so surrogate pairs join and a lone surrogate
  // becomes U+FFFD.
  append_utf16(out, written, [&](std::size_t i) { return static_cast<char32_t>(units[i]); });
  return out;
}

}  // namespace

std::string_view TextEncoding::name() const { return entry_->name; }

// Example: "  UTF8\n" trims to "UTF8", lowers to "utf8" and resolves to UTF-8. An unknown label
// gives nullopt.
std::optional<TextEncoding> find_encoding(std::string_view label) {
  while (!label.empty() && is_label_whitespace(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_label_whitespace(label.back())) label.remove_suffix(1);
  auto lower = ascii_lower(label);
  for (const auto& known : labels) {
    if (known.label == lower) {
      if (const auto* entry = entry_named(known.encoding)) return TextEncoding(entry);
    }
  }
  return std::nullopt;
}

// Each call stands alone: a leading byte order mark is removed from every line given, and no
// converter state carries over between calls.
std::string decode_line(const TextEncoding& encoding, std::string_view bytes) {
  const EncodingEntry& entry = *encoding.entry_;
  switch (entry.kind) {
    case Kind::Utf8:
      if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
      return utf8_lossy(bytes);
    case Kind::Utf16LE:
      if (bytes.starts_with("\xFF\xFE")) bytes.remove_prefix(2);
      return decode_utf16(bytes, false);
    case Kind::Utf16BE:
      if (bytes.starts_with("\xFE\xFF")) bytes.remove_prefix(2);
      return decode_utf16(bytes, true);
    case Kind::SingleByte:
      return decode_single_byte(entry, bytes);
    case Kind::XUserDefined: {
      std::string out;
      for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        // Bytes 0x80..0xFF map to U+F780..U+F7FF. Example: 0x80 gives U+F780 and 0xFF gives
        // U+F7FF.
        append_utf8(out, b < 0x80 ? b : 0xF780 + (b - 0x80));
      }
      return out;
    }
    case Kind::Replacement:
      // The whole input is one error: a single U+FFFD, nothing for empty input.
      return bytes.empty() ? std::string() : "\xEF\xBF\xBD";
    case Kind::MultiByte:
      return decode_multi_byte(entry, bytes);
  }
  // Reached only for a value outside the enumerators of Kind.
  return std::string();
}

}  // namespace qb
