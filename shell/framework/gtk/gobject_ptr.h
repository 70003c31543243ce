#pragma once

// Owning references to GLib objects, so that no reference is ever dropped by hand.
//
//   auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(p));   // a reference we were given
//   auto js = GObjectPtr<JSCContext>::ref(jsc_value_get_context(v)); // a borrowed one, kept
//   auto label = GObjectPtr<GtkWidget>::sink(gtk_label_new("x"));        // a floating one
//
// Copies take a reference of their own; the last owner drops it. RefPtr does the same for
// reference-counted boxed types with their own ref/unref pair. Scoped boxed values (GError,
// GVariant, GBytes, strings) use GLib's g_autoptr / g_autofree instead.

#include <glib-object.h>

#include <utility>

namespace zentil::framework::gtk {

template <typename T, auto RefFn, auto UnrefFn>
class RefPtr {
 public:
  RefPtr() = default;
  static RefPtr adopt(T* p) {
    RefPtr r;
    r.p_ = p;
    return r;
  }
  static RefPtr ref(T* p) { return adopt(p != nullptr ? static_cast<T*>(RefFn(p)) : nullptr); }

  RefPtr(const RefPtr& other) : p_(other.p_ != nullptr ? static_cast<T*>(RefFn(other.p_)) : nullptr) {}
  RefPtr(RefPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  RefPtr& operator=(RefPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~RefPtr() {
    if (p_ != nullptr) UnrefFn(p_);
  }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Gives up the reference without dropping it (left to the process end).
  T* release() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

template <typename T>
class GObjectPtr : public RefPtr<T, g_object_ref, g_object_unref> {
  using Base = RefPtr<T, g_object_ref, g_object_unref>;

 public:
  GObjectPtr() = default;
  GObjectPtr(Base base) : Base(std::move(base)) {}  // NOLINT: from adopt()/ref()
  static GObjectPtr adopt(T* p) { return Base::adopt(p); }
  static GObjectPtr ref(T* p) { return Base::ref(p); }
  // Takes a newly made object whose reference may be floating.
  static GObjectPtr sink(T* p) { return adopt(p != nullptr ? static_cast<T*>(g_object_ref_sink(p)) : nullptr); }
};

}  // namespace zentil::framework::gtk
