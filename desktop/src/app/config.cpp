/*
 * Turns the JSON configuration document into an AppConfig, rejecting unknown keys and wrongly
 * typed values with messages that name the key path. parse_app_config walks the root object with
 * an ObjectReader and hands each nested section to decode_window, decode_bundle, decode_security,
 * decode_build or a small lambda. Each of these builds its own reader for its own object and calls
 * finish() after reading its fields. Absent keys keep the defaults declared in the record types.
 * compiled_app_config parses the embedded document once, ends the process on failure, and may
 * replace the first window's start location with the build-time service URL.
 */
#include "app/config.hpp"

#include <cstdlib>
#include <iostream>
#include <set>

#include "bridge/api/decode.hpp"

namespace qb::embedded {
// The raw configuration text that compiled_app_config parses.
extern const std::string_view app_config_document;
}

namespace qb {
namespace {

// Reads one JSON object strictly: every key must be consumed, and errors carry the key path.
class ObjectReader {
 public:
  // object_ is held by reference, so the Json must outlive the reader; path_ is the prefix for
  // error messages and is empty at the root.
  ObjectReader(const Json& object, std::string path) : object_(object), path_(std::move(path)) {}

  // The key is marked as seen before the lookup, so finish() accepts it even when it is absent. An
  // absent key leaves out unchanged and keeps its default. A type error is prefixed with the full
  // key path, such as "windows[0].width: ...".
  template <class T>
  Result<void> field(std::string_view key, T& out) {
    seen_.insert(std::string(key));
    auto it = object_.find(std::string(key));
    if (it == object_.end()) return ok();
    auto decoded = decode_json<T>(*it);
    if (!decoded) return fail(at(key) + ": " + decoded.error());
    out = std::move(*decoded);
    return ok();
  }

  // Works like field, but the decoder gets the value and its full key path and writes its own
  // message, so its error is passed on without another prefix.
  template <class T, class Fn>
  Result<void> field_with(std::string_view key, T& out, Fn decode) {
    seen_.insert(std::string(key));
    auto it = object_.find(std::string(key));
    if (it == object_.end()) return ok();
    auto decoded = decode(*it, at(key));
    if (!decoded) return fail(decoded.error());
    out = std::move(*decoded);
    return ok();
  }

  // Must run after every field of the object has been read. It reports only the first key, in the
  // object's iteration order, that no field or field_with call named.
  Result<void> finish() const {
    for (const auto& [key, value] : object_.items())
      if (!seen_.count(key)) return fail(at(key) + ": unknown key");
    return ok();
  }

  // Joins the reader's path and a key: "width" at the root, "windows[0].width" under "windows[0]".
  std::string at(std::string_view key) const { return path_.empty() ? std::string(key) : path_ + "." + std::string(key); }

 private:
  const Json& object_;
  std::string path_;
  std::set<std::string> seen_;
};

// Returns the error of any Result-returning expression from the enclosing function, which must
// itself return a Result; the do/while wrapper lets it stand after an unbraced if.
#define QB_TRY(expr)                              \
  do {                                            \
    if (auto r_ = (expr); !r_) return fail(r_.error()); \
  } while (0)

Result<void> expect_object(const Json& value, const std::string& path) {
  if (!value.is_object()) return fail(path + ": " + invalid_type(value, "a map"));
  return ok();
}

bool is_absolute_url(const std::string& text) {
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(text[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!(alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
  }
  return true;
}

// A string becomes a URL or a path according to is_absolute_url. A list of strings is accepted
// only when allow_list is set, which the build fields set and the window url field does not.
Result<PageLocation> decode_location(const Json& value, const std::string& path, bool allow_list) {
  if (value.is_string()) {
    auto text = value.get<std::string>();
    if (is_absolute_url(text)) return PageLocation(PageUrl{text});
    return PageLocation(PagePath{text});
  }
  if (allow_list && value.is_array()) {
    auto list = decode_json<std::vector<std::string>>(value);
    if (!list) return fail(path + ": " + list.error());
    return PageLocation(PagePaths{*list});
  }
  return fail(path + ": " + invalid_type(value, allow_list ? "a URL, a path or a list of paths" : "a URL or a path"));
}

// A string is kept as one whole policy. A map keeps each directive in iteration order, and a
// single string source is wrapped as a one-element list, so {"img-src": "'self'"} becomes img-src
// -> ['self'].
Result<ContentSecurityPolicy> decode_csp(const Json& value, const std::string& path) {
  if (value.is_string()) return ContentSecurityPolicy(value.get<std::string>());
  if (value.is_object()) {
    std::vector<std::pair<std::string, std::vector<std::string>>> map;
    for (const auto& [name, sources] : value.items()) {
      if (sources.is_string()) {
        map.emplace_back(name, std::vector<std::string>{sources.get<std::string>()});
      } else {
        auto list = decode_json<std::vector<std::string>>(sources);
        if (!list) return fail(path + "." + name + ": " + list.error());
        map.emplace_back(name, *list);
      }
    }
    return ContentSecurityPolicy(std::move(map));
  }
  return fail(path + ": " + invalid_type(value, "a policy string or a map of directives"));
}

// Each key is read into a default-filled WindowSettings, and finish() then rejects any key not
// listed here. The data: check comes last because the location is known only once the url field
// has been decoded.
Result<WindowSettings> decode_window(const Json& value, const std::string& path) {
  QB_TRY(expect_object(value, path));
  WindowSettings w;
  ObjectReader r(value, path);
  QB_TRY(r.field("label", w.label));
  QB_TRY(r.field_with("url", w.location, [](const Json& v, const std::string& p) { return decode_location(v, p, false); }));
  QB_TRY(r.field("userAgent", w.user_agent));
  QB_TRY(r.field("fileDropEnabled", w.file_drop_enabled));
  QB_TRY(r.field("center", w.center));
  QB_TRY(r.field("x", w.x));
  QB_TRY(r.field("y", w.y));
  QB_TRY(r.field("width", w.width));
  QB_TRY(r.field("height", w.height));
  QB_TRY(r.field("minWidth", w.min_width));
  QB_TRY(r.field("minHeight", w.min_height));
  QB_TRY(r.field("maxWidth", w.max_width));
  QB_TRY(r.field("maxHeight", w.max_height));
  QB_TRY(r.field("resizable", w.resizable));
  QB_TRY(r.field("maximizable", w.maximizable));
  QB_TRY(r.field("minimizable", w.minimizable));
  QB_TRY(r.field("closable", w.closable));
  QB_TRY(r.field("title", w.title));
  QB_TRY(r.field("fullscreen", w.fullscreen));
  QB_TRY(r.field("focus", w.focus));
  QB_TRY(r.field("transparent", w.transparent));
  QB_TRY(r.field("maximized", w.maximized));
  QB_TRY(r.field("visible", w.visible));
  QB_TRY(r.field("decorations", w.decorations));
  QB_TRY(r.field("alwaysOnTop", w.always_on_top));
  QB_TRY(r.field("visibleOnAllWorkspaces", w.visible_on_all_workspaces));
  QB_TRY(r.field("contentProtected", w.content_protected));
  QB_TRY(r.field("skipTaskbar", w.skip_taskbar));
  QB_TRY(r.field_with("theme", w.theme, [](const Json& v, const std::string& p) -> Result<std::optional<WindowTheme>> {
    // An explicit null and an absent key both leave the window with no theme.
    if (v.is_null()) return std::optional<WindowTheme>();
    if (v == "dark") return std::optional<WindowTheme>(WindowTheme::Dark);
    if (v == "light") return std::optional<WindowTheme>(WindowTheme::Light);
    return fail(p + ": expected \"light\", \"dark\" or null");
  }));
  QB_TRY(r.field_with("titleBarStyle", w.title_bar_mode, [](const Json& v, const std::string& p) -> Result<TitleBarMode> {
    if (v == "visible") return TitleBarMode::Visible;
    if (v == "transparent") return TitleBarMode::Transparent;
    if (v == "overlay") return TitleBarMode::Overlay;
    return fail(p + ": expected \"visible\", \"transparent\" or \"overlay\"");
  }));
  QB_TRY(r.field("hiddenTitle", w.hidden_title));
  QB_TRY(r.field("acceptFirstMouse", w.accept_first_mouse));
  QB_TRY(r.field("tabbingIdentifier", w.tabbing_identifier));
  QB_TRY(r.field("additionalBrowserArgs", w.additional_browser_args));
  QB_TRY(r.field("shadow", w.shadow));
  QB_TRY(r.field("windowEffects", w.window_effects));
  QB_TRY(r.field("incognito", w.incognito));
  QB_TRY(r.finish());
  // Only an absolute URL can carry the data: scheme, so path locations are not checked here.
  if (auto* url = std::get_if<PageUrl>(&w.location); url && url->url.rfind("data:", 0) == 0)
    return fail(r.at("url") + ": a window may not start on a data: URL");
  return w;
}

// A bare array is shorthand for an allow list with no deny entries; the object form is read
// strictly.
Result<PathScopeSettings> decode_scope(const Json& value, const std::string& path) {
  PathScopeSettings settings;
  if (value.is_array()) {
    auto list = decode_json<std::vector<std::string>>(value);
    if (!list) return fail(path + ": " + list.error());
    settings.allow = *list;
    return settings;
  }
  QB_TRY(expect_object(value, path));
  ObjectReader r(value, path);
  QB_TRY(r.field("allow", settings.allow));
  QB_TRY(r.field("deny", settings.deny));
  QB_TRY(r.field("requireLiteralLeadingDot", settings.require_literal_leading_dot));
  QB_TRY(r.finish());
  return settings;
}

Result<RemoteAccessRule> decode_rule(const Json& value, const std::string& path) {
  QB_TRY(expect_object(value, path));
  RemoteAccessRule rule;
  ObjectReader r(value, path);
  QB_TRY(r.field("scheme", rule.scheme));
  // field() accepts an absent key, so the required domain has to be checked for presence before it
  // is read.
  if (!value.contains("domain")) return fail(path + ".domain: missing");
  QB_TRY(r.field("domain", rule.domain));
  QB_TRY(r.field("windows", rule.windows));
  QB_TRY(r.field("plugins", rule.plugins));
  QB_TRY(r.finish());
  return rule;
}

Result<SecuritySettings> decode_security(const Json& value, const std::string& path) {
  QB_TRY(expect_object(value, path));
  SecuritySettings s;
  ObjectReader r(value, path);
  // Shared by csp and devCsp: null means no policy, and any other value must be a policy string or
  // a directive map.
  auto optional_csp = [](const Json& v, const std::string& p) -> Result<std::optional<ContentSecurityPolicy>> {
    if (v.is_null()) return std::optional<ContentSecurityPolicy>();
    auto csp = decode_csp(v, p);
    if (!csp) return fail(csp.error());
    return std::optional<ContentSecurityPolicy>(*csp);
  };
  QB_TRY(r.field_with("csp", s.csp, optional_csp));
  QB_TRY(r.field_with("devCsp", s.dev_csp, optional_csp));
  QB_TRY(r.field("freezePrototype", s.freeze_prototype));
  QB_TRY(r.field_with("cspModificationLock", s.csp_modification_lock,
                      [](const Json& v, const std::string& p) -> Result<CspModificationLock> {
                        if (v.is_boolean()) return CspModificationLock(v.get<bool>());
                        auto list = decode_json<std::vector<std::string>>(v);
                        // Any non-boolean value that is not a list of strings gets this one fixed
                        // message instead of the decoder's own.
                        if (!list) return fail(p + ": expected a boolean or a list of directive names");
                        return CspModificationLock(*list);
                      }));
  QB_TRY(r.field_with("remoteAccess", s.remote_access,
                      [](const Json& v, const std::string& p) -> Result<std::vector<RemoteAccessRule>> {
                        if (!v.is_array()) return fail(p + ": " + invalid_type(v, "a sequence"));
                        std::vector<RemoteAccessRule> rules;
                        for (std::size_t i = 0; i < v.size(); ++i) {
                          // Each rule error carries its index, for example
                          // "security.remoteAccess[2].domain: missing".
                          auto rule = decode_rule(v[i], p + "[" + std::to_string(i) + "]");
                          if (!rule) return fail(rule.error());
                          rules.push_back(*rule);
                        }
                        return rules;
                      }));
  QB_TRY(r.field_with("assetProtocol", s.asset_protocol,
                      [](const Json& v, const std::string& p) -> Result<AssetProtocolSettings> {
                        QB_TRY(expect_object(v, p));
                        AssetProtocolSettings a;
                        ObjectReader ar(v, p);
                        QB_TRY(ar.field("enable", a.enable));
                        // decode_scope already has the decoder signature that field_with expects,
                        // so it is passed directly.
                        QB_TRY(ar.field_with("scope", a.scope, decode_scope));
                        QB_TRY(ar.finish());
                        return a;
                      }));
  QB_TRY(r.finish());
  return s;
}

Result<BundleSettings> decode_bundle(const Json& value, const std::string& path) {
  QB_TRY(expect_object(value, path));
  BundleSettings b;
  ObjectReader r(value, path);
  QB_TRY(r.field("active", b.active));
  QB_TRY(r.field("targets", b.targets));
  QB_TRY(r.field("identifier", b.identifier));
  QB_TRY(r.field("publisher", b.publisher));
  QB_TRY(r.field("icon", b.icon));
  QB_TRY(r.field("resources", b.resources));
  QB_TRY(r.field("copyright", b.copyright));
  QB_TRY(r.field("category", b.category));
  QB_TRY(r.field("shortDescription", b.short_description));
  QB_TRY(r.field("longDescription", b.long_description));
  QB_TRY(r.field("fileAssociations", b.file_associations));
  QB_TRY(r.field("externalBin", b.external_bin));
  // Platform sections are kept as raw JSON objects under their own key. Reading each one through
  // field() marks it as seen for finish(), and an absent or null section is left out.
  for (const char* platform : {"linux", "macOS", "windows", "iOS", "android"}) {
    Json section;
    QB_TRY(r.field(platform, section));
    if (!section.is_null()) {
      if (!section.is_object()) return fail(r.at(platform) + ": " + invalid_type(section, "a map"));
      b.platforms[platform] = section;
    }
  }
  QB_TRY(r.finish());
  // Only an explicit empty string can reach this point, because the default identifier is not
  // empty.
  if (b.identifier.empty()) return fail(r.at("identifier") + ": must not be empty");
  return b;
}

Result<BuildSettings> decode_build(const Json& value, const std::string& path) {
  QB_TRY(expect_object(value, path));
  BuildSettings b;
  ObjectReader r(value, path);
  // Both build locations accept a URL, a path or a list of paths.
  auto location = [](const Json& v, const std::string& p) { return decode_location(v, p, true); };
  QB_TRY(r.field_with("devUrl", b.dev_location, location));
  QB_TRY(r.field_with("frontendDist", b.asset_location, location));
  QB_TRY(r.field("withGlobalBridge", b.global_bridge));
  QB_TRY(r.field("runner", b.runner));
  QB_TRY(r.field("beforeDevCommand", b.before_dev_command));
  QB_TRY(r.field("beforeBuildCommand", b.before_build_command));
  QB_TRY(r.field("beforeBundleCommand", b.before_bundle_command));
  QB_TRY(r.field("features", b.features));
  QB_TRY(r.finish());
  return b;
}

Result<void> parse_semver(const std::string& text, PackageIdentity& id, const std::string& path) {
  unsigned parts[3] = {0, 0, 0};
  std::size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == start || (i - start > 1 && text[start] == '0') || i - start > 9)
      return fail(path + ": not a semantic version: " + text);
    parts[k] = static_cast<unsigned>(std::stoul(text.substr(start, i - start)));
    if (k < 2) {
      if (i >= text.size() || text[i] != '.') return fail(path + ": not a semantic version: " + text);
      ++i;
    }
  }
  if (i != text.size() && text[i] != '-' && text[i] != '+') return fail(path + ": not a semantic version: " + text);
  id.major = parts[0];
  id.minor = parts[1];
  id.patch = parts[2];
  id.version = text;
  return ok();
}

}  // namespace

Json AppConfig::settings_for(const std::string& capability) const {
  auto it = capabilities.find(capability);
  return it == capabilities.end() ? Json() : it->second;
}

std::string AppConfig::app_url() const {
  if (auto* url = std::get_if<PageUrl>(&build.asset_location)) return url->url;
  return "bridge://localhost";
}

Result<AppConfig> parse_app_config(std::string_view document) {
  auto parsed = parse_json(document);
  if (!parsed) return fail("configuration document: " + parsed.error());
  const Json& root = *parsed;
  QB_TRY(expect_object(root, "configuration document"));
  AppConfig c;
  ObjectReader r(root, "");
  QB_TRY(r.field("$schema", c.schema));
  // The package lambda writes authors, description and executableName straight into c.identity;
  // productName and version are applied only after it returns.
  QB_TRY(r.field_with("package", c.package, [&c](const Json& v, const std::string& p) -> Result<PackageSettings> {
    QB_TRY(expect_object(v, p));
    PackageSettings s;
    ObjectReader pr(v, p);
    QB_TRY(pr.field("productName", s.product_name));
    QB_TRY(pr.field("version", s.version));
    QB_TRY(pr.field("authors", c.identity.authors));
    QB_TRY(pr.field("description", c.identity.description));
    QB_TRY(pr.field("executableName", c.identity.executable_name));
    QB_TRY(pr.finish());
    return s;
  }));
  // Without productName the identity keeps its default name. A malformed version fails the whole
  // parse with a "package.version" message.
  if (c.package.product_name) c.identity.name = *c.package.product_name;
  if (c.package.version) QB_TRY(parse_semver(*c.package.version, c.identity, "package.version"));
  QB_TRY(r.field_with("windows", c.windows, [](const Json& v, const std::string& p) -> Result<std::vector<WindowSettings>> {
    if (!v.is_array()) return fail(p + ": " + invalid_type(v, "a sequence"));
    std::vector<WindowSettings> list;
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Each window error is prefixed with its index, for example "windows[1].title: ...".
      auto w = decode_window(v[i], p + "[" + std::to_string(i) + "]");
      if (!w) return fail(w.error());
      list.push_back(*w);
    }
    return list;
  }));
  QB_TRY(r.field_with("bundle", c.bundle, decode_bundle));
  QB_TRY(r.field_with("security", c.security, decode_security));
  QB_TRY(r.field("statusBarIcon", c.status_bar_icon));
  QB_TRY(r.field("macOSPrivateApi", c.macos_private_api));
  QB_TRY(r.field_with("pattern", c.pattern, [](const Json& v, const std::string& p) -> Result<PatternSettings> {
    QB_TRY(expect_object(v, p));
    PatternSettings s;
    // use defaults to brownfield, which ignores options. Isolation requires options.dir to be a
    // string.
    std::string use = "brownfield";
    Json options;
    ObjectReader pr(v, p);
    QB_TRY(pr.field("use", use));
    QB_TRY(pr.field("options", options));
    QB_TRY(pr.finish());
    if (use == "isolation") {
      if (!options.is_object() || !options.contains("dir") || !options["dir"].is_string())
        return fail(p + ".options.dir: the isolation pattern needs a directory");
      s.isolation = true;
      s.isolation_dir = options["dir"].get<std::string>();
    } else if (use != "brownfield") {
      return fail(p + ".use: expected \"brownfield\" or \"isolation\"");
    }
    return s;
  }));
  QB_TRY(r.field_with("build", c.build, decode_build));
  QB_TRY(r.field_with("capabilities", c.capabilities,
                      [](const Json& v, const std::string& p) -> Result<std::map<std::string, Json>> {
                        QB_TRY(expect_object(v, p));
                        std::map<std::string, Json> map;
                        // Capability settings are kept as raw JSON under their names, and unknown
                        // names are allowed; settings_for hands them out unchecked.
                        for (const auto& [name, settings] : v.items()) map[name] = settings;
                        return map;
                      }));
  QB_TRY(r.finish());
  return c;
}

std::shared_ptr<const AppConfig> compiled_app_config() {
  // The function-local static parses only on the first call, even with concurrent callers, and
  // every later call shares the same record. A parse failure prints the message and exits with
  // status 1.
  static const std::shared_ptr<const AppConfig> config = [] {
    auto parsed = parse_app_config(embedded::app_config_document);
    if (!parsed) {
      std::cerr << "error while running the application: invalid compiled-in configuration: " << parsed.error() << "\n";
      std::exit(1);
    }
    // A non-empty QUILLBEAM_SERVICE_URL replaces the first window's start location, read as a URL
    // or a path by the same rule as the url field. With no windows configured it has no effect.
    std::string service_url = QUILLBEAM_SERVICE_URL;
    if (!service_url.empty() && !parsed->windows.empty()) {
      parsed->windows[0].location =
          is_absolute_url(service_url) ? PageLocation(PageUrl{service_url}) : PageLocation(PagePath{service_url});
    }
    return std::make_shared<const AppConfig>(std::move(*parsed));
  }();
  return config;
}

}  // namespace qb
