/*
 * Renders the JavaScript injected into pages. Placeholders in the embedded script texts are
 * replaced by JSON literals, and the bridge names are drawn at random. The main script joins fixed
 * fragments, filled templates and capability scripts inside one function. The metadata script adds
 * a read-only window property that lists window labels.
 */
#include "bridge/init_scripts.hpp"

#include <algorithm>

#include "support/random.hpp"

namespace qb::embedded {
extern const std::string_view bridge_transport_js;
extern const std::string_view bridge_pattern_js;
extern const std::string_view bridge_message_routing_js;
extern const std::string_view bridge_page_library_js;
extern const std::string_view bridge_core_js;
extern const std::string_view bridge_event_dispatcher_js;
extern const std::string_view bridge_page_load_js;
extern const std::string_view bridge_channel_delivery_js;
}  // namespace qb::embedded

namespace qb {

std::string render_template(std::string_view text, const std::vector<std::pair<std::string_view, Json>>& values) {
  std::string out(text);
  for (const auto& [name, value] : values) {
    const std::string literal = dump_json(value);
    // The search resumes after the inserted literal, so text inside that literal is not matched
    // again for the same name. Names later in the list are searched over the text as already
    // rewritten. Example: "f(__X__)" with __X__ set to the string macos becomes f("macos").
    for (auto at = out.find(name); at != std::string::npos; at = out.find(name, at + literal.size()))
      out.replace(at, name.size(), literal);
  }
  return out;
}

namespace {

// A global name no page will have chosen, usable as a plain identifier.
std::string random_identifier(std::string prefix) {
  std::string name = std::move(prefix) + random_uuid_v4();
  // A JavaScript identifier cannot contain a hyphen, so each hyphen of the UUID becomes an
  // underscore.
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

std::vector<std::pair<std::string_view, Json>> transport_values(const BridgeNames& names) {
  return {
      {"__QB_OS_NAME__", "macos"},
      {"__QB_USE_CUSTOM_PROTOCOL__", true},
      {"__QB_FETCH_CHANNEL_DATA_COMMAND__", std::string(kChannelFetchCommand)},
      {"__QB_ANSWER_FUNCTION_NAME__", names.answer_function},
  };
}

}  // namespace

BridgeNames BridgeNames::random() {
  // Braced fields follow declaration order. event_dispatcher and listener_registry get bare UUIDs,
  // and delivery_chain and answer_function get prefixed identifiers.
  return {random_uuid_v4(), random_uuid_v4(), random_identifier("__QB_DELIVER_"), random_identifier("__QB_ANSWER_")};
}

std::string render_transport_script(const BridgeNames& names) {
  return render_template(embedded::bridge_transport_js, transport_values(names));
}

std::string render_metadata_script(const std::vector<std::string>& labels, const std::string& current_label) {
  Json windows = Json::array();
  for (const auto& label : labels) windows.push_back(Json{{"label", label}});
  Json metadata{{"__windows", windows}, {"__currentWindow", Json{{"label", current_label}}}};
  // A descriptor with only a value makes the property non-writable, non-enumerable and
  // non-configurable. Example: labels main and aux with current aux give __windows [{label
  // main},{label aux}] and __currentWindow {label aux}.
  return "Object.defineProperty(window, '__BRIDGE_METADATA__', { value: " + dump_json(metadata) + " });";
}

std::string render_main_script(const MainScriptInputs& inputs, const BridgeNames& names) {
  std::string script = "(function () {\n";
  // Freezing comes first, so every later fragment runs against the frozen prototype.
  if (inputs.freeze_prototype) script += "Object.freeze(Object.prototype);\n";
  script += render_template(embedded::bridge_pattern_js, {{"__QB_PATTERN__", inputs.pattern}});
  script += ";\n";
  // The ";\n" between fragments keeps the last expression of one fragment from merging with the
  // first of the next.
  script += embedded::bridge_message_routing_js;
  script += ";\n";
  if (inputs.global_bridge) {
    script += embedded::bridge_page_library_js;
    script += ";\n";
  }
  script += embedded::bridge_core_js;
  script += ";\n";
  script += render_template(embedded::bridge_event_dispatcher_js,
                            {{"__QB_LISTENERS_OBJECT_NAME__", names.listener_registry},
                             {"__QB_EVENT_DISPATCHER_NAME__", names.event_dispatcher}});
  script += ";\n";
  script += render_template(embedded::bridge_channel_delivery_js,
                            {{"__QB_DELIVERY_CHAIN_NAME__", names.delivery_chain},
                             {"__QB_FETCH_CHANNEL_DATA_COMMAND__", std::string(kChannelFetchCommand)}});
  script += ";\n";
  script += embedded::bridge_page_load_js;
  script += ";";
  // Each capability script gets its own function scope. The newline before "})();" keeps a
  // trailing line comment in the script from swallowing the closing text.
  for (const auto& capability : inputs.capability_scripts) script += "\n(function () { " + capability + "\n})();";
  script += "\n})();\n";
  return script;
}

}  // namespace qb
