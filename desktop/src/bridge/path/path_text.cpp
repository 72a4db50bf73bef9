/*
 * Splits "/"-separated text into typed components and rebuilds paths from them. reduce and
 * normalize fold "." and ".." lexically, while join and resolve concatenate pieces before
 * reducing. dirname, extname and basename read the last component and its offset. resolve alone
 * reads outside state: the working directory.
 */
#include "bridge/path/path_text.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/os_error.hpp"
#include "support/text.hpp"

namespace qb::path {
namespace {

// Only "/" separates components on this platform; a "\" is an ordinary character of a name.
bool ends_with_separator(std::string_view text) { return !text.empty() && text.back() == '/'; }

// Drops the last component of a reduced path; nothing happens at "/" or when empty.
void pop_last(std::string& reduced) {
  // Example: "a" becomes "", "/a" becomes "/" and "a/b" becomes "a". A ".." at the start of a
  // relative path is therefore lost.
  if (reduced.empty() || reduced == "/") return;
  auto slash = reduced.find_last_of('/');
  if (slash == std::string::npos) reduced.clear();
  else if (slash == 0) reduced = "/";
  else reduced.resize(slash);
}

std::string reduce_components(std::string_view path, bool drop_invalid_names) {
  std::string out;
  for (const auto& c : components(path)) {
    switch (c.kind) {
      case ComponentKind::Root: out = "/"; break;
      case ComponentKind::CurDir: break;
      case ComponentKind::ParentDir: pop_last(out); break;
      case ComponentKind::Normal:
        // reduce skips names that are not UTF-8; resolve keeps them.
        if (drop_invalid_names && !is_valid_utf8(c.text)) break;
        if (!out.empty() && !ends_with_separator(out)) out.push_back('/');
        out.append(c.text);
        break;
    }
  }
  return out;
}

}  // namespace

std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  std::size_t i = 0;
  if (!path.empty() && path.front() == '/') {
    // Example: "a//b/" yields names a at offset 0 and b at offset 3, and "/" yields only the root.
    out.push_back({ComponentKind::Root, path.substr(0, 1), 0});
    i = 1;
  } else if (path == "." || path.starts_with("./")) {
    out.push_back({ComponentKind::CurDir, path.substr(0, 1), 0});
    i = 1;
  }
  while (i < path.size()) {
    auto end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(i, end - i);
    if (part == "..") out.push_back({ComponentKind::ParentDir, part, i});
    else if (!part.empty() && part != ".") out.push_back({ComponentKind::Normal, part, i});
    i = end + 1;
  }
  return out;
}

std::string join_two(std::string_view base, std::string_view tail) {
  // An empty base returns the tail unchanged, even when the tail is relative.
  if (is_absolute(tail) || base.empty()) return std::string(tail);
  std::string out(base);
  if (!ends_with_separator(out)) out.push_back('/');
  out.append(tail);
  return out;
}

std::string reduce(std::string_view path) { return reduce_components(path, true); }

std::string normalize(std::string_view path) {
  std::string out = reduce(path);
  // Reduction turns both into "", so they are returned as written; "a/.." still gives "".
  if (out.empty() && path == ".") return ".";
  if (out.empty() && path == "..") return "..";
  // A trailing separator is kept, but an empty result must not turn into the root.
  if (!out.empty() && ends_with_separator(path) && !ends_with_separator(out)) out.push_back('/');
  return out;
}

std::string join(const std::vector<std::string>& paths) {
  std::string text;
  for (const auto& p : paths) {
    text.append(p);
    // Unlike join_two, an absolute piece does not reset the path: {"a","/b"} reduces to "a/b" and
    // {"a","../b"} to "b". An empty result becomes ".".
    if (!ends_with_separator(p)) text.push_back('/');
  }
  std::string out = reduce(text);
  return out.empty() ? "." : out;
}

Result<std::string> resolve(const std::vector<std::string>& paths) {
  // getcwd with a null buffer allocates the text, which free releases.
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return fail("failed to read current dir: " + os_error_text(errno));
  std::string text(cwd.get());
  // Example: working directory /w with {"a","/b","c"} gives "/b/c".
  for (const auto& p : paths) text = join_two(text, p);
  return reduce_components(text, false);
}

Result<std::string> dirname(std::string_view path) {
  auto parts = components(path);
  // Empty paths, "/" and "//" have no parent.
  if (parts.empty() || parts.back().kind == ComponentKind::Root) return fail(std::string(no_parent));
  // The text before the last component, without trailing separators or "." components; a
  // leading root or "." stays.
  std::size_t body = (path.starts_with("/") || path == "." || path.starts_with("./")) ? 1 : 0;
  // Example: "/a/b/" cuts at b's offset 3 to "/a/" and trims to "/a". "a/./b" cuts to "a/./" and
  // trims to "a", and "b" gives "".
  std::string_view parent = path.substr(0, parts.back().offset);
  while (parent.size() > body) {
    if (parent.back() == '/') {
      parent.remove_suffix(1);
    } else if (parent.back() == '.' && (parent.size() == 1 || parent[parent.size() - 2] == '/')) {
      parent.remove_suffix(1);
    } else {
      break;
    }
  }
  return std::string(parent);
}

Result<std::string> extname(std::string_view path) {
  auto parts = components(path);
  if (parts.empty() || parts.back().kind != ComponentKind::Normal) return fail(std::string(no_extension));
  std::string_view name = parts.back().text;
  auto dot = name.find_last_of('.');
  // A dot at position 0 is not an extension, so ".bashrc" has none. "a.tar.gz" gives "gz" without
  // its dot, and "a." gives "".
  if (!is_valid_utf8(name) || dot == std::string_view::npos || dot == 0) return fail(std::string(no_extension));
  return std::string(name.substr(dot + 1));
}

Result<std::string> basename(std::string_view path, std::string_view ext) {
  auto parts = components(path);
  if (parts.empty() || parts.back().kind != ComponentKind::Normal || !is_valid_utf8(parts.back().text))
    return fail(std::string(no_basename));
  std::string_view name = parts.back().text;
  if (ext.empty()) return std::string(name);
  std::string out;
  std::size_t from = 0;
  // Every non-overlapping occurrence of ext is removed, not only a suffix: "a.txt.b.txt" with
  // ".txt" gives "a.b".
  for (auto at = name.find(ext); at != std::string_view::npos; at = name.find(ext, from)) {
    out.append(name.substr(from, at - from));
    from = at + ext.size();
  }
  out.append(name.substr(from));
  return out;
}

bool is_absolute(std::string_view path) { return path.starts_with("/"); }

}  // namespace qb::path
