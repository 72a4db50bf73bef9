/*
 * Builds pattern text from plain paths: normalize_path tidies the components, escape_glob brackets
 * metacharacters, and the literal and directory forms combine the two after invalid UTF-8 is
 * replaced.
 */
#include "scopes/pattern_text.hpp"

#include "support/text.hpp"

namespace qb {

// Examples: "//a/./b/" gives "/a/b", "./a" keeps its leading ".", and "" stays "". The loop runs
// until start passes the size, so the empty piece after a trailing "/" is visited and dropped.
std::string normalize_path(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::string out = absolute ? "/" : "";
  bool first = true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    bool keep = !part.empty() && (part != "." || (first && !absolute && start == 0));
    if (keep) {
      if (!out.empty() && out.back() != '/') out.push_back('/');
      out.append(part);
    }
    if (!part.empty()) first = false;
    start = end + 1;
  }
  return out;
}

// Works byte by byte; the metacharacters are ASCII, so multi-byte UTF-8 sequences pass through
// unchanged.
std::string escape_glob(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '?' || c == '*' || c == '[' || c == ']') {
      out.push_back('[');
      out.push_back(c);
      out.push_back(']');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string literal_pattern_text(std::string_view path) { return escape_glob(utf8_lossy(normalize_path(path))); }

std::string directory_pattern_text(std::string_view path, bool recursive) {
  std::string text = literal_pattern_text(path);
  // Joined as paths join: the root is already "/" ("//*" would name an empty component), and an
  // empty path stays relative rather than turning into the root's pattern.
  if (!text.empty() && text.back() != '/') text.push_back('/');
  text += recursive ? "**" : "*";
  return text;
}

}  // namespace qb
