#pragma once
// Native file drops on a web view: file drags are captured before the engine sees them and are
// reported as FileDropHovered / FileDropped / FileDropCancelled. Other drags (text, links from
// the page itself) are left to the engine.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/g_object_ptr.hpp"
#include "platform/platform.hpp"

namespace qb::platform::gtk {

class FileDropTarget {
 public:
  // `emit` receives the events; `scale` gives the current scale factor for physical positions.
  FileDropTarget(GtkWidget* widget, std::function<void(const WindowEvent&)> emit, std::function<double()> scale);
  ~FileDropTarget();
  FileDropTarget(const FileDropTarget&) = delete;
  FileDropTarget& operator=(const FileDropTarget&) = delete;

  struct State;  // defined with the signal handlers

 private:
  std::shared_ptr<State> state_;
  std::vector<SignalConnection> signals_;
};

}  // namespace qb::platform::gtk
