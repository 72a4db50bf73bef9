#pragma once
// The persisted scope store: the file-system scope's pattern texts, saved after each grant and
// restored at the next start.
#include <string>
#include <string_view>
#include <vector>

#include "scopes/path_scope.hpp"

namespace qb {

// File layout, all integers unsigned 64-bit little-endian: the allowed count, then each allowed
// entry as a length and that many UTF-8 bytes; the same for the forbidden entries.
struct ScopeStoreRecord {
  std::vector<std::string> allowed;
  std::vector<std::string> forbidden;
  bool operator==(const ScopeStoreRecord&) const = default;
};

std::string encode_scope_store(const ScopeStoreRecord& record);
// Any short or invalid content (including an entry that is not UTF-8) decodes as an empty
// record; bytes after the second list are ignored.
ScopeStoreRecord decode_scope_store(std::string_view bytes);

// Stored entries are pattern text, escaped once; restoring escapes again, so the escaping is
// undone first, repeatedly, until none of the repair texts remains.
std::string repair_entry(std::string_view entry);

enum class EntryKind { File, Directory, RecursiveDirectory };
EntryKind classify_entry(std::string_view entry);
// The parent path when the last component is exactly "*" or "**"; otherwise the entry unchanged.
std::string entry_directory(std::string_view entry);

enum class StoreList { Allowed, Forbidden };
// Grants or denies the entry on `scope` as a file, directory or recursive directory; errors are
// ignored.
void restore_entry(PathScope& scope, std::string_view entry, StoreList list);

// Rewrites the store from the scope's current patterns. The record goes to a temporary file in
// the store's directory that then replaces the store, so an interrupted write never leaves a
// truncated store. Failures are ignored: the scope in memory is unaffected.
void write_store(const PathScope& scope, const std::string& app_data_directory, const std::string& store_path);

}  // namespace qb
