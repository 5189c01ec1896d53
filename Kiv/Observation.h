// Kiv::observe and Kiv::Observation<N>: observing an entity in one call, for
// as long as a handle lives.
//
//     struct Printer : Ntp::Config::NotifieeConst {
//       void onServer(Ntp::VrfAndHost const& key) override { ... }
//     };
//     Kiv::Observation<Printer> watch = Kiv::observe(config, Kiv::makePtr<Printer>());
//
// observe(entity, notifiee) sets the notifiee's notifier to the entity and
// registers it (notifierIs, then isRegisteredNotifieeIs(true): the two steps
// of Kiv/Notifiee.h), and returns the handle. From then on every change of
// the entity calls the notifiee, as for any registered observer. The
// observation ends when the handle is destroyed, assigned to, or end() is
// called: the notifiee leaves the entity's observer list and lets go of it
// (which drops its count on the entity). A notifiee is told only of changes
// made while its observation lasts.
//
// Which notifiee observes which entity is checked when the program is
// compiled: the notifiee's notifier() must accept the entity, so that a
// Config's observer cannot be handed a Status (which would detach it
// silently), and an observer that changes the entity (a Notifiee, whose
// notifier() is writable) needs a writable entity.
//
// Ownership: the handle holds the notifiee counted, and owns its
// registration: the notifiee stops observing when the handle goes, whatever
// it observes by then. It is moved, not copied. It may be destroyed inside
// one of the notifiee's own callbacks (the entity's notification loop keeps
// the notifiee alive until the callback returns). Used from the entity's
// thread, like the notifiee.
#pragma once

#include <concepts>
#include <type_traits>
#include <utility>

#include "Kiv/Notifiee.h"
#include "Kiv/Ptr.h"

namespace Kiv {

// A notifiee class N whose notifier() accepts an E.
template <class N, class E>
concept ObserverOf = std::derived_from<N, PtrInterface::NotifieeConst> && requires(N const& n) {
  { n.notifier().get() };
} && std::is_convertible_v<E*, decltype(std::declval<N const&>().notifier().get())>;

template <class N>
class [[nodiscard]] Observation {
 public:
  // Observes nothing.
  Observation() noexcept = default;
  Observation(Observation&& o) noexcept : notifiee_(std::move(o.notifiee_)) {}
  Observation& operator=(Observation&& o) noexcept {
    if (this != &o) {
      end();
      notifiee_ = std::move(o.notifiee_);
    }
    return *this;
  }
  ~Observation() { end(); }

  // The notifiee; null once the observation has ended.
  Ptr<N> const& notifiee() const noexcept { return notifiee_; }
  N* operator->() const noexcept { return notifiee_.get(); }
  N& operator*() const noexcept { return *notifiee_; }
  explicit operator bool() const noexcept { return static_cast<bool>(notifiee_); }

  // Ends the observation now: the notifiee leaves its entity's list and
  // lets go of the entity. Ending twice does nothing.
  void end() noexcept {
    Ptr<N> n = std::move(notifiee_);
    if (!n) return;
    n->isRegisteredNotifieeIs(false);
    n->notifierIs(nullptr);
  }

 private:
  template <class E, class M>
    requires ObserverOf<M, E>
  friend Observation<M> observe(Ptr<E> const& entity, Ptr<M> notifiee);

  explicit Observation(Ptr<N> notifiee) noexcept : notifiee_(std::move(notifiee)) {}

  Ptr<N> notifiee_;
};

// Makes notifiee observe entity and returns the handle whose life the
// observation lasts. Raises Kiv::RangeException "null ValidPtr" when either
// is null, before anything changes.
template <class E, class N>
  requires ObserverOf<N, E>
Observation<N> observe(Ptr<E> const& entity, Ptr<N> notifiee) {
  validPtr(entity);
  validPtr(notifiee);
  notifiee->notifierIs(entity);
  notifiee->isRegisteredNotifieeIs(true);
  return Observation<N>(std::move(notifiee));
}

}  // namespace Kiv
