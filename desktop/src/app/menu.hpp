#pragma once
// The default application menu.
#include <string>

#include "app/config.hpp"
#include "platform/platform.hpp"

namespace qb {

inline constexpr std::string_view kWindowMenuId = "__bridge_window_menu__";
inline constexpr std::string_view kHelpMenuId = "__bridge_help_menu__";

// `system_app_name` is the application's name as the system reports it (may be empty).
platform::Menu default_menu(const AppConfig& config, const std::string& system_app_name);

}  // namespace qb
