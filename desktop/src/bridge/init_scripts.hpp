#pragma once
// The scripts injected at document start into every frame of every page.
#include <string>
#include <vector>

#include "support/json.hpp"

namespace qb {

// Window property names drawn once per run, so pages cannot know them in advance.
struct BridgeNames {
  std::string event_dispatcher;
  std::string listener_registry;
  // A plain identifier, so that a delivery script has the form `name([...]);`, which the
  // engine runs through its fast JSON path instead of compiling the whole literal.
  std::string delivery_chain;
  // The transport script's function that hands a script-message answer to its callback; a
  // plain identifier for the same reason.
  std::string answer_function;

  static BridgeNames random();
};

inline constexpr std::string_view kChannelFetchCommand = "plugin:__BRIDGE_CHANNEL__|fetch";

struct MainScriptInputs {
  bool freeze_prototype = false;
  bool global_bridge = true;
  Json pattern = Json{{"pattern", "brownfield"}};
  std::vector<std::string> capability_scripts;  // in capability registration order
};

// Replaces each placeholder name with its value; values are written as JSON literals.
std::string render_template(std::string_view text, const std::vector<std::pair<std::string_view, Json>>& values);

std::string render_transport_script(const BridgeNames& names);
// `labels` are the labels of all windows known when this one is created, this one included.
std::string render_metadata_script(const std::vector<std::string>& labels, const std::string& current_label);
std::string render_main_script(const MainScriptInputs& inputs, const BridgeNames& names);

}  // namespace qb
