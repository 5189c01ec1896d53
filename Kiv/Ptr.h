// Kiv::Ptr<T>: the counting pointer to a Kiv::PtrInterface object.
//
// A Ptr holds one reference on its object for as long as it points at it;
// copying takes another, destroying or reassigning drops it, and the last
// dropped reference destroys the object. Constructing a Ptr from a raw pointer
// takes a new reference. A newly made object already carries its creator's
// reference, so Kiv::makePtr<T>(args...) and Ptr(p, Kiv::adoptRef) take that
// one over instead of adding a second.
//
// Kiv::validPtr(p) is the framework's check for a pointer that must not be
// null: it raises Kiv::RangeException "null ValidPtr".
#pragma once

#include <cstddef>
#include <functional>
#include <utility>

#include "Kiv/PtrInterface.h"

namespace Kiv {

struct AdoptRef {};
inline constexpr AdoptRef adoptRef{};

template <class T>
class Ptr {
 public:
  Ptr() noexcept = default;
  Ptr(std::nullptr_t) noexcept {}
  Ptr(T* p) noexcept : p_(p) { ref(); }
  Ptr(T* p, AdoptRef) noexcept : p_(p) {}
  Ptr(Ptr const& o) noexcept : p_(o.p_) { ref(); }
  Ptr(Ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ptr(Ptr<U> const& o) noexcept : p_(o.get()) { ref(); }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ptr(Ptr<U>&& o) noexcept : p_(o.release()) {}
  ~Ptr() { unref(); }

  Ptr& operator=(Ptr const& o) noexcept {
    Ptr(o).swap(*this);
    return *this;
  }
  Ptr& operator=(Ptr&& o) noexcept {
    Ptr(std::move(o)).swap(*this);
    return *this;
  }
  Ptr& operator=(T* p) noexcept {
    Ptr(p).swap(*this);
    return *this;
  }
  Ptr& operator=(std::nullptr_t) noexcept {
    unref();
    p_ = nullptr;
    return *this;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  bool operator!() const noexcept { return p_ == nullptr; }

  // Gives up the reference without dropping it.
  T* release() noexcept { return std::exchange(p_, nullptr); }
  void swap(Ptr& o) noexcept { std::swap(p_, o.p_); }

  template <class U>
  bool operator==(Ptr<U> const& o) const noexcept { return p_ == o.get(); }
  bool operator==(std::nullptr_t) const noexcept { return p_ == nullptr; }

 private:
  // Counting needs T's definition wherever a Ptr<T> is made from a pointer,
  // copied or destroyed, so a header that hands out Ptr<T> includes T's.
  // Anywhere else the assertion says so, ahead of the errors deep in here.
  void ref() const noexcept {
    static_assert(requires { sizeof(T); }, "Kiv::Ptr<T> counts where T is only declared: include T's header");
    if (p_) p_->newRef();
  }
  void unref() const noexcept {
    static_assert(requires { sizeof(T); }, "Kiv::Ptr<T> counts where T is only declared: include T's header");
    if (p_) p_->deleteRef();
  }
  T* p_ = nullptr;
};

template <class T, class... Args>
Ptr<T> makePtr(Args&&... args) {
  return Ptr<T>(new T(std::forward<Args>(args)...), adoptRef);
}

// The dynamic down-cast of a counted pointer; null when the object is not a T.
template <class T, class U>
Ptr<T> ptrCast(Ptr<U> const& p) noexcept {
  return Ptr<T>(dynamic_cast<T*>(p.get()));
}

[[noreturn]] KIV_EXPORT void throwNullValidPtr();

template <class P>
P const& validPtr(P const& p) {
  if (!p) throwNullValidPtr();
  return p;
}

}  // namespace Kiv

template <class T>
struct std::hash<Kiv::Ptr<T>> {
  std::size_t operator()(Kiv::Ptr<T> const& p) const noexcept { return std::hash<T*>()(p.get()); }
};
