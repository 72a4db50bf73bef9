/*
 * Turns the portable Menu record into a GtkMenuBar and parses accelerator strings into GDK keyvals
 * and modifier masks. build_menu_bar creates one shared dispatch function; each item's activate
 * handler gets a heap ItemAction holding a copy of that shared pointer plus the item's action,
 * freed by the connection's destroy-notify. Accelerators are split on '+', every part but the last
 * must name a modifier and the last names the key; any unknown part rejects the whole string.
 * Labels pass through mnemonic_label so '&' markers become GTK underscores.
 */
#include "platform/gtk/gtk_menu.hpp"

#include <memory>
#include <vector>

#include "support/text.hpp"

namespace qb::platform::gtk {
namespace {

struct ItemAction {
  std::shared_ptr<std::function<void(MenuAction)>> dispatch;
  MenuAction action;
};

void on_item_activate(GtkMenuItem*, ItemAction* item) {
  auto dispatch = item->dispatch;  // the handler may rebuild the menu and free `item`
  (*dispatch)(item->action);
}

// Destroy-notify of the activate connection, so each ItemAction lives exactly as long as its
// handler.
void free_item_action(gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }

std::optional<guint> key_of(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // g_utf8_get_char_validated returns (gunichar)-1 for invalid and (gunichar)-2 for incomplete
  // UTF-8.
  gunichar first = g_utf8_get_char_validated(name.data(), static_cast<gssize>(name.size()));
  // A single valid character is the key itself, lowered so that "Z" and "z" give the same keyval;
  // Shift must be written as a modifier.
  if (first != gunichar(-1) && first != gunichar(-2) &&
      g_utf8_next_char(name.data()) == name.data() + name.size()) {
    return gdk_unicode_to_keyval(g_unichar_tolower(first));
  }
  static const std::pair<std::string_view, const char*> named[] = {
      {"plus", "plus"},         {"minus", "minus"},         {"space", "space"},        {"enter", "Return"},
      {"return", "Return"},     {"esc", "Escape"},          {"escape", "Escape"},      {"tab", "Tab"},
      {"backspace", "BackSpace"}, {"delete", "Delete"},     {"insert", "Insert"},      {"up", "Up"},
      {"down", "Down"},         {"left", "Left"},           {"right", "Right"},        {"home", "Home"},
      {"end", "End"},           {"pageup", "Page_Up"},      {"pagedown", "Page_Down"}, {"comma", "comma"},
      {"period", "period"},     {"equal", "equal"},         {"slash", "slash"},        {"backslash", "backslash"},
  };
  // Names match case-insensitively, so "PageUp" and "pageup" both give Page_Up.
  auto lower = ascii_lower(name);
  for (const auto& [alias, keysym] : named)
    if (lower == alias) return gdk_keyval_from_name(keysym);
  // Function keys are "f" plus one or two digits from 1 to 24: "F11" gives the keysym named F11,
  // while "F0" or "F25" fall through to nothing.
  if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f') {
    auto number = parse_u32(lower.substr(1));
    if (number && *number >= 1 && *number <= 24) return gdk_keyval_from_name(("F" + lower.substr(1)).c_str());
  }
  return std::nullopt;
}

std::optional<GdkModifierType> modifier_of(std::string_view name) {
  auto lower = ascii_lower(name);
  if (lower == "ctrl" || lower == "control" || lower == "cmd" || lower == "command" || lower == "cmdorctrl" ||
      lower == "commandorcontrol" || lower == "cmdorcontrol" || lower == "commandorctrl")
    return GDK_CONTROL_MASK;
  if (lower == "shift") return GDK_SHIFT_MASK;
  if (lower == "alt" || lower == "option") return GDK_MOD1_MASK;
  if (lower == "super" || lower == "meta") return GDK_SUPER_MASK;
  return std::nullopt;
}

void append_item(GtkMenuShell* shell, const MenuItem& entry, GtkAccelGroup* accelerators,
                 const std::shared_ptr<std::function<void(MenuAction)>>& dispatch) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(mnemonic_label(entry.text).c_str());
  if (entry.action == MenuAction::Services) {
    // This desktop has no services; the item keeps its place with an empty submenu.
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), gtk_menu_new());
  } else {
    g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), new ItemAction{dispatch, entry.action},
                          free_item_action, GConnectFlags{});
    // An accelerator that does not parse is dropped silently: the item is still added, only
    // without a key equivalent.
    if (auto accel = parse_accelerator(entry.accelerator)) {
      gtk_widget_add_accelerator(item, "activate", accelerators, accel->key, accel->modifiers, GTK_ACCEL_VISIBLE);
    }
  }
  gtk_menu_shell_append(shell, item);
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  text = trim_ascii_whitespace(text);
  // A string of only spaces counts as empty.
  if (text.empty()) return std::nullopt;
  Accelerator result;
  // The key is the last part; "Ctrl++" names the plus key.
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Trace "Ctrl++": '+' is found at 4, "Ctrl" is pushed and start becomes 5; the next '+' is at 5,
  // equal to start and the last character, so "+" itself becomes the key. "Ctrl+" instead leaves
  // an empty last part, which key_of rejects.
  while (start <= text.size()) {
    auto plus = text.find('+', start);
    if (plus == start && plus + 1 == text.size()) {  // trailing "+" as the key
      parts.push_back(text.substr(plus, 1));
      break;
    }
    if (plus == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  // Every part but the last must be a known modifier; the masks are ORed, so "Ctrl+Shift+Z" gives
  // Control|Shift with key z and a repeated modifier changes nothing.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto modifier = modifier_of(trim_ascii_whitespace(parts[i]));
    if (!modifier) return std::nullopt;
    result.modifiers = GdkModifierType(result.modifiers | *modifier);
  }
  auto key = key_of(trim_ascii_whitespace(parts.back()));
  // Zero or VoidSymbol means GDK did not recognise the keysym name.
  if (!key || *key == 0 || *key == GDK_KEY_VoidSymbol) return std::nullopt;
  result.key = *key;
  return result;
}

// "&File" becomes "_File", "Save && Quit" becomes "Save & Quit" and "my_doc" becomes "my__doc"; a
// lone '&' at the very end becomes a trailing '_'.
std::string mnemonic_label(std::string_view text) {
  std::string label;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        label += '&';
        ++i;
      } else {
        label += '_';
      }
    } else if (c == '_') {
      label += "__";
    } else {
      label += c;
    }
  }
  return label;
}

GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accelerators, std::function<void(MenuAction)> on_action) {
  // One dispatch for the whole bar; every ItemAction copies the shared pointer, so the function
  // stays alive while any item still refers to it.
  auto dispatch = std::make_shared<std::function<void(MenuAction)>>(std::move(on_action));
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& submenu : menu.submenus) {
    GtkWidget* title = gtk_menu_item_new_with_mnemonic(mnemonic_label(submenu.title).c_str());
    GtkWidget* items = gtk_menu_new();
    // Attaching the same accel group to each submenu lets GTK show and route the items' key
    // equivalents.
    gtk_menu_set_accel_group(GTK_MENU(items), accelerators);
    for (const auto& entry : submenu.entries) {
      // An entry that is not a MenuItem is drawn as a separator.
      if (const auto* item = std::get_if<MenuItem>(&entry)) {
        append_item(GTK_MENU_SHELL(items), *item, accelerators, dispatch);
      } else {
        gtk_menu_shell_append(GTK_MENU_SHELL(items), gtk_separator_menu_item_new());
      }
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
  }
  return bar;
}

}  // namespace qb::platform::gtk
