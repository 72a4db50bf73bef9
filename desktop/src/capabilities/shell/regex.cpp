#include "capabilities/shell/regex.hpp"

#include <re2/re2.h>

#include <cstdio>
#include <optional>

#include <unicode/uniset.h>
#include <unicode/unistr.h>

namespace qb {
namespace {

// The members of each class, written to sit inside a bracket expression.
// \w: Alphabetic + marks + decimal digits + letter numbers + connector punctuation + join
// controls (the circled and squared letters are Alphabetic without being letters).
constexpr std::string_view word_members =
    R"(\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D}\x{24B6}-\x{24E9}\x{1F130}-\x{1F149}\x{1F150}-\x{1F169}\x{1F170}-\x{1F189})";
constexpr std::string_view space_members =
    R"(\t\n\x0B\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";
// Everything outside space_members, for \S inside a bracket expression.
constexpr std::string_view non_space_members =
    R"(\x00-\x08\x0E-\x1F\x{21}-\x{84}\x{86}-\x{9F}\x{A1}-\x{167F}\x{1681}-\x{1FFF}\x{200B}-\x{2027})"
    R"(\x{202A}-\x{202E}\x{2030}-\x{205E}\x{2060}-\x{2FFF}\x{3001}-\x{10FFFF})";

// Everything outside word_members, for \W inside a bracket expression, where the engine cannot
// nest a negated class. Computed once from the same property definitions.
const std::string& non_word_members() {
  static const std::string members = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString::fromUTF8(
                            "[\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\u200C\\u200D\\u24B6-\\u24E9"
                            "\\U0001F130-\\U0001F149\\U0001F150-\\U0001F169\\U0001F170-\\U0001F189]"),
                        status);
    std::string out;
    if (U_FAILURE(status)) return out;
    set.complement();
    set.remove(0xD800, 0xDFFF);  // surrogates never occur in UTF-8 text
    auto hex = [](UChar32 c) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(c));
      return std::string(buffer);
    };
    for (int32_t i = 0; i < set.getRangeCount(); ++i) {
      UChar32 start = set.getRangeStart(i), end = set.getRangeEnd(i);
      out += hex(start);
      if (end != start) out += "-" + hex(end);
    }
    return out;
  }();
  return members;
}

// Text for a class escape; `in_bracket` selects the bare members form.
std::optional<std::string> class_text(char letter, bool in_bracket) {
  switch (letter) {
    case 'd':
      return std::string(R"(\p{Nd})");
    case 'D':
      return std::string(R"(\P{Nd})");
    case 'w':
      return in_bracket ? std::string(word_members) : "[" + std::string(word_members) + "]";
    case 'W':
      return in_bracket ? non_word_members() : "[^" + std::string(word_members) + "]";
    case 's':
      return in_bracket ? std::string(space_members) : "[" + std::string(space_members) + "]";
    case 'S':
      return in_bracket ? std::string(non_space_members) : "[^" + std::string(space_members) + "]";
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string translate_perl_classes(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  bool in_bracket = false;
  std::size_t i = 0;
  const std::size_t n = pattern.size();
  while (i < n) {
    char c = pattern[i];
    if (c == '\\' && i + 1 < n) {
      char next = pattern[i + 1];
      if (next == 'Q') {
        // \Q...\E: everything up to \E (or the end) is literal.
        auto end = pattern.find("\\E", i + 2);
        auto stop = end == std::string_view::npos ? n : end + 2;
        out.append(pattern.substr(i, stop - i));
        i = stop;
        continue;
      }
      if (auto replacement = class_text(next, in_bracket)) {
        out += *replacement;
      } else {
        out += c;
        out += next;
      }
      i += 2;
      continue;
    }
    if (!in_bracket && c == '[') {
      in_bracket = true;
      out += c;
      ++i;
      // A "]" right after "[" or "[^" is a member, not the end.
      if (i < n && pattern[i] == '^') out += pattern[i++];
      if (i < n && pattern[i] == ']') out += pattern[i++];
      continue;
    }
    if (in_bracket && c == '[' && i + 1 < n && pattern[i + 1] == ':') {
      // [:alpha:] inside a bracket expression.
      auto end = pattern.find(":]", i + 2);
      if (end != std::string_view::npos) {
        out.append(pattern.substr(i, end + 2 - i));
        i = end + 2;
        continue;
      }
    }
    if (in_bracket && c == ']') in_bracket = false;
    out += c;
    ++i;
  }
  return out;
}

Result<Pattern> Pattern::compile(std::string_view source) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_encoding(RE2::Options::EncodingUTF8);
  auto translated = translate_perl_classes(source);
  auto compiled = std::make_shared<const RE2>(translated, options);
  if (!compiled->ok()) {
    // Describe the problem in terms of the pattern as written when the untranslated text shows
    // it too (the translation only widens classes).
    RE2 original(std::string(source), options);
    const std::string& description = original.ok() ? compiled->error() : original.error();
    return fail("invalid regex " + std::string(source) + ": " + description);
  }
  return Pattern(std::string(source), std::move(compiled));
}

bool Pattern::search(std::string_view text) const {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *compiled_);
}

}  // namespace qb
