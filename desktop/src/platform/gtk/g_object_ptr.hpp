#pragma once
// RAII for GLib and GObject resources. Taking a pointer is always explicit: `adopt` takes over a
// reference the caller already owns (a "transfer full" return), `ref` adds one of its own.
#include <glib-object.h>

#include <utility>

namespace qb::platform::gtk {

template <class T>
class g_object_ptr {
 public:
  g_object_ptr() = default;
  static g_object_ptr adopt(T* object) { return g_object_ptr(object); }
  static g_object_ptr ref(T* object) {
    if (object) g_object_ref(object);
    return g_object_ptr(object);
  }
  // Floating references (fresh GtkWidgets, GVariants) are sunk so that this pointer owns one.
  static g_object_ptr ref_sink(T* object) {
    if (object) g_object_ref_sink(object);
    return g_object_ptr(object);
  }

  g_object_ptr(const g_object_ptr& other) : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  g_object_ptr(g_object_ptr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  g_object_ptr& operator=(g_object_ptr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~g_object_ptr() { reset(); }

  void reset() {
    if (auto* object = std::exchange(object_, nullptr)) g_object_unref(object);
  }
  // Gives up ownership: the caller now owns the reference.
  T* release() { return std::exchange(object_, nullptr); }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit g_object_ptr(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// Owner of any pointer released with a plain free function (g_free, g_error_free, ...).
template <class T, auto Free>
class g_handle {
 public:
  g_handle() = default;
  explicit g_handle(T* value) : value_(value) {}
  g_handle(const g_handle&) = delete;
  g_handle& operator=(const g_handle&) = delete;
  g_handle(g_handle&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  g_handle& operator=(g_handle&& other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~g_handle() {
    if (value_) Free(value_);
  }
  T* get() const { return value_; }
  T** out() { return &value_; }  // for GError** style out-parameters; must be empty
  explicit operator bool() const { return value_ != nullptr; }

 private:
  T* value_ = nullptr;
};

using g_string = g_handle<gchar, g_free>;
using g_error = g_handle<GError, g_error_free>;

// A signal handler connected to an object; disconnected on destruction unless the object is gone.
// The object is watched through a weak pointer so that disconnecting a destroyed widget is safe.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id) : instance_(instance), id_(id) {
    g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  SignalConnection(SignalConnection&& other) noexcept { *this = std::move(other); }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      if (other.instance_) {
        g_object_remove_weak_pointer(G_OBJECT(other.instance_), &other.instance_);
        instance_ = std::exchange(other.instance_, nullptr);
        id_ = std::exchange(other.id_, 0);
        g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
      }
    }
    return *this;
  }
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (instance_) {
      g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
      if (id_ && g_signal_handler_is_connected(instance_, id_)) g_signal_handler_disconnect(instance_, id_);
    }
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

// Connects `handler` (a plain function taking the signal's arguments and `Data*` last).
template <class Data, class Handler>
SignalConnection connect_signal(gpointer instance, const char* signal, Handler handler, Data* data,
                                bool after = false) {
  gulong id = g_signal_connect_data(instance, signal, G_CALLBACK(handler), data, nullptr,
                                    after ? G_CONNECT_AFTER : GConnectFlags{});
  return SignalConnection(instance, id);
}

}  // namespace qb::platform::gtk
