/*
 * Runs the application: it registers capabilities, opens the configured windows on the event loop,
 * and routes bridge calls from pages to capability command handlers. Calls arrive over two
 * transports, script messages and the ipc scheme. Both are parsed into a request and passed to
 * route, which applies the remote-access rules and runs the handler either inline or on the worker
 * pool. store_mutex_ guards the capability list and windows_mutex_ guards the window map. Hooks
 * are copied out under the lock and called after it is released, except for the navigation and
 * page-load hooks.
 */
#include "app/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "app/app_scheme.hpp"
#include "app/menu.hpp"
#include "bridge/api/decode.hpp"
#include "bridge/transports.hpp"
#include "support/url.hpp"

namespace qb {

// transport_script_, channels_ and events_ are all built from names_, so every page script and
// both hubs share one set of random bridge names for this runtime.
Runtime::Runtime(AppContext context, RuntimeModules modules, std::unique_ptr<platform::EventLoop> loop)
    : context_(std::move(context)),
      modules_(std::move(modules)),
      loop_(std::move(loop)),
      names_(BridgeNames::random()),
      transport_script_(render_transport_script(names_)),
      channels_(std::make_shared<ChannelHub>(static_cast<ChannelHost&>(*this), names_.delivery_chain)),
      events_(std::make_unique<EventHub>(static_cast<EventHost&>(*this), names_)),
      pool_(std::make_unique<WorkerPool>()) {}

Runtime::~Runtime() {
  // Workers may still hold handlers that reach back into the runtime: stop them first.
  pool_.reset();
}

// ---- capability store ----

void Runtime::register_capability(Capability capability) {
  // Replaces any entry with the same name. The new entry stays uninitialised until run()
  // initialises every stored entry.
  std::lock_guard lock(store_mutex_);
  std::erase_if(store_, [&](const CapabilityEntry& entry) { return entry.capability.name == capability.name; });
  store_.push_back(CapabilityEntry{std::move(capability), false});
}

std::vector<std::string> Runtime::capability_names() const {
  std::lock_guard lock(store_mutex_);
  std::vector<std::string> names;
  for (const auto& entry : store_) names.push_back(entry.capability.name);
  return names;
}

Result<void> Runtime::initialise(CapabilityEntry& entry) {
  // The flag is set before the capability's initialise runs, so each entry is tried at most once,
  // even when that attempt fails. The capability receives its own settings from the configuration,
  // or null when none are set.
  if (entry.initialised) return ok();
  entry.initialised = true;
  if (!entry.capability.initialise) return ok();
  auto result = entry.capability.initialise(*this, context_.config->settings_for(entry.capability.name));
  if (!result) return fail("failed to initialize plugin `" + entry.capability.name + "`: " + result.error());
  return ok();
}

Result<void> Runtime::add_builtin(Capability capability) {
  // Initialisation runs before store_mutex_ is taken. The entry is then stored as already
  // initialised, and run()'s later pass skips it.
  CapabilityEntry entry{std::move(capability), false};
  if (auto initialised = initialise(entry); !initialised) return initialised;
  std::lock_guard lock(store_mutex_);
  std::erase_if(store_, [&](const CapabilityEntry& e) { return e.capability.name == entry.capability.name; });
  store_.push_back(std::move(entry));
  return ok();
}

void Runtime::deliver(const AppEvent& event) {
  // Hooks are copied under the lock and called after it is released, so a hook may register
  // capabilities or deliver further events.
  std::vector<std::function<void(const AppEvent&)>> hooks;
  {
    std::lock_guard lock(store_mutex_);
    for (const auto& entry : store_)
      if (entry.capability.on_event) hooks.push_back(entry.capability.on_event);
  }
  for (const auto& hook : hooks) hook(event);
}

// ---- start-up and shut-down ----

Result<int> Runtime::run() {
  const AppConfig& config = *context_.config;
  loop_->set_menu(default_menu(config, loop_->application_name()));

  // Built-ins are added in a fixed order: path, events, then the remote-access rules and asset
  // scope, then channels. A failure at any step returns before the loop starts.
  if (modules_.path_capability)
    if (auto added = add_builtin(modules_.path_capability(*this)); !added) return fail(added.error());
  if (auto added = add_builtin(events_->make_capability()); !added) return fail(added.error());

  rules_ = std::make_unique<RemoteAccessRules>(config.security.remote_access);
  if (modules_.build_asset_scope)
    if (auto built = modules_.build_asset_scope(*this); !built) return fail(built.error());

  if (auto added = add_builtin(channels_->make_capability()); !added) return fail(added.error());

  {
    // This pass catches capabilities added through register_capability, skips the already
    // initialised built-ins, and holds store_mutex_ throughout.
    std::lock_guard lock(store_mutex_);
    for (auto& entry : store_)
      if (auto initialised = initialise(entry); !initialised) return fail(initialised.error());
  }

  platform::LoopCallbacks callbacks;
  // Windows open once the loop is ready. The first window that fails quits the loop with status 1,
  // and Ready is not delivered.
  callbacks.ready = [this, &config] {
    for (const auto& settings : config.windows) {
      if (auto created = create_window(settings); !created) {
        std::cerr << "Failed to setup app: " << created.error() << std::endl;
        loop_->quit(1);
        return;
      }
    }
    deliver(app_event::Ready{});
  };
  callbacks.quit_requested = [this] { loop_->quit(0); };
  // Blocks until the loop quits; Exit is delivered with the loop's status afterwards.
  int code = loop_->run(std::move(callbacks));
  deliver(app_event::Exit{code});
  return code;
}

void Runtime::run_on_main(std::function<void()> task) { loop_->post(std::move(task)); }

void Runtime::run_async(std::function<void()> task) { pool_->post(std::move(task)); }

std::shared_ptr<ChannelSink> Runtime::channel_sink() {
  // Without a window to bind to, messages go nowhere; calls get their own page-bound sink.
  struct NoPage : ChannelSink {
    bool send(CallbackId, const std::string&, CommandBody) override { return false; }
  };
  static auto none = std::make_shared<NoPage>();
  return none;
}

bool Runtime::on_main_thread() const { return loop_->on_main_thread(); }

// ---- windows ----

std::vector<std::string> Runtime::window_labels() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, entry] : windows_) labels.push_back(label);
  return labels;
}

platform::Window* Runtime::window(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.window.get();
}

std::string Runtime::current_url(const std::string& label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? std::string() : it->second.window->current_url();
}

// The window pointer is looked up under windows_mutex_ and used after the lock is released. The
// result is false only when no window has the label.
bool Runtime::evaluate_in_window(const std::string& label, const std::string& script, std::function<void()> done) {
  platform::Window* window = nullptr;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    window = it->second.window.get();
  }
  // A script without a follower needs no completion value sent back from the web process.
  if (done)
    window->evaluate_script_then(script, std::move(done));
  else
    window->evaluate_script(script);
  return true;
}

Result<void> Runtime::evaluate_in_window(const std::string& label, const std::string& script) {
  if (!evaluate_in_window(label, script, nullptr)) return fail("window not found: " + label);
  return ok();
}

namespace {

std::string resolve_location(const PageLocation& location, const std::string& app_url) {
  if (const auto* url = std::get_if<PageUrl>(&location)) return url->url;
  std::string path = std::get_if<PagePath>(&location) ? std::get<PagePath>(location).path : "index.html";
  if (path == "index.html") return app_url;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  return app_url + "/" + path;
}

// Min size, max size and position are set only when both of their coordinates are configured, so a
// lone minWidth is dropped.
platform::WindowOptions window_options(const WindowSettings& s) {
  platform::WindowOptions o;
  o.label = s.label;
  o.title = s.title;
  o.width = s.width;
  o.height = s.height;
  if (s.min_width && s.min_height) o.min_size = std::make_pair(*s.min_width, *s.min_height);
  if (s.max_width && s.max_height) o.max_size = std::make_pair(*s.max_width, *s.max_height);
  if (s.x && s.y) o.position = std::make_pair(*s.x, *s.y);
  o.resizable = s.resizable;
  o.fullscreen = s.fullscreen;
  o.maximized = s.maximized;
  o.visible = s.visible;
  o.decorations = s.decorations;
  o.always_on_top = s.always_on_top;
  o.visible_on_all_workspaces = s.visible_on_all_workspaces;
  o.content_protected = s.content_protected;
  o.skip_taskbar = s.skip_taskbar;
  o.shadow = s.shadow;
  o.transparent = s.transparent;
  o.hidden_title = s.hidden_title;
  o.focus = s.focus;
  if (s.theme) o.theme = *s.theme == WindowTheme::Dark ? platform::Theme::Dark : platform::Theme::Light;
  o.title_bar = s.title_bar_mode == TitleBarMode::Visible       ? platform::TitleBar::Visible
                : s.title_bar_mode == TitleBarMode::Transparent ? platform::TitleBar::Transparent
                                                                : platform::TitleBar::Overlay;
  return o;
}

}  // namespace

Result<void> Runtime::create_window(const WindowSettings& settings) {
  const AppConfig& config = *context_.config;
  // The origin comes from the resolved start URL and is captured by the bridge and asset scheme
  // handlers, so it stays fixed whatever the page later navigates to.
  std::string url = resolve_location(settings.location, config.app_url());
  auto parts = split_url(url);
  if (!parts) return fail("invalid window URL: " + url);
  // The resolved URL is checked again because a path location is joined to app_url(), which comes
  // from the build asset location and not from the window's url field.
  if (parts->scheme == "data") return fail("a window may not start on a data: URL");
  std::string origin = parts->origin();

  const std::string label = settings.label;
  platform::WebViewOptions web;
  web.url = url;
  web.schemes.emplace_back("bridge", [this, origin](platform::SchemeRequest request, platform::SchemeResponder respond) {
    respond(serve_app_scheme(request, *context_.assets, *context_.config, origin));
  });
  web.schemes.emplace_back("ipc", [this, label](platform::SchemeRequest request, platform::SchemeResponder respond) {
    on_ipc_request(label, std::move(request), std::move(respond));
  });
  // Local files are served on the worker pool; the request and responder are moved into the task
  // and the answer is given from there.
  if (modules_.serve_local_file) {
    web.schemes.emplace_back("asset", [this, origin](platform::SchemeRequest request, platform::SchemeResponder respond) {
      run_async([serve = modules_.serve_local_file, origin, request = std::move(request), respond = std::move(respond)] {
        respond(serve(request, origin));
      });
    });
  }

  // The metadata script lists every open window plus this one; the label is added only when no
  // open window already uses it.
  std::vector<std::string> labels = window_labels();
  if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
  MainScriptInputs inputs;
  inputs.freeze_prototype = config.security.freeze_prototype;
  inputs.global_bridge = config.build.global_bridge;
  inputs.pattern = Json{{"pattern", config.pattern.isolation ? "isolation" : "brownfield"}};
  {
    std::lock_guard lock(store_mutex_);
    for (const auto& entry : store_)
      if (!entry.capability.page_script.empty()) inputs.capability_scripts.push_back(entry.capability.page_script);
  }
  web.user_scripts = {transport_script_, render_metadata_script(labels, label), render_main_script(inputs, names_)};
  web.user_agent = settings.user_agent;
  web.devtools = false;
  web.incognito = settings.incognito;
  if (modules_.website_data_directory)
    if (auto dir = modules_.website_data_directory()) web.data_directory = *dir;
  web.file_drop = settings.file_drop_enabled;
  web.transparent = settings.transparent;
  web.accept_first_mouse = settings.accept_first_mouse;

  // adjust_web_view runs after every option above has been set, so it can override any of them.
  if (modules_.adjust_web_view) modules_.adjust_web_view(web);

  platform::WindowOptions options = window_options(settings);
  const auto& icon = context_.default_icon;
  // The icon must be RGBA: a 16x16 icon needs exactly 16*16*4 = 1024 bytes. The product is
  // computed in size_t.
  if (icon.rgba.size() % 4 != 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return fail("invalid icon: the buffer size must be width * height * 4");
  options.icon = icon;

  platform::WindowCallbacks callbacks;
  callbacks.close_requested = [this, label] { return on_close_requested(label); };
  callbacks.destroyed = [this, label] { on_destroyed(label); };
  callbacks.event = [this, label](const platform::WindowEvent& event) { on_window_event(label, event); };
  callbacks.script_message = [this, label](platform::ScriptMessage message) {
    on_script_message(label, std::move(message));
  };
  callbacks.navigation = [this, label](const std::string& target) { return on_navigation(label, target); };
  // Both the initial creation and each committed navigation tell the channel hub that this label's
  // page has changed.
  callbacks.page_committed = [this, label](const std::string&) { channels_->page_changed(label); };

  auto window = loop_->create_window(std::move(options), std::move(web), std::move(callbacks));
  if (!window) return fail(window.error());
  // Centring needs the created window's sizes. The window is stored in the map only after creation
  // succeeds.
  if (settings.center) centre(**window);
  {
    std::lock_guard lock(windows_mutex_);
    windows_[label] = WindowEntry{std::move(*window), origin};
  }
  channels_->page_changed(label);
  // window_created hooks are copied under the lock and called after it is released, as in deliver.
  std::vector<std::function<void(const std::string&)>> hooks;
  {
    std::lock_guard lock(store_mutex_);
    for (const auto& entry : store_)
      if (entry.capability.window_created) hooks.push_back(entry.capability.window_created);
  }
  for (const auto& hook : hooks) hook(label);
  return ok();
}

void Runtime::centre(platform::Window& window) {
  // Places the window so its content area is centred on its monitor in physical pixels: 800-wide
  // content on a 1920-wide screen at x=0 goes to x=560. The difference is halved in 64 bits before
  // narrowing.
  platform::Rect content = window.content_rect_physical();
  platform::Rect screen = window.monitor_rect_physical();
  auto half = [](std::int64_t outer, std::int64_t inner) { return static_cast<std::int32_t>((outer - inner) / 2); };
  window.set_outer_position_physical(screen.x + half(screen.width, content.width),
                                     screen.y + half(screen.height, content.height));
}

bool Runtime::on_close_requested(const std::string& label) { return events_->close_requested(label); }

void Runtime::on_destroyed(const std::string& label) {
  // The entry leaves the map under the lock, and the hubs and capabilities are told afterwards.
  std::unique_ptr<platform::Window> gone;
  bool last;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    gone = std::move(it->second.window);
    windows_.erase(it);
    last = windows_.empty();
  }
  // The toolkit is still inside its destroy notification: release the object afterwards.
  run_on_main([gone = std::shared_ptr<platform::Window>(std::move(gone))] {});
  channels_->window_destroyed(label);
  events_->window_destroyed(label);
  deliver(app_event::WindowDestroyed{label});
  if (!last) return;
  // If this was the last window, an ExitRequested hook can set prevented by calling the callback
  // during deliver; otherwise the loop quits with status 0.
  bool prevented = false;
  deliver(app_event::ExitRequested{[&prevented] { prevented = true; }});
  if (!prevented) loop_->quit(0);
}

void Runtime::on_window_event(const std::string& label, const platform::WindowEvent& event) {
  namespace we = platform::window_event;
  namespace names = window_events;
  auto position_payload = [](const std::vector<std::string>& paths, double x, double y) {
    return Json{{"paths", paths}, {"position", Json{{"x", x}, {"y", y}}}};
  };
  // Maps each platform window event to a named event for this label, and ignores any other event
  // kind. Dropped files reach files_dropped before the page hears of them.
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, we::Resized>) {
          events_->emit_window_event(label, names::kResized, Json{{"width", e.width}, {"height", e.height}});
        } else if constexpr (std::is_same_v<T, we::Moved>) {
          events_->emit_window_event(label, names::kMoved, Json{{"x", e.x}, {"y", e.y}});
        } else if constexpr (std::is_same_v<T, we::Focused>) {
          events_->emit_window_event(label, e.focused ? names::kFocus : names::kBlur, Json());
        } else if constexpr (std::is_same_v<T, we::ScaleFactorChanged>) {
          events_->emit_window_event(
              label, names::kScaleChange,
              Json{{"scaleFactor", e.scale_factor}, {"size", Json{{"width", e.width}, {"height", e.height}}}});
        } else if constexpr (std::is_same_v<T, we::ThemeChanged>) {
          events_->emit_window_event(label, names::kThemeChanged,
                                     Json(e.theme == platform::Theme::Dark ? "dark" : "light"));
        } else if constexpr (std::is_same_v<T, we::FileDropHovered>) {
          events_->emit_window_event(label, names::kFileDropHover, position_payload(e.paths, e.x, e.y));
        } else if constexpr (std::is_same_v<T, we::FileDropped>) {
          if (modules_.files_dropped) modules_.files_dropped(e.paths);
          events_->emit_window_event(label, names::kFileDrop, position_payload(e.paths, e.x, e.y));
        } else if constexpr (std::is_same_v<T, we::FileDropCancelled>) {
          events_->emit_window_event(label, names::kFileDropCancelled, Json());
        }
      },
      event);
}

bool Runtime::on_navigation(const std::string& label, const std::string& url) {
  // Navigation hooks are asked in store order while store_mutex_ is held, and the first false
  // blocks the navigation. With no hooks, every navigation is allowed.
  std::lock_guard lock(store_mutex_);
  for (const auto& entry : store_)
    if (entry.capability.navigation && !entry.capability.navigation(label, url)) return false;
  return true;
}

// ---- bridge endpoints ----

void Runtime::on_script_message(const std::string& label, platform::ScriptMessage message) {
  {
    // Messages from a label that no longer has a window are dropped.
    std::lock_guard lock(windows_mutex_);
    if (!windows_.count(label)) return;
  }
  auto request = parse_command_envelope(message.text);
  // A malformed envelope is answered with an error script and never reaches route.
  if (!request) {
    (void)evaluate_in_window(label, envelope_error_script(request.error()));
    return;
  }
  CallbackId callback = request->callback, error = request->error;
  // Only messages from a subframe carry a frame URL, which route uses to judge the caller.
  Caller caller{label, message.main_frame ? std::nullopt : std::optional<std::string>(message.frame_url)};
  route(std::move(*request), caller, [this, label, callback, error](CommandResponse response) {
    answer_by_script(label, std::move(response), callback, error);
  });
}

void Runtime::answer_by_script(const std::string& label, CommandResponse response, CallbackId callback,
                               CallbackId error) {
  // Channel data fetched over the script-message transport is answered like any other call,
  // so HTTPS pages receive their channel messages too.
  std::string script = answer_script(names_.answer_function, response, callback, error);
  // Synchronous handlers answer on the main thread already: no need to wait a loop turn.
  if (on_main_thread()) {
    (void)evaluate_in_window(label, script);
    return;
  }
  run_on_main([this, label, script = std::move(script)] { (void)evaluate_in_window(label, script); });
}

void Runtime::on_ipc_request(const std::string& label, platform::SchemeRequest request,
                             platform::SchemeResponder respond) {
  // Preflight and refused requests are answered before the window or the body is looked at.
  if (auto early = ipc_preflight_or_refusal(request)) return respond(std::move(*early));
  {
    std::lock_guard lock(windows_mutex_);
    if (!windows_.count(label)) return respond(ipc_error_response(400, "failed to acquire window reference"));
  }
  auto parsed = parse_ipc_post(request);
  if (!parsed) return respond(ipc_error_response(400, parsed.error()));
  // On this transport the caller's frame is its Origin header, when one is sent; route compares
  // its origin with the window page's origin.
  Caller caller{label, find_header(request.headers, "Origin")};
  route(std::move(*parsed), caller,
        [respond = std::move(respond)](CommandResponse response) { respond(ipc_answer(response)); });
}

namespace {

// A call from a frame of another origin than its window's page is judged by the frame's own
// URL; frames of the same origin act for the window.
std::string effective_url(const std::string& top_url, const std::optional<std::string>& frame) {
  if (!frame) return top_url;
  auto top = split_url(top_url);
  auto sender = split_url(*frame);
  if (top && sender && top->origin() == sender->origin()) return top_url;
  return *frame;
}

}  // namespace

void Runtime::run_page_load_hooks(const std::string& label, const std::string& url) {
  // Page-load hooks run with store_mutex_ held.
  std::lock_guard lock(store_mutex_);
  for (const auto& entry : store_)
    if (entry.capability.page_load) entry.capability.page_load(label, url);
}

void Runtime::route(CommandRequest request, const Caller& caller, CommandResolver::Answer answer) {
  const std::string& label = caller.window_label;
  CommandResolver resolver(label, request.cmd, request.callback, request.error, std::move(answer));
  const std::string url = effective_url(current_url(label), caller.frame);

  // __initialized is handled before the remote-access check, so any page, local or remote, can
  // report its load. Its body may be raw bytes holding JSON or already-parsed JSON, and it must be
  // an object with a string url.
  if (request.cmd == "__initialized") {
    Json body;
    if (const auto* bytes = std::get_if<ByteBody>(&request.body)) {
      auto parsed = parse_json(bytes->bytes);
      if (!parsed) return resolver.reject(parsed.error());
      body = std::move(*parsed);
    } else {
      body = std::get<Json>(request.body);
    }
    if (!body.is_object()) return resolver.reject(invalid_type(body, "struct PageLoadInfo"));
    auto page_url = body.find("url");
    if (page_url == body.end()) return resolver.reject("missing field `url`");
    if (!page_url->is_string()) return resolver.reject(invalid_type(*page_url, "a string"));
    run_page_load_hooks(label, page_url->get<std::string>());
    return resolver.resolve(Json());
  }

  std::optional<RemoteAccessRule> rule;
  // Local URLs skip the rules. A remote URL with no matching rule is refused, and with a match the
  // rule's plugin list applies below.
  if (!is_local_url(url)) {
    auto found = rules_->find(label, url);
    if (auto* refusal = std::get_if<RuleRefusal>(&found)) return resolver.reject(refusal_text(label, url, *refusal));
    rule = std::get<RemoteAccessRule>(std::move(found));
  }

  const std::string& cmd = request.cmd;
  // "plugin:fs|read_file" gives plugin "fs" and command "read_file". Every "plugin:" is stripped
  // first, and a second '|' ends the command, so "plugin:a|b|c" runs "b" of "a". Without a bar the
  // command is empty.
  if (cmd.size() >= 7 && cmd.starts_with("plugin:")) {
    std::string rest = cmd;
    for (auto at = rest.find("plugin:"); at != std::string::npos; at = rest.find("plugin:", at)) rest.erase(at, 7);
    auto bar = rest.find('|');
    std::string name = rest.substr(0, bar);
    std::string command;
    if (bar != std::string::npos) {
      auto next = rest.find('|', bar + 1);
      command = rest.substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1);
    }
    // The channel plugin is exempt from the remote rule's plugin list.
    if (rule && name != "__BRIDGE_CHANNEL__" &&
        std::find(rule->plugins.begin(), rule->plugins.end(), name) == rule->plugins.end())
      return resolver.reject("Not allowed by the scope");

    std::unique_lock lock(store_mutex_);
    auto entry = std::find_if(store_.begin(), store_.end(),
                              [&](const CapabilityEntry& e) { return e.capability.name == name; });
    if (entry == store_.end()) return resolver.reject("plugin " + name + " not found");
    auto handler = entry->capability.commands.find(command);
    if (handler == entry->capability.commands.end()) return resolver.reject("Command " + command + " not found");
    // The invocation gets a channel sink bound to the window's current page.
    Invocation invocation{std::move(request), command, label, this, resolver, channels_->sink_for_current_page(label)};
    // An async handler's function is copied and the lock released before it is queued on the pool.
    // A synchronous handler runs here with store_mutex_ still held.
    if (handler->second.async) {
      auto run = handler->second.run;
      lock.unlock();
      run_async([run = std::move(run), invocation = std::move(invocation)]() mutable { run(std::move(invocation)); });
    } else {
      handler->second.run(std::move(invocation));
    }
    return;
  }
  // Any command other than __initialized that lacks the plugin: prefix is rejected.
  resolver.reject("Command " + cmd + " not found");
}

}  // namespace qb
