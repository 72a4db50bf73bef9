/*
 * Builds the default menu bar from the configuration. It has an application submenu titled with
 * the identity name, followed by File, Edit, View, Window and Help, and about details taken from
 * the identity and bundle settings.
 */
#include "app/menu.hpp"

#include "support/text.hpp"

namespace qb {
namespace {

using platform::MenuAction;
using platform::MenuItem;
using platform::MenuSeparator;

// "About " + name, trimmed when the name is empty.
std::string with_name(std::string_view prefix, const std::string& name) {
  // When the name is empty, "About " trims to "About", so no trailing space is left in the label.
  return std::string(trim_ascii_whitespace(std::string(prefix) + name));
}

}  // namespace

platform::Menu default_menu(const AppConfig& config, const std::string& system_app_name) {
  // The Command key of the original layout is Control here.
  platform::Menu menu;
  // The Window and Help submenus carry the ids declared in menu.hpp, and Help starts with no
  // items.
  menu.submenus = {
      {config.identity.name,
       "",
       {MenuItem{with_name("About ", system_app_name), "", MenuAction::About}, MenuSeparator{},
        MenuItem{"Services", "", MenuAction::Services}, MenuSeparator{},
        MenuItem{with_name("Hide ", system_app_name), "Ctrl+H", MenuAction::Hide},
        MenuItem{"Hide Others", "Ctrl+Alt+H", MenuAction::HideOthers}, MenuSeparator{},
        MenuItem{with_name("Quit ", system_app_name), "Ctrl+Q", MenuAction::Quit}}},
      {"File", "", {MenuItem{"C&lose Window", "Ctrl+W", MenuAction::CloseWindow}}},
      {"Edit",
       "",
       {MenuItem{"Undo", "Ctrl+Z", MenuAction::Undo}, MenuItem{"Redo", "Ctrl+Shift+Z", MenuAction::Redo},
        MenuSeparator{}, MenuItem{"Cu&t", "Ctrl+X", MenuAction::Cut},
        MenuItem{"&Copy", "Ctrl+C", MenuAction::Copy}, MenuItem{"&Paste", "Ctrl+V", MenuAction::Paste},
        MenuItem{"Select &All", "Ctrl+A", MenuAction::SelectAll}}},
      {"View", "", {MenuItem{"Toggle Full Screen", "Ctrl+Super+F", MenuAction::ToggleFullScreen}}},
      {"Window",
       std::string(kWindowMenuId),
       {MenuItem{"&Minimize", "Ctrl+M", MenuAction::Minimize}, MenuItem{"Zoom", "", MenuAction::Zoom},
        MenuSeparator{}, MenuItem{"C&lose Window", "Ctrl+W", MenuAction::CloseWindow}}},
      {"Help", std::string(kHelpMenuId), {}},
  };
  menu.about = {config.identity.name, config.identity.version, config.bundle.copyright, config.bundle.publisher};
  return menu;
}

}  // namespace qb
