#pragma once
// Pure path arithmetic on "/"-separated text: components, reduction, joining and splitting.
// Nothing here touches the file system except `resolve_path`, which reads the working directory.
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace qb::path {

inline constexpr std::string_view no_parent = "path does not have a parent";
inline constexpr std::string_view no_extension = "path does not have an extension";
inline constexpr std::string_view no_basename = "path does not have a basename";
inline constexpr std::string_view unknown_path = "unknown path";
inline constexpr std::string_view invalid_utf8 = "path contains invalid UTF-8 characters";

enum class ComponentKind { Root, CurDir, ParentDir, Normal };

struct Component {
  ComponentKind kind;
  std::string_view text;  // a view into the split path
  std::size_t offset;     // where the component starts in the split path
};

// Splits a path: a leading "/" is the root, "." counts only at the start of a relative path,
// ".." is a parent marker, everything else a name; repeated and trailing "/" vanish.
std::vector<Component> components(std::string_view path);

// Ordinary joining: an absolute `tail` replaces `base`; otherwise one "/" between them.
std::string join_two(std::string_view base, std::string_view tail);

// Lexical reduction that never makes a path absolute: "." skipped, ".." drops the last name.
std::string reduce(std::string_view path);

std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& paths);
// Absolute, reduced form of the paths joined onto the working directory.
Result<std::string> resolve(const std::vector<std::string>& paths);
Result<std::string> dirname(std::string_view path);
Result<std::string> extname(std::string_view path);
Result<std::string> basename(std::string_view path, std::string_view ext);
bool is_absolute(std::string_view path);

}  // namespace qb::path
