#pragma once
// Turning paths into pattern text: component normalisation and glob escaping.
#include <string>
#include <string_view>

namespace qb {

// Collapses repeated separators, drops "." components (except a leading one of a relative path)
// and a trailing separator; ".." stays. Purely textual: nothing is resolved on disk.
std::string normalize_path(std::string_view path);

// Wraps each glob metacharacter in brackets: ? * [ ] become [?] [*] [[] []].
std::string escape_glob(std::string_view text);

// The pattern that names exactly `path` (normalised, invalid UTF-8 replaced, escaped).
std::string literal_pattern_text(std::string_view path);

// The pattern for the entries of directory `path`: "<escaped>/*", or "<escaped>/**" when recursive.
std::string directory_pattern_text(std::string_view path, bool recursive);

}  // namespace qb
