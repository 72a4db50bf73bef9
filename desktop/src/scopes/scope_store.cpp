/*
 * Reads and writes the store of scope patterns and turns stored entries back into grants. The
 * format is two lists, allowed then forbidden, each a little-endian u64 count followed by entries
 * as a u64 length plus UTF-8 bytes. Restoring first strips escaping with repair_entry, classifies
 * the entry by its trailing wildcard, and calls the matching PathScope grant or deny operation,
 * which escapes it again. Writing snapshots the scope's pattern texts into a fresh temporary file,
 * syncs it and renames it over the store.
 */
#include "scopes/scope_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>

#include "support/random.hpp"
#include "support/text.hpp"

namespace qb {
namespace {

// Room reserved up front while decoding, whatever count the file declares.
constexpr std::uint64_t kMaxReservedEntries = 43690;

struct Repair {
  std::string_view found, replacement;
};
// No two of these texts can start at the same position, so the order only documents them.
constexpr std::array<Repair, 7> kRepairs{{
    {"[[]", "["},
    {"[]]", "]"},
    {"[?]", "?"},
    {"[*]", "*"},
    {"\\?\\?", "\\?"},
    {"\\\\?\\\\?\\", "\\\\?\\"},
    {"\\\\?\\\\\\?\\", "\\\\?\\"},
}};

// Least significant byte first: 258 is written as 02 01 followed by six zero bytes.
void put_u64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  std::optional<std::uint64_t> u64() {
    if (bytes_.size() < 8) return std::nullopt;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[i])) << (8 * i);
    bytes_.remove_prefix(8);
    return value;
  }
  // Each entry's length is checked against the bytes left, and its text against UTF-8, before it
  // is taken. The reservation is capped, so a huge declared count allocates little until entries
  // actually arrive.
  std::optional<std::vector<std::string>> list() {
    auto count = u64();
    if (!count) return std::nullopt;
    std::vector<std::string> entries;
    entries.reserve(std::min(*count, kMaxReservedEntries));
    for (std::uint64_t i = 0; i < *count; ++i) {
      auto length = u64();
      if (!length || *length > bytes_.size()) return std::nullopt;
      std::string_view text = bytes_.substr(0, *length);
      if (!is_valid_utf8(text)) return std::nullopt;
      entries.emplace_back(text);
      bytes_.remove_prefix(*length);
    }
    return entries;
  }

 private:
  std::string_view bytes_;
};

// One left-to-right pass; false when nothing was replaced.
bool repair_pass(std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    bool replaced = false;
    for (const auto& repair : kRepairs) {
      if (rest.starts_with(repair.found)) {
        out += repair.replacement;
        rest.remove_prefix(repair.found.size());
        replaced = changed = true;
        break;
      }
    }
    if (!replaced) {
      out.push_back(rest.front());
      rest.remove_prefix(1);
    }
  }
  text = std::move(out);
  return changed;
}

// Continues after partial writes and EINTR; any other error gives false.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string random_suffix() {
  std::array<std::byte, 8> bytes{};
  random_bytes(bytes);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (std::byte b : bytes) {
    out.push_back(hex[static_cast<unsigned>(b) >> 4]);
    out.push_back(hex[static_cast<unsigned>(b) & 15]);
  }
  return out;
}

}  // namespace

std::string encode_scope_store(const ScopeStoreRecord& record) {
  std::string out;
  for (const auto* list : {&record.allowed, &record.forbidden}) {
    put_u64(out, list->size());
    for (const auto& entry : *list) {
      put_u64(out, entry.size());
      out += entry;
    }
  }
  return out;
}

// A failure in either list yields an empty record rather than a partial one; bytes after the
// second list are not looked at.
ScopeStoreRecord decode_scope_store(std::string_view bytes) {
  Reader reader(bytes);
  auto allowed = reader.list();
  if (!allowed) return {};
  auto forbidden = reader.list();
  if (!forbidden) return {};
  return {std::move(*allowed), std::move(*forbidden)};
}

std::string repair_entry(std::string_view entry) {
  std::string text(entry);
  // Repeats until a pass changes nothing, because one pass does not rescan what it wrote:
  // "[[][*][]]" becomes "[*]" after the first pass and "*" after the second.
  while (repair_pass(text)) {
  }
  return text;
}

EntryKind classify_entry(std::string_view entry) {
  // "**" is checked first because every such entry also ends with "*".
  if (entry.ends_with("**")) return EntryKind::RecursiveDirectory;
  if (entry.ends_with("*")) return EntryKind::Directory;
  return EntryKind::File;
}

std::string entry_directory(std::string_view entry) {
  std::size_t slash = entry.rfind('/');
  std::string_view last = slash == std::string_view::npos ? entry : entry.substr(slash + 1);
  if (last != "*" && last != "**") return std::string(entry);
  if (slash == std::string_view::npos) return {};
  std::string_view parent = entry.substr(0, slash);
  // Separators before the last component belong to it: "/a//*" has the parent "/a", "/*" the root.
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty() && entry.front() == '/') return "/";
  return std::string(parent);
}

// Failures from the scope are dropped, so one bad entry does not stop the others from being
// restored.
void restore_entry(PathScope& scope, std::string_view entry, StoreList list) {
  const bool allowed = list == StoreList::Allowed;
  switch (classify_entry(entry)) {
    case EntryKind::File:
      (void)(allowed ? scope.grant_file(entry) : scope.deny_file(entry));
      break;
    case EntryKind::Directory:
    case EntryKind::RecursiveDirectory: {
      bool recursive = classify_entry(entry) == EntryKind::RecursiveDirectory;
      std::string directory = entry_directory(entry);
      (void)(allowed ? scope.grant_directory(directory, recursive) : scope.deny_directory(directory, recursive));
      break;
    }
  }
}

void write_store(const PathScope& scope, const std::string& app_data_directory, const std::string& store_path) {
  ScopeStoreRecord record;
  for (const auto& pattern : scope.granted_patterns()) record.allowed.push_back(pattern.text());
  for (const auto& pattern : scope.denied_patterns()) record.forbidden.push_back(pattern.text());
  const std::string bytes = encode_scope_store(record);

  std::error_code ignored;
  // A failure here is ignored; if the directory is missing, the open below fails and nothing is
  // written.
  std::filesystem::create_directories(app_data_directory, ignored);
  // The random suffix and O_EXCL give a fresh temporary file. Only when the bytes are written,
  // synced and closed without error does rename replace the store; otherwise the temporary file is
  // removed and the old store stays.
  const std::string temporary = store_path + "." + random_suffix() + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return;
  bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), store_path.c_str()) != 0) ::unlink(temporary.c_str());
}

}  // namespace qb
