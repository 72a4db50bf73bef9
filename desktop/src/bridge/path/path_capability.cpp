/*
 * Builds the "path" capability. Each command reads its named arguments from the invocation,
 * computes a path text or a failure, and answers through the invocation's resolver. The directory
 * environment becomes one shared, immutable copy that resolve_directory reads. The other commands
 * are pure text operations.
 */
#include "bridge/path/path_capability.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "bridge/path/path_text.hpp"
#include "support/text.hpp"

namespace qb::embedded {
extern const std::string_view path_page_script_js;
}

namespace qb {
namespace {

// Every answer is a path text or a failure text; results that are not UTF-8 cannot reach a page.
void answer(const Invocation& inv, Result<std::string> result) {
  // Argument and resolution failures are rejected with their own text.
  if (!result) return inv.resolver.reject(result.error());
  if (!is_valid_utf8(*result)) return inv.resolver.reject(std::string(path::invalid_utf8));
  inv.resolver.resolve(Json(std::move(*result)));
}

// Under the resource directory, a relative-looking path can never climb out: the root becomes
// "_root_" and each ".." becomes "_up_".
std::string resource_relative(std::string_view relative) {
  std::string out;
  for (const auto& c : path::components(relative)) {
    std::string_view name;
    switch (c.kind) {
      case path::ComponentKind::Root: name = "_root_"; break;
      case path::ComponentKind::ParentDir: name = "_up_"; break;
      case path::ComponentKind::CurDir: continue;
      case path::ComponentKind::Normal: name = c.text; break;
    }
    // Example: "/../a/./b" becomes "_root_/_up_/a/b", and "." gives "".
    out = out.empty() ? std::string(name) : path::join_two(out, name);
  }
  return out;
}

Result<std::string> resolve_directory(const Invocation& inv, const PathEnvironment& env) {
  auto args = inv.args();
  auto dir = args.required<BaseDirectory>("directory");
  if (!dir) return fail(dir.error());
  auto relative = args.optional<std::string>("path");
  if (!relative) return fail(relative.error());
  auto base = resolve_base_directory(*dir, env);
  // Without a "path" argument, or when the directory cannot be resolved, the base result is
  // answered as it is.
  if (!base || !*relative) return base;
  if (*dir == BaseDirectory::Resource) return path::join_two(*base, resource_relative(**relative));
  // Here join_two lets an absolute path replace the base and keeps "..", unlike the Resource case.
  return path::join_two(*base, **relative);
}

template <class F>
CommandSpec path_command(F compute) {
  // Every command built here answers through answer, so all of them share its UTF-8 check.
  return CommandSpec{[compute](Invocation inv) { answer(inv, compute(inv)); }, false};
}

Result<std::string> with_path(const Invocation& inv, Result<std::string> (*op)(std::string_view)) {
  auto p = inv.args().required<std::string>("path");
  if (!p) return fail(p.error());
  return op(*p);
}

Result<std::vector<std::string>> paths_argument(const Invocation& inv) {
  return inv.args().required<std::vector<std::string>>("paths");
}

}  // namespace

Capability make_path_capability(PathEnvironment env) {
  Capability cap;
  cap.name = "path";
  // There is nothing to set up; commands work only from their arguments and the shared
  // environment.
  cap.initialise = [](AppHandle&, const Json&) { return ok(); };
  cap.page_script = std::string(embedded::path_page_script_js);
  // Held by pointer, so every copy of the resolve_directory closure reads the same immutable
  // environment.
  auto shared = std::make_shared<const PathEnvironment>(std::move(env));

  cap.commands["resolve_directory"] =
      path_command([shared](const Invocation& inv) { return resolve_directory(inv, *shared); });
  // Unlike join, this starts from the working directory and lets an absolute entry restart the
  // path.
  cap.commands["resolve"] = path_command([](const Invocation& inv) -> Result<std::string> {
    auto paths = paths_argument(inv);
    if (!paths) return fail(paths.error());
    return path::resolve(*paths);
  });
  cap.commands["normalize"] = path_command([](const Invocation& inv) {
    return with_path(inv, [](std::string_view p) -> Result<std::string> { return path::normalize(p); });
  });
  cap.commands["join"] = path_command([](const Invocation& inv) -> Result<std::string> {
    auto paths = paths_argument(inv);
    if (!paths) return fail(paths.error());
    return path::join(*paths);
  });
  cap.commands["dirname"] = path_command([](const Invocation& inv) {
    return with_path(inv, [](std::string_view p) { return path::dirname(p); });
  });
  cap.commands["extname"] = path_command([](const Invocation& inv) {
    return with_path(inv, [](std::string_view p) { return path::extname(p); });
  });
  cap.commands["basename"] = path_command([](const Invocation& inv) -> Result<std::string> {
    auto args = inv.args();
    auto p = args.required<std::string>("path");
    if (!p) return fail(p.error());
    auto ext = args.optional<std::string>("ext");
    if (!ext) return fail(ext.error());
    // A missing "ext" means nothing is removed.
    return path::basename(*p, ext->value_or(""));
  });
  // Answers a JSON boolean directly and skips answer, since the result is not a path text.
  cap.commands["is_absolute"] = CommandSpec{[](Invocation inv) {
                                              auto p = inv.args().required<std::string>("path");
                                              if (!p) return inv.resolver.reject(p.error());
                                              inv.resolver.resolve(Json(path::is_absolute(*p)));
                                            },
                                            false};
  return cap;
}

}  // namespace qb
