/*
 * Intercepts GTK drag signals on a widget so that drags offering a text/uri-list become
 * FileDropHovered, FileDropped and FileDropCancelled events, while any other drag is handed back
 * to the widget's own handlers. One shared State records the drag context being tracked, the
 * scaled pointer position and the local paths from the last data delivery, and the four handlers
 * read and reset it. A drag moves through motion, which asks once for the URI list, then data
 * arrival, which reports a hover or, during a drop, completes it, and ends in either drop or
 * leave. Leave defers its cancel decision to a posted main-loop task holding only a weak
 * reference, so a drop that follows can claim the drag first.
 */
#include "platform/gtk/gtk_file_drop.hpp"

#include "platform/gtk/gtk_main_thread.hpp"

namespace qb::platform::gtk {

// Shared by the signal handlers and the deferred leave task; enable_shared_from_this lets on_leave
// give posted work a weak reference, so the task returns early if the target was destroyed before
// it ran.
struct FileDropTarget::State : std::enable_shared_from_this<FileDropTarget::State> {
  std::function<void(const WindowEvent&)> emit;
  // Called at each position conversion, so a scale change during a drag is picked up; stored
  // positions are GTK's logical coordinates times this factor.
  std::function<double()> scale;
  GdkDragContext* drag = nullptr;  // the file drag in progress (compared, never dereferenced later)
  // Keeps gtk_drag_get_data to one request per tracked drag, since drag-motion fires over and over
  // while the pointer moves.
  bool data_requested = false;
  // Set once FileDropHovered was emitted; decides whether a drop can finish at once with the
  // cached paths and whether a leave reports FileDropCancelled.
  bool hovered = false;
  // Set by drag-drop; makes the data handler finish the drop instead of hovering, and stops the
  // deferred leave task from cancelling.
  bool dropping = false;
  double x = 0, y = 0;
  std::vector<std::string> paths;

  // Returns to idle between drags; emit, scale and x/y are kept, and x/y are overwritten by the
  // next motion anyway.
  void reset() {
    drag = nullptr;
    data_requested = hovered = dropping = false;
    paths.clear();
  }
};

namespace {

using State = FileDropTarget::State;

// Only drags advertising text/uri-list are claimed; the handlers return FALSE for anything else so
// the widget handles it as usual.
bool carries_files(GdkDragContext* context) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
  return false;
}

std::vector<std::string> paths_of(GtkSelectionData* selection) {
  std::vector<std::string> paths;
  // A selection holding no URIs gives null, which the loop condition treats as an empty list and
  // g_strfreev accepts.
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    // URIs that are not local file URIs fail conversion and are skipped, so the result can be
    // shorter than the URI list, or empty.
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

void request_data(GtkWidget* widget, GdkDragContext* context, guint time, State* state) {
  if (state->data_requested) return;
  state->data_requested = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, State* state) {
  if (!carries_files(context)) return FALSE;
  // Keeps the widget's own drag-motion handling from also reacting to a file drag.
  g_signal_stop_emission_by_name(widget, "drag-motion");
  // A different context means a new drag, so everything recorded for the previous one, including a
  // sent request, is discarded.
  if (state->drag != context) {
    state->reset();
    state->drag = context;
  }
  // With scale 2, a pointer at logical (100, 40) is stored as (200, 80).
  double scale = state->scale();
  state->x = x * scale;
  state->y = y * scale;
  request_data(widget, context, time, state);
  // Answers every motion with a copy action so the source keeps showing that a drop is possible
  // here.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection, guint,
                      guint time, State* state) {
  // Data for a context other than the tracked one, including any arriving after a reset, is left
  // to the widget's default handler.
  if (context != state->drag) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  state->paths = paths_of(selection);
  // The drop came before any hover data, so this delivery finishes it, using the drop position
  // carried by this signal.
  if (state->dropping) {
    double scale = state->scale();
    auto event = window_event::FileDropped{state->paths, x * scale, y * scale};
    gtk_drag_finish(context, TRUE, FALSE, time);
    // The event already holds its own copy of the paths, so resetting before emit lets an event
    // handler start on idle state.
    state->reset();
    state->emit(event);
    return;
  }
  // FileDropHovered is emitted once per drag; any later delivery only refreshes the cached paths.
  if (!state->hovered) {
    state->hovered = true;
    state->emit(window_event::FileDropHovered{state->paths, state->x, state->y});
  }
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, State* state) {
  if (!carries_files(context)) return FALSE;
  g_signal_stop_emission_by_name(widget, "drag-drop");
  // The drop can arrive after a leave already ran, so it claims the context again and marks the
  // drag as dropping.
  state->drag = context;
  state->dropping = true;
  // Hover data is already in hand: the drop finishes at once with the cached paths and the drop
  // position.
  if (state->hovered) {
    double scale = state->scale();
    auto event = window_event::FileDropped{state->paths, x * scale, y * scale};
    gtk_drag_finish(context, TRUE, FALSE, time);
    state->reset();
    state->emit(event);
  } else {
    // Clearing the flag forces a fresh request tied to this drop's time, even if the motion
    // request was already sent.
    state->data_requested = false;
    request_data(widget, context, time, state);
  }
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, State* state) {
  if (context != state->drag) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends drag-leave just before drag-drop, so whether the drag was cancelled is decided
  // once the drop had its chance to arrive.
  std::weak_ptr<State> weak = state->weak_from_this();
  // The task captures only a weak reference and the context pointer, which it compares but never
  // dereferences.
  post_to_main([weak, context] {
    auto state = weak.lock();
    // Nothing to do if the target is gone, a newer drag took over, or a drop claimed this drag in
    // the meantime.
    if (!state || state->drag != context || state->dropping) return;
    bool hovered = state->hovered;
    state->reset();
    // Only a drag whose hover was reported gets FileDropCancelled; a drag that left before its
    // data arrived ends silently.
    if (hovered) state->emit(window_event::FileDropCancelled{});
  });
}

}  // namespace

// The handlers receive the raw State pointer; state_ owns it, and the connections in signals_ are
// cleared before it is released.
FileDropTarget::FileDropTarget(GtkWidget* widget, std::function<void(const WindowEvent&)> emit,
                               std::function<double()> scale)
    : state_(std::make_shared<State>()) {
  state_->emit = std::move(emit);
  state_->scale = std::move(scale);
  auto* state = state_.get();
  signals_.push_back(connect_signal(widget, "drag-motion", on_motion, state));
  signals_.push_back(connect_signal(widget, "drag-data-received", on_data_received, state));
  signals_.push_back(connect_signal(widget, "drag-drop", on_drop, state));
  signals_.push_back(connect_signal(widget, "drag-leave", on_leave, state));
}

// Clears the connections explicitly before state_ is released.
FileDropTarget::~FileDropTarget() { signals_.clear(); }

}  // namespace qb::platform::gtk
