#include "scopes/persisted_scope.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "scopes/scope_store.hpp"

namespace qb {
namespace {

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

void restore_from_store(PathScope& scope, const std::string& store_path) {
  ScopeStoreRecord record;
  try {
    if (auto bytes = read_file(store_path)) record = decode_scope_store(*bytes);
  } catch (const std::exception&) {
    record = {};  // an unreadable store counts as empty
  }
  for (const auto& entry : record.allowed) restore_entry(scope, repair_entry(entry), StoreList::Allowed);
  for (const auto& entry : record.forbidden) restore_entry(scope, repair_entry(entry), StoreList::Forbidden);
}

void set_up(AppHandle& app, const std::function<Result<std::string>(AppHandle&)>& app_data_directory) {
  auto registered = app.state().get<FileSystemScope>();
  std::shared_ptr<PathScope> scope = registered ? registered->scope : nullptr;
  auto directory = app_data_directory(app);
  if (!directory) return;
  const std::string store_path = (std::filesystem::path(*directory) / kScopeStoreFileName).string();
  if (!scope) return;

  // Pages must never reach the store through the scope it describes.
  (void)scope->deny_file(store_path);

  struct stat st {};
  if (::stat(store_path.c_str(), &st) == 0) {
    restore_from_store(*scope, store_path);
    // Replaces damaged or doubly escaped entries at once, even if nothing is granted later.
    write_store(*scope, *directory, store_path);
  }

  // The listener lives inside the scope, so it holds the scope weakly.
  std::weak_ptr<PathScope> weak = scope;
  scope->subscribe([weak, dir = *directory, store_path](const PathScopeEvent& event) {
    if (event.kind != PathScopeEvent::Kind::Allowed) return;
    if (auto current = weak.lock()) write_store(*current, dir, store_path);
  });
}

}  // namespace

Capability make_persisted_scope_capability(std::function<Result<std::string>(AppHandle&)> app_data_directory) {
  Capability capability;
  capability.name = "persisted-scope";
  auto once = std::make_shared<std::once_flag>();
  capability.initialise = [app_data_directory = std::move(app_data_directory), once](AppHandle& app,
                                                                                     const Json&) -> Result<void> {
    std::call_once(*once, [&] { set_up(app, app_data_directory); });
    return ok();
  };
  return capability;
}

}  // namespace qb
