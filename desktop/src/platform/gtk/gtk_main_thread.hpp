#pragma once
// The GTK main thread: recording it, asking whether we are on it, and queueing work to it.
#include <chrono>
#include <functional>

namespace qb::platform::gtk {

// Records the calling thread as the main thread (called once GTK is initialised).
void mark_main_thread();
bool on_main_thread();

// The thread contract of main-thread-only methods: off the main thread the call is a programming
// error, reported as a GLib critical naming `method`; the caller then does nothing.
bool require_main_thread(const char* method);

// Queues `task` on the default main context. Callable from any thread, also after the loop ended
// (the task then simply never runs, and is freed with the context). The closure is owned by the
// idle source and destroyed by its destroy-notify, on the main thread when it ran.
void post_to_main(std::function<void()> task);
void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task);

}  // namespace qb::platform::gtk
