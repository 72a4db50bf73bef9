#pragma once
// Opening paths and URLs with the desktop's handler, or with an application the page names.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/api/capability.hpp"
#include "bridge/api/decode.hpp"
#include "capabilities/shell/scope.hpp"
#include "capabilities/shell/scope_error.hpp"

namespace qb {

// Applications the page may name in "with" (matched case-insensitively; "chrome" also names
// Google Chrome).
enum class OpenProgram { Open, Start, XdgOpen, Gio, GnomeOpen, KdeOpen, Wslview, Firefox, GoogleChrome, Chromium, Safari };

// The name handed to the system: "open", "start", "xdg-open", "gio", "gnome-open", "kde-open",
// "wslview", "Firefox", "Google Chrome", "Chromium", "Safari".
std::string_view open_program_name(OpenProgram program);

// The program that runs the application on Linux (looked up on PATH): "firefox",
// "google-chrome", "chromium", "safari"; the opener tools under their own names ("xdg-open",
// "gio", "gnome-open", "kde-open", "wslview"); "open" and "start", the macOS and Windows
// openers, become "xdg-open".
std::string_view open_program_executable(OpenProgram program);

// Accepts a name in any case; nullopt for names outside the table.
std::optional<OpenProgram> parse_open_program(std::string_view name);

// A JSON string naming an OpenProgram. Unknown names fail with "unknown program <name>" (the
// name as sent); other JSON values with a reader-style type error.
template <>
struct JsonDecoder<OpenProgram> {
  static Result<OpenProgram> decode(const Json& value);
};

// How the platform opens things.
struct Opener {
  enum class NamedApplication {
    // program <path> -a <system name>: an opener that takes an application name (macOS open).
    ApplicationFlag,
    // <application's own program> <path>: Linux has no opener that takes an application name,
    // so a named application's program (open_program_executable) is run directly with the path
    // as its one argument; "gio" becomes "gio open <path>", which is how that tool opens things.
    // A program that is not installed fails to start (ScopeIoFailure).
    RunApplication,
  };

  // Opens with the default handler: program <path>. A name without "/" is looked up on PATH.
  std::string program;
  NamedApplication named_application = NamedApplication::RunApplication;

  // Linux: "xdg-open", applications run directly.
  static Opener platform_default();
};

// The argument vector of one launch (element 0 is the program to run). The path is one element,
// unchanged; nothing is quoted or expanded by a shell.
std::vector<std::string> open_command(const Opener& opener, std::string_view path, std::optional<OpenProgram> with);

// Starts `argv` fully detached: double fork, setsid in the grandchild, standard streams on
// /dev/null, no descriptors of ours inherited, default signal dispositions. Only the
// intermediate child is reaped; the launched program is never waited for. A failure to start
// (including a program that cannot be executed) is ScopeIoFailure.
std::expected<void, ScopeError> launch_detached(const std::vector<std::string>& argv);

// The "open" command: arguments "path" (string) and "with" (OpenProgram name, null or absent
// for the default handler). Answers null once the launch has started.
void handle_open(Invocation inv, const ShellScope& scope, const Opener& opener);

}  // namespace qb
