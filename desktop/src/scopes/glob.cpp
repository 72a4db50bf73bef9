/*
 * Compiles glob patterns into per-component token lists and matches them against paths split on
 * "/". GlobPattern::compile turns the source into literal, ?, * and bracket-class tokens grouped
 * into Components, keeps each `**` as its own recursive component, and derives a lowercase key
 * from the literal leading components. GlobSubject::from decodes a path once into code points,
 * component bounds and the folded key of every prefix, so one subject can be tested against many
 * patterns. Compiled::matches runs a dynamic program over path components and calls the
 * backtracking component_matches for ordinary components. ASCII letters compare case-insensitively
 * throughout.
 */
#include "scopes/glob.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "support/text.hpp"

namespace qb {
namespace {

constexpr std::string_view kRecursiveError = "recursive wildcards must form a single path component";
constexpr std::string_view kWildcardError = "wildcards are either regular `*` or recursive `**`";
constexpr std::string_view kRangeError = "invalid range pattern";

// Decodes text that is already valid UTF-8.
std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Inverse of decode_utf8, choosing the byte count by code point range, so 0xE9 becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Only A-Z fold, so non-ASCII letters always compare exactly.
char32_t ascii_fold(char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Class tokens hold no items of their own; they index the slice [class_begin, class_end) of
// Compiled::ranges.
struct Token {
  enum class Kind : std::uint8_t { Char, AnyChar, AnySequence, Class };
  Kind kind = Kind::Char;
  bool negated = false;
  char32_t ch = 0;                                // Char
  std::uint32_t class_begin = 0, class_end = 0;  // Class: items in ranges
};

// A non-recursive component owns the token slice [token_begin, token_end), while a recursive one
// has an empty slice.
struct Component {
  bool recursive = false;                     // `**`
  std::uint32_t token_begin = 0, token_end = 0;  // otherwise: tokens
};

}  // namespace

// The compiled form: flat token and range arrays indexed by the components, plus the folded
// literal prefix key and whether any `**` is present.
struct GlobPattern::Compiled {
  std::string text;
  std::vector<Token> tokens;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // class items; a single character is [c, c]
  std::vector<Component> components;
  std::string literal_prefix_key;
  bool has_recursive = false;

  bool class_matches(const Token& t, char32_t c) const {
    bool hit = false;
    for (std::uint32_t k = t.class_begin; k < t.class_end && !hit; ++k) {
      auto [lo, hi] = ranges[k];
      if (c >= lo && c <= hi) hit = true;
      // Letters fold only when both ends are letters, so [a-z] admits "Q" but [!-~] stays exact.
      else if (c < 0x80 && is_ascii_letter(lo) && is_ascii_letter(hi)) {
        char32_t f = ascii_fold(c);
        hit = f >= ascii_fold(lo) && f <= ascii_fold(hi);
      }
    }
    // Negation also flips a folded hit, so [!a-z] rejects "Q".
    return hit != t.negated;
  }

  // One token against one character; `leading` is true at the start of a component.
  bool single_matches(const Token& t, char32_t c, bool leading, GlobMatchOptions options) const {
    // A literal is tested before the leading-dot rule, so an explicit "." in the pattern can still
    // match a hidden name.
    if (t.kind == Token::Kind::Char) return c == t.ch || (c < 0x80 && t.ch < 0x80 && ascii_fold(c) == ascii_fold(t.ch));
    if (leading && c == U'.' && options.require_literal_leading_dot) return false;
    if (t.kind == Token::Kind::AnyChar) return true;
    return class_matches(t, c);
  }

  // Tokens of one component against one path component. Greedy with backtracking to the last
  // `*` only, which is complete for these token kinds and runs in O(pattern x text).
  bool component_matches(const Component& comp, std::u32string_view s, GlobMatchOptions options) const {
    const Token* p = tokens.data() + comp.token_begin;
    std::size_t m = comp.token_end - comp.token_begin, n = s.size();
    // star_p and star_s record the latest `*` and the text position it now starts consuming from;
    // SIZE_MAX means no `*` has been seen yet.
    std::size_t pi = 0, si = 0, star_p = SIZE_MAX, star_s = 0;
    while (si < n) {
      if (pi < m) {
        if (p[pi].kind == Token::Kind::AnySequence) {
          star_p = pi++;
          star_s = si;
          continue;
        }
        if (single_matches(p[pi], s[si], si == 0, options)) {
          ++pi;
          ++si;
          continue;
        }
      }
      // A mismatch with no earlier `*` is final.
      if (star_p == SIZE_MAX) return false;
      // Let the last `*` take one more character, unless that is a protected leading dot.
      if (star_s == 0 && s[0] == U'.' && options.require_literal_leading_dot) return false;
      pi = star_p + 1;
      si = ++star_s;
    }
    while (pi < m && p[pi].kind == Token::Kind::AnySequence) ++pi;
    return pi == m;
  }

  bool matches(const GlobSubject& subject, GlobMatchOptions options) const {
    const auto& parts = subject.components();
    const std::u32string_view text = subject.text();
    std::size_t n = parts.size();
    // No component-count match is possible without `**`.
    if (!has_recursive && components.size() != n) return false;
    // reach[j]: the pattern components so far can match exactly the first j path components.
    // Typical paths fit the stack buffers, so a decision over many patterns does not allocate.
    constexpr std::size_t kInline = 64;
    std::array<char, kInline> inline_reach{}, inline_next{};
    std::vector<char> heap_reach, heap_next;
    char* reach = inline_reach.data();
    char* next = inline_next.data();
    // Paths with more than 63 components move to heap buffers of n + 1 entries.
    if (n + 1 > kInline) {
      heap_reach.assign(n + 1, 0);
      heap_next.assign(n + 1, 0);
      reach = heap_reach.data();
      next = heap_next.data();
    }
    // Before any pattern component, only the empty prefix is reachable.
    reach[0] = 1;
    for (std::size_t i = 0; i < components.size(); ++i) {
      const Component& comp = components[i];
      std::fill(next, next + n + 1, 0);
      bool any = false;
      if (comp.recursive) {
        // `**` spans any run of components that do not start with a protected dot; as the last
        // component it must span at least one (the "/" before it is literal).
        bool last = i + 1 == components.size();
        bool active = false;
        for (std::size_t j = 0; j <= n; ++j) {
          next[j] = active || (reach[j] && !last);
          any = any || next[j];
          if (j < n) {
            auto part = text.substr(parts[j].begin, parts[j].end - parts[j].begin);
            // A component that starts with a dot stops the span when the option is on, so `**`
            // never crosses a hidden directory.
            bool passable = !(options.require_literal_leading_dot && !part.empty() && part[0] == U'.');
            active = (active || reach[j]) && passable;
          }
        }
      } else {
        for (std::size_t j = 0; j < n; ++j) {
          if (!reach[j]) continue;
          auto part = text.substr(parts[j].begin, parts[j].end - parts[j].begin);
          if (component_matches(comp, part, options)) next[j + 1] = any = 1;
        }
      }
      // Once no position is reachable, no later component can recover.
      if (!any) return false;
      std::swap(reach, next);
    }
    return reach[n] != 0;
  }
};

std::optional<GlobSubject> GlobSubject::from(std::string_view path) {
  if (!is_valid_utf8(path)) return std::nullopt;
  GlobSubject s;
  s.text_ = decode_utf8(path);
  std::size_t start = 0;
  // Empty components are kept: "/a" yields "" and "a", and "a/" yields "a" and "".
  for (std::size_t i = 0; i <= s.text_.size(); ++i) {
    if (i == s.text_.size() || s.text_[i] == U'/') {
      s.components_.push_back({start, i});
      start = i + 1;
    }
  }
  // prefix_keys_[k] is the folded text of the first k components, each followed by "/". For "A/b"
  // the keys are "", "a/" and "a/b/", the same form as literal_prefix_key.
  std::string key;
  s.prefix_keys_.reserve(s.components_.size() + 1);
  s.prefix_keys_.push_back(key);
  for (const auto& c : s.components_) {
    for (std::size_t i = c.begin; i < c.end; ++i) append_utf8(key, ascii_fold(s.text_[i]));
    key.push_back('/');
    s.prefix_keys_.push_back(key);
  }
  return s;
}

Result<GlobPattern> GlobPattern::compile(std::string_view source) {
  auto compiled = std::make_shared<Compiled>();
  compiled->text = std::string(source);
  // Error positions count decoded code points, not bytes.
  const std::u32string chars = decode_utf8(utf8_lossy(source));
  const std::size_t len = chars.size();
  auto error = [](std::size_t pos, std::string_view reason) {
    return fail("Pattern syntax error near position " + std::to_string(pos) + ": " + std::string(reason));
  };
  auto& tokens = compiled->tokens;
  auto& components = compiled->components;
  Component current;
  bool open = true;  // a component is being collected
  auto close_current = [&] {
    current.token_end = static_cast<std::uint32_t>(tokens.size());
    components.push_back(current);
    // The next component starts where this one ended in the shared token array.
    current = Component{false, current.token_end, current.token_end};
  };
  auto push_recursive = [&] {
    // Consecutive `**` components mean the same as one.
    if (components.empty() || !components.back().recursive) components.push_back(Component{true, 0, 0});
  };

  std::size_t i = 0;
  while (i < len) {
    char32_t c = chars[i];
    if (c == U'/') {
      close_current();
      open = true;
      ++i;
    } else if (c == U'?') {
      tokens.push_back({Token::Kind::AnyChar});
      ++i;
    } else if (c == U'*') {
      std::size_t first = i;
      while (i < len && chars[i] == U'*') ++i;
      std::size_t count = i - first;
      // Three or more stars are rejected, and the reported position is that of the third star.
      if (count > 2) return error(first + 2, kWildcardError);
      if (count == 1) {
        tokens.push_back({Token::Kind::AnySequence});
        continue;
      }
      // `**` must have "/" or the pattern start before it and "/" or the pattern end after it, so
      // "a**" and "**b" fail.
      if (first > 0 && chars[first - 1] != U'/') return error(first - 1, kRecursiveError);
      if (i < len && chars[i] != U'/') return error(i, kRecursiveError);
      push_recursive();
      // current is reset so tokens after the separator begin a fresh component.
      current = Component{false, static_cast<std::uint32_t>(tokens.size()), static_cast<std::uint32_t>(tokens.size())};
      if (i < len) ++i;  // the separator after `**` belongs to it
      open = i < len;    // "a/**" and "a/**/" both end with the recursive component
    } else if (c == U'[') {
      // The first character of a class is always a member, so "[]]" and "[!]]" name "]".
      std::size_t items = 0, close = len;
      bool negated = false;
      // A class needs one member and a closing bracket, which takes at least four characters with
      // "!" and three without. "[!]" is therefore a range error.
      if (i + 4 <= len && chars[i + 1] == U'!') {
        negated = true;
        items = i + 2;
      } else if (i + 3 <= len && chars[i + 1] != U'!') {
        items = i + 1;
      } else {
        return error(i, kRangeError);
      }
      for (std::size_t k = items + 1; k < len; ++k)
        if (chars[k] == U']') {
          close = k;
          break;
        }
      if (close == len) return error(i, kRangeError);
      Token t{Token::Kind::Class, negated};
      t.class_begin = static_cast<std::uint32_t>(compiled->ranges.size());
      for (std::size_t k = items; k < close;) {
        // "a-b" becomes a range, while a "-" with no member before the "]" is a plain member:
        // "[a-]" gives 'a' and '-'.
        if (k + 3 <= close && chars[k + 1] == U'-') {
          compiled->ranges.emplace_back(chars[k], chars[k + 2]);
          k += 3;
        } else {
          compiled->ranges.emplace_back(chars[k], chars[k]);
          ++k;
        }
      }
      t.class_end = static_cast<std::uint32_t>(compiled->ranges.size());
      tokens.push_back(t);
      i = close + 1;
    } else {
      tokens.push_back({Token::Kind::Char, false, c});
      ++i;
    }
  }
  // A trailing "/" leaves open set, so "a/" ends with an empty component that matches only an
  // empty path component.
  if (open) close_current();
  for (const auto& comp : components) compiled->has_recursive = compiled->has_recursive || comp.recursive;

  // Literal leading components: characters, or one-member classes (the escaped forms).
  std::string& key = compiled->literal_prefix_key;
  for (const auto& comp : components) {
    if (comp.recursive) break;
    std::string part;
    bool literal = true;
    for (std::uint32_t k = comp.token_begin; k < comp.token_end && literal; ++k) {
      const Token& t = tokens[k];
      if (t.kind == Token::Kind::Char) {
        append_utf8(part, ascii_fold(t.ch));
      } else if (t.kind == Token::Kind::Class && !t.negated && t.class_end == t.class_begin + 1 &&
                 compiled->ranges[t.class_begin].first == compiled->ranges[t.class_begin].second &&
                 compiled->ranges[t.class_begin].first != U'/') {
        append_utf8(part, ascii_fold(compiled->ranges[t.class_begin].first));
      } else {
        literal = false;
      }
    }
    if (!literal) break;
    key += part;
    key.push_back('/');
  }
  return GlobPattern(std::move(compiled));
}

const std::string& GlobPattern::text() const { return compiled_->text; }
const std::string& GlobPattern::literal_prefix_key() const { return compiled_->literal_prefix_key; }

bool GlobPattern::matches(std::string_view path, GlobMatchOptions options) const {
  // A path that is not valid UTF-8 matches no pattern.
  auto subject = GlobSubject::from(path);
  return subject && matches(*subject, options);
}

bool GlobPattern::matches(const GlobSubject& path, GlobMatchOptions options) const {
  return compiled_->matches(path, options);
}

}  // namespace qb
