#pragma once
// Owners for GLib and GObject references, so no path through the backend
// frees or unrefs by hand.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace ombrel::shell::gtk {

// A plain GLib allocation released by `Free` (g_free, g_error_free, …).
template <auto Free>
struct GFreeWith {
  template <class T>
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};
template <class T, auto Free>
using GOwned = std::unique_ptr<T, GFreeWith<Free>>;

using GCharOwned = GOwned<char, g_free>;
using GErrorOwned = GOwned<GError, g_error_free>;

// One strong reference to a GObject; copies take another reference.
template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller owns ("transfer full"); a floating
  // reference is sunk so the owner holds a real one.
  static GRef adopt(T* object) {
    if (object != nullptr && g_object_is_floating(object)) g_object_ref_sink(object);
    return GRef(object);
  }
  // Adds a reference to an object the caller only borrows.
  static GRef retain(T* object) {
    if (object != nullptr) g_object_ref(object);
    return GRef(object);
  }

  GRef(const GRef& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() { reset(); }

  void reset() {
    if (T* object = std::exchange(object_, nullptr)) g_object_unref(object);
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit GRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

}  // namespace ombrel::shell::gtk
