#pragma once
// State shared by the event loop and its windows. Windows hold it by shared pointer, so a window
// that outlives the loop object still finds it.
#include <optional>
#include <vector>

#include "platform/gtk/wkg_web_contexts.hpp"
#include "platform/platform.hpp"

namespace qb::platform::gtk {

class GtkWindowImpl;

struct LoopState {
  LoopCallbacks callbacks;
  std::optional<Menu> menu;
  std::vector<GtkWindowImpl*> windows;  // live native windows, in creation order
  WebContexts contexts;
  int exit_code = 0;
  bool running = false;
  // Counts runs, so that work posted for one run (ready, a quit from another thread) cannot
  // reach a later run of the same loop.
  unsigned generation = 0;
};

}  // namespace qb::platform::gtk
