/*
 * Implements the event capability. listen and unlisten keep a page-side registry in step with
 * per-window native records of listener ids keyed by target and event. emit and window events
 * reach pages through one dispatch script per event. has_listener reads the native records to
 * decide which windows receive window events and whether a close may proceed. The windows_ map
 * hands out shared WindowListeners, so each window's set is locked on its own, apart from the map.
 */
#include "bridge/events.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "support/random.hpp"

namespace qb {

// An empty name passes, because the loop never runs.
bool is_valid_event_name(std::string_view name) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  int32_t length = static_cast<int32_t>(name.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative code point for ill-formed UTF-8, so invalid byte sequences fail
    // here.
    if (c < 0) return false;
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    auto type = u_charType(c);
    bool numeric = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    // Decimal digits, letter numbers and other numbers count as numeric. Anything else must carry
    // the Unicode Alphabetic property.
    if (!numeric && !u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return false;
  }
  return true;
}

namespace {

// A missing or non-string argument keeps the reader's own error. Only a name that is present but
// invalid gets kEventNameRule.
Result<std::string> event_name_arg(const ArgReader& args) {
  auto name = args.required<std::string>("event");
  if (!name) return name;
  if (!is_valid_event_name(*name)) return fail(args.error("event", kEventNameRule));
  return name;
}

Result<std::optional<std::string>> window_label_arg(const ArgReader& args) {
  auto label = args.optional<std::string>("windowLabel");
  if (!label) return label;
  // A null or missing label is accepted as no target. Only a present label is checked by the
  // event-name rule.
  if (*label && !is_valid_event_name(**label)) return fail(args.error("windowLabel", kWindowLabelRule));
  return label;
}

// Page numbers are doubles: ids stay within 2^53 so that the id a page hands back to unlisten
// is exactly the one registered.
std::uint64_t draw_event_id() { return random_u64() & ((std::uint64_t{1} << 53) - 1); }

}  // namespace

std::shared_ptr<EventHub::WindowListeners> EventHub::listeners_of(const std::string& window) {
  std::lock_guard lock(windows_mutex_);
  // A new window gets an empty listener set on first use, so the pointer returned here is never
  // null.
  auto& entry = windows_[window];
  if (!entry) entry = std::make_shared<WindowListeners>();
  return entry;
}

bool EventHub::has_listener(const std::string& window, const std::optional<std::string>& target,
                            std::string_view event) const {
  std::shared_ptr<WindowListeners> listeners;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return false;
    listeners = it->second;
  }
  std::lock_guard lock(listeners->mutex);
  auto it = listeners->keys.find(ListenerKey{target, std::string(event)});
  // An empty id set counts as no listener, although unlisten erases keys once their set is empty.
  return it != listeners->keys.end() && !it->second.empty();
}

Result<std::uint64_t> EventHub::listen(const std::string& window, const std::string& event,
                                       const std::optional<std::string>& target, CallbackId handler) {
  std::uint64_t id = draw_event_id();
  // The registry and each event's array are created with defineProperty and its defaults, so page
  // scripts cannot reassign or enumerate them. The handler is read from the page global named by
  // underscore plus the callback id; callback 12 reads window['_12'].
  std::string script = "(function () { const registryName = " + json_quote(names_.listener_registry) +
                       "; if (!(registryName in window)) { Object.defineProperty(window, registryName, { value: "
                       "Object.create(null) }); } const registry = window[registryName]; const event = " +
                       json_quote(event) +
                       "; if (!(event in registry)) { Object.defineProperty(registry, event, { value: [] }); } "
                       "registry[event].push({ id: " +
                       std::to_string(id) + ", windowLabel: " + (target ? json_quote(*target) : "null") +
                       ", handler: window['_" + std::to_string(handler) + "'] }); })();";
  // The page registration runs first. If it fails, nothing is recorded natively and the error goes
  // back to the caller.
  if (auto evaluated = host_.evaluate_in_window(window, script); !evaluated) return fail(evaluated.error());
  auto listeners = listeners_of(window);
  std::lock_guard lock(listeners->mutex);
  listeners->keys[ListenerKey{target, event}].insert(id);
  return id;
}

void EventHub::unlisten(const std::string& window, const std::string& event, std::uint64_t id) {
  std::string script = "(function () { const registry = window[" + json_quote(names_.listener_registry) +
                       "]; if (!registry) return; const listeners = registry[" + json_quote(event) +
                       "]; if (!listeners) return; const index = listeners.findIndex((l) => l.id === " +
                       std::to_string(id) + "); if (index !== -1) listeners.splice(index, 1); })();";
  (void)host_.evaluate_in_window(window, script);
  auto listeners = listeners_of(window);
  std::lock_guard lock(listeners->mutex);
  // Ids are searched across every key, regardless of event. Only the first key holding the id
  // loses it, and that key is removed once it is empty.
  for (auto it = listeners->keys.begin(); it != listeners->keys.end(); ++it) {
    if (it->second.erase(id)) {
      if (it->second.empty()) listeners->keys.erase(it);
      break;
    }
  }
}

std::string EventHub::delivery_script(std::string_view event, const std::optional<std::string>& source,
                                      const Json& payload) const {
  // The script does nothing on a page that has no dispatcher. The payload is embedded as JSON
  // text.
  return "(function () { const dispatch = window[" + json_quote(names_.event_dispatcher) +
         "]; if (dispatch) { dispatch({ event: " + json_quote(event) +
         ", windowLabel: " + (source ? json_quote(*source) : "null") + ", payload: " + dump_json(payload) +
         " }); } })();";
}

Result<void> EventHub::emit(const std::string& window, const std::string& event,
                            const std::optional<std::string>& target, const Json& payload) {
  // The emitting window is passed as the source label seen by listeners.
  std::string script = delivery_script(event, window, payload);
  for (const auto& label : host_.window_labels()) {
    // With a target, only the window with that label is evaluated. Without one, every window is.
    if (target && *target != label) continue;
    // The first window that fails to evaluate stops the loop, and its error is returned. Windows
    // later in the list do not receive the event.
    if (auto evaluated = host_.evaluate_in_window(label, script); !evaluated) return evaluated;
  }
  return ok();
}

void EventHub::emit_window_event(const std::string& source, std::string_view event, const Json& payload) {
  std::string script = delivery_script(event, source, payload);
  for (const auto& label : host_.window_labels()) {
    // A window is reached only if it listens globally or listens with this source as its target.
    // Evaluation failures are ignored here.
    if (has_listener(label, std::nullopt, event) || has_listener(label, source, event))
      (void)host_.evaluate_in_window(label, script);
  }
}

bool EventHub::close_requested(const std::string& label) {
  // The listener check comes before the emit, so a listener registered in response cannot change
  // this result.
  bool keep_open = has_listener(label, std::nullopt, window_events::kCloseRequested);
  emit_window_event(label, window_events::kCloseRequested, Json());
  return !keep_open;
}

void EventHub::window_destroyed(const std::string& label) {
  // Destroyed is delivered while this window's listener records still exist, before they are
  // erased at the end.
  emit_window_event(label, window_events::kDestroyed, Json());
  std::string script =
      "(function () { const metadata = window.__BRIDGE_METADATA__; if (metadata && Array.isArray(metadata.__windows)) "
      "{ for (let i = metadata.__windows.length - 1; i >= 0; i--) { if (metadata.__windows[i].label === " +
      json_quote(label) + ") metadata.__windows.splice(i, 1); } } })();";
  // Every listed window has this label removed from its metadata window list.
  for (const auto& other : host_.window_labels()) (void)host_.evaluate_in_window(other, script);
  std::lock_guard lock(windows_mutex_);
  windows_.erase(label);
}

Capability EventHub::make_capability() {
  Capability capability;
  capability.name = "event";
  // The command lambdas keep `this`, so the hub must outlive the capability's commands. Arguments
  // are read in order, and the first bad one rejects the call.
  capability.commands["listen"] = CommandSpec{[this](Invocation inv) {
    auto args = inv.args();
    auto event = event_name_arg(args);
    if (!event) return inv.resolver.reject(event.error());
    auto target = window_label_arg(args);
    if (!target) return inv.resolver.reject(target.error());
    // The handler id must fit CallbackId's u32 range under the integer decoder's checks.
    auto handler = args.required<CallbackId>("handler");
    if (!handler) return inv.resolver.reject(handler.error());
    auto id = listen(inv.window_label, *event, *target, *handler);
    if (!id) return inv.resolver.reject(id.error());
    inv.resolver.resolve(Json(*id));
  }};
  capability.commands["unlisten"] = CommandSpec{[this](Invocation inv) {
    auto args = inv.args();
    auto event = event_name_arg(args);
    if (!event) return inv.resolver.reject(event.error());
    auto id = args.required<std::uint64_t>("eventId");
    if (!id) return inv.resolver.reject(id.error());
    unlisten(inv.window_label, *event, *id);
    inv.resolver.resolve(Json());
  }};
  capability.commands["emit"] = CommandSpec{[this](Invocation inv) {
    auto args = inv.args();
    auto event = event_name_arg(args);
    if (!event) return inv.resolver.reject(event.error());
    auto target = window_label_arg(args);
    if (!target) return inv.resolver.reject(target.error());
    auto payload = args.optional<Json>("payload");
    if (!payload) return inv.resolver.reject(payload.error());
    // A missing or null payload is emitted as JSON null.
    auto emitted = emit(inv.window_label, *event, *target, payload->value_or(Json()));
    if (!emitted) return inv.resolver.reject(emitted.error());
    inv.resolver.resolve(Json());
  }};
  return capability;
}

}  // namespace qb
