#pragma once
// The application menu as a GtkMenuBar on each window, built from the portable Menu record.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace qb::platform::gtk {

struct Accelerator {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
};

// Parses "Ctrl+Shift+Z", "CmdOrCtrl+W", "Alt+Command+H", "Control+Command+F", "F11".
// Command maps to Control, as this desktop has no Command key; Option maps to Alt.
// Returns nothing for an empty or unknown accelerator.
std::optional<Accelerator> parse_accelerator(std::string_view text);

// "&" before a mnemonic letter becomes GTK's "_"; "&&" is a literal "&" and "_" is escaped.
std::string mnemonic_label(std::string_view text);

// Builds the menu bar. Activating an item calls `on_action` with its action; accelerators are
// added to `accelerators` so that key equivalents work wherever the window's focus is.
GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accelerators, std::function<void(MenuAction)> on_action);

}  // namespace qb::platform::gtk
