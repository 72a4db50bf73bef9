/*
 * Records the main thread's id, checks callers against it, and queues closures on GLib's default
 * main context. Each posted task is a heap-allocated std::function owned by its GLib source:
 * run_task calls it once and returns G_SOURCE_REMOVE, and free_task deletes it when the source is
 * destroyed.
 */
#include "platform/gtk/gtk_main_thread.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace qb::platform::gtk {
namespace {

// A default id matches no thread, so until mark_main_thread runs every on_main_thread check is
// false.
std::atomic<std::thread::id> main_thread_id{};

gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  // An empty function is skipped instead of throwing bad_function_call.
  if (*task) (*task)();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

bool require_main_thread(const char* method) {
  if (on_main_thread()) return true;
  g_critical("%s must be called on the main thread; the call is ignored", method);
  return false;
}

void post_to_main(std::function<void()> task) {
  // G_PRIORITY_DEFAULT rather than the idle priority: idle sources starve behind redraws and
  // engine traffic while a page is busy.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), free_task);
}

void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task) {
  // Negative delays clamp to 0 and oversized ones to G_MAXUINT, so the cast to guint cannot wrap;
  // a delay of -5 ms runs as 0 ms.
  auto ms = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT));
  g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_task, new std::function<void()>(std::move(task)), free_task);
}

}  // namespace qb::platform::gtk
