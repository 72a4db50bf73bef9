#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "capabilities/shell/encoding.hpp"

namespace qb {
namespace {

std::string decode(const char* label, std::string_view bytes) {
  auto encoding = find_encoding(label);
  EXPECT_TRUE(encoding) << label;
  return encoding ? decode_line(*encoding, bytes) : std::string();
}

TEST(FindEncoding, Labels) {
  struct Case {
    const char* label;
    const char* name;
  };
  const Case cases[] = {
      {"utf-8", "UTF-8"},           {"UTF8", "UTF-8"},                {" \t\nutf-8\f\r ", "UTF-8"},
      {"latin1", "windows-1252"},   {"ISO-8859-1", "windows-1252"},   {"ascii", "windows-1252"},
      {"us-ascii", "windows-1252"}, {"utf-16", "UTF-16LE"},           {"UTF-16BE", "UTF-16BE"},
      {"sjis", "Shift_JIS"},        {"windows-31j", "Shift_JIS"},     {"gb2312", "GBK"},
      {"big5-hkscs", "Big5"},       {"ks_c_5601-1987", "EUC-KR"},     {"iso-2022-kr", "replacement"},
      {"koi8-ru", "KOI8-U"},        {"iso-8859-16", "ISO-8859-16"},   {"x-user-defined", "x-user-defined"},
      {"tis-620", "windows-874"},   {"iso-8859-9", "windows-1254"},   {"logical", "ISO-8859-8-I"},
  };
  for (const auto& c : cases) {
    auto encoding = find_encoding(c.label);
    ASSERT_TRUE(encoding) << c.label;
    EXPECT_EQ(encoding->name(), c.name) << c.label;
  }
}

TEST(FindEncoding, UnknownLabelsAreRefused) {
  // "raw" is the caller's own word, not a label; ICU-only names and inner whitespace are no labels.
  for (const char* label : {"raw", "RAW", "", "utf-32", "utf 8", "latin-1", "\vutf-8", "ibm-943_P15A-2003",
                            "utf-8\xC2\xA0", "x-unknown"})
    EXPECT_FALSE(find_encoding(label)) << label;
}

TEST(DecodeLine, Table) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      // windows-1252 under its latin1 label, including the undefined bytes passed through as C1.
      {"latin1", "\x80\x81\xE9", "\u20AC\u0081\u00E9"},
      {"ascii", "\x8D\x9F\xFF", "\u008D\u0178\u00FF"},
      // UTF-8: malformed sequences become U+FFFD; its own BOM is removed, others kept.
      {"utf-8", "\xFF", "\uFFFD"},
      {"utf-8", "a\xE2\x82z", "a\uFFFDz"},
      {"utf-8", "\xF0\x9F\x98\x80", "\U0001F600"},
      {"utf-8", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"utf-8", "\xC0\x80", "\uFFFD\uFFFD"},              // an overlong form
      {"utf-8", "\xEF\xBB\xBFhi", "hi"},
      {"utf-8", "\xFF\xFEhi", "\uFFFD\uFFFDhi"},
      // UTF-16 with and without BOM; unpaired surrogates and a lone final byte become U+FFFD.
      {"utf-16le", std::string("h\0i\0", 4), "hi"},
      {"utf-16le", std::string("\xFF\xFEh\0i\0", 6), "hi"},
      {"utf-16", std::string("\xFF\xFEh\0", 4), "h"},
      {"utf-16be", std::string("\0h\0i", 4), "hi"},
      {"utf-16be", std::string("\xFE\xFF\0h\0i", 6), "hi"},
      {"utf-16be", std::string("\xFF\xFE\0h", 4), "\uFFFEh"},  // a little-endian BOM is a character here
      {"utf-16le", std::string("\x3D\xD8\x00\xDE", 4), "\U0001F600"},
      {"utf-16le", std::string("\x3D\xD8h\0", 4), "\uFFFDh"},
      {"utf-16le", std::string("\x00\xDCh\0", 4), "\uFFFDh"},
      {"utf-16le", std::string("h\0i", 3), "h\uFFFD"},
      // Multi-byte encodings through ICU.
      {"shift_jis", "\x82\xA0\x93\xFA\x96\x7B", "\u3042\u65E5\u672C"},
      {"shift_jis", "\xB1", "\uFF71"},
      {"shift_jis", "\x82", "\uFFFD"},
      {"shift_jis", "\x80\xA0\xFD", "\u0080\uFFFD\uFFFD"},
      {"gbk", "a\x80z", "a\u20ACz"},
      {"gb18030", "\x81\x30\x81\x30\xFF", "\u0080\uFFFD"},
      {"euc-jp", "\xA4\xA2", "\u3042"},
      {"gbk", "\xC4\xE3\xBA\xC3", "\u4F60\u597D"},
      {"euc-kr", "\xC7\xD1", "\uD55C"},
      {"big5", "\xA4\xA4", "\u4E2D"},
      {"iso-2022-jp", "\x1B$B$\"\x1B(B", "\u3042"},
      // Single-byte encodings where the standard differs from ICU, and those ICU lacks.
      {"windows-874", "\xA1\xDB\xFC", "\u0E01\uFFFD\uFFFD"},
      {"windows-1253", "\xAA\xC1\xD2", "\uFFFD\u0391\uFFFD"},
      {"windows-1255", "\xCA\xE0", "\u05BA\u05D0"},
      {"koi8-u", "\xAE\xBE\xC1", "\u045E\u040E\u0430"},
      {"iso-8859-16", "\xA4\xAA\xDE\xFF\x80", "\u20AC\u0218\u021A\u00FF\u0080"},
      {"x-user-defined", "a\x80\xFF", "a\uF780\uF7FF"},
      {"iso-8859-8", "\xE0\xC0", "\u05D0\uFFFD"},
      {"koi8-r", "\xC1", "\u0430"},
      {"ibm866", "\x80", "\u0410"},
      // The replacement encoding: one U+FFFD for any non-empty input.
      {"iso-2022-kr", "abc", "\uFFFD"},
      {"iso-2022-kr", "", ""},
      // No BOM is removed from other encodings.
      {"windows-1252", "\xEF\xBB\xBF", "\u00EF\u00BB\u00BF"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.label, c.bytes), c.text) << c.label;
}

TEST(DecodeLine, EveryEncodingDecodesAscii) {
  // Every table entry must open its converter; all except UTF-16, replacement and ISO-2022-JP's
  // escapes keep ASCII as it is.
  const char* labels[] = {"utf-8", "ibm866", "iso-8859-2", "iso-8859-3", "iso-8859-4", "iso-8859-5", "iso-8859-6",
                          "iso-8859-7", "iso-8859-8", "iso-8859-8-i", "iso-8859-10", "iso-8859-13", "iso-8859-14",
                          "iso-8859-15", "iso-8859-16", "koi8-r", "koi8-u", "macintosh", "windows-874",
                          "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254",
                          "windows-1255", "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic", "gbk",
                          "gb18030", "big5", "euc-jp", "iso-2022-jp", "shift_jis", "euc-kr", "x-user-defined"};
  for (const char* label : labels) EXPECT_EQ(decode(label, "plain text 123"), "plain text 123") << label;
}

TEST(DecodeLine, SingleByteHighHalvesNeverLoseABytePosition) {
  // Each byte of a single-byte encoding gives exactly one character.
  std::string all;
  for (int b = 0x80; b <= 0xFF; ++b) all += static_cast<char>(b);
  for (const char* label : {"windows-1252", "windows-874", "iso-8859-6", "koi8-u", "macintosh", "iso-8859-16"}) {
    auto text = decode(label, all);
    std::size_t characters = 0;
    for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
    EXPECT_EQ(characters, 128u) << label;
  }
}

TEST(DecodeLine, ConcurrentCallers) {
  auto sjis = find_encoding("shift_jis");
  auto greek = find_encoding("windows-1253");
  ASSERT_TRUE(sjis && greek);
  std::vector<std::thread> threads;
  std::vector<int> good(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i)
        good[t] += decode_line(*sjis, "\x82\xA0") == "\u3042" && decode_line(*greek, "\xC1") == "\u0391";
    });
  for (auto& thread : threads) thread.join();
  for (int g : good) EXPECT_EQ(g, 500);
}

}  // namespace
}  // namespace qb
