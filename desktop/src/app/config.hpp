#pragma once
// The compiled-in application configuration record. Built once at start from the embedded
// document, then shared read-only.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace qb {

// A window or build location: an absolute URL, a path inside the embedded assets, or (build
// fields only) a list of paths.
struct PageUrl { std::string url; };
struct PagePath { std::string path; };
struct PagePaths { std::vector<std::string> paths; };
using PageLocation = std::variant<PageUrl, PagePath, PagePaths>;

enum class TitleBarMode { Visible, Transparent, Overlay };
enum class WindowTheme { Light, Dark };

struct PackageSettings {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
};

struct WindowSettings {
  std::string label = "main";
  PageLocation location = PagePath{"index.html"};
  std::optional<std::string> user_agent;
  bool file_drop_enabled = true;
  bool center = false;
  std::optional<double> x, y;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  std::string title = "Quillbeam";
  bool fullscreen = false, focus = true, transparent = false, maximized = false, visible = true;
  bool decorations = true, always_on_top = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false;
  std::optional<WindowTheme> theme;
  TitleBarMode title_bar_mode = TitleBarMode::Visible;
  bool hidden_title = false, accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<Json> window_effects;
  bool incognito = false;
};

// A whole policy text, or directive name -> sources.
using ContentSecurityPolicy = std::variant<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>>;
// true: no directive may be modified; false: all may; list: those directives may not.
using CspModificationLock = std::variant<bool, std::vector<std::string>>;

struct RemoteAccessRule {
  std::optional<std::string> scheme;
  std::string domain;
  std::vector<std::string> windows;
  std::vector<std::string> plugins;
};

struct PathScopeSettings {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  // Leading dots in file names are matched only literally unless this is false.
  std::optional<bool> require_literal_leading_dot;
};

struct AssetProtocolSettings {
  bool enable = false;
  PathScopeSettings scope;
};

struct SecuritySettings {
  std::optional<ContentSecurityPolicy> csp;
  std::optional<ContentSecurityPolicy> dev_csp;
  bool freeze_prototype = false;
  CspModificationLock csp_modification_lock = true;
  std::vector<RemoteAccessRule> remote_access;
  AssetProtocolSettings asset_protocol;
};

struct PatternSettings {
  bool isolation = false;
  std::string isolation_dir;
};

struct BuildSettings {
  PageLocation dev_location = PageUrl{"http://localhost:3000/"};
  PageLocation asset_location = PagePath{"../src"};
  bool global_bridge = true;
  std::optional<std::string> runner;
  std::optional<std::string> before_dev_command, before_build_command, before_bundle_command;
  std::optional<std::vector<std::string>> features;
};

struct BundleSettings {
  bool active = true;
  Json targets = "all";
  std::string identifier = "quillbeam";
  std::optional<std::string> publisher;
  std::vector<std::string> icon;
  std::optional<std::vector<std::string>> resources;
  std::optional<std::string> copyright;
  std::optional<std::string> category, short_description, long_description;
  std::optional<Json> file_associations;
  std::optional<std::vector<std::string>> external_bin;
  Json platforms = Json::object();  // packaging-only sections, kept as written
};

struct PackageIdentity {
  std::string name = "Quillbeam";
  std::string version = "2.0.0";
  unsigned major = 2, minor = 0, patch = 0;
  std::string authors = "you";
  std::string description = "Quillbeam";
  std::string executable_name = "quillbeam";
};

struct AppConfig {
  std::optional<std::string> schema;
  PackageSettings package;
  PackageIdentity identity;
  std::vector<WindowSettings> windows;
  BundleSettings bundle;
  SecuritySettings security;
  std::optional<Json> status_bar_icon;
  bool macos_private_api = false;
  PatternSettings pattern;
  BuildSettings build;
  std::map<std::string, Json> capabilities;  // capability name -> settings value

  // The capability's settings value, or JSON null when absent.
  Json settings_for(const std::string& capability) const;
  // The origin of the application scheme: the asset location when it is an absolute URL,
  // otherwise "bridge://localhost".
  std::string app_url() const;
};

// Decodes and validates a configuration document. Errors name the offending key path,
// e.g. "windows[0].width: invalid type: string \"x\", expected f64".
Result<AppConfig> parse_app_config(std::string_view document);

// The record compiled into this executable (parsed once; shared read-only).
std::shared_ptr<const AppConfig> compiled_app_config();

}  // namespace qb
