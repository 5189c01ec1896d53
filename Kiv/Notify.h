// Kiv::notifyAll: the notification loop that every setter and collection
// mutator of an entity runs after it has stored a change.
//
// With no observers it returns at once: a change without observers takes no
// snapshot and allocates nothing. Otherwise it walks a counted snapshot of the
// observer list (Kiv::SnapshotIterator) and calls call(observer) for each
// observer, with a Kiv::Expect guard alive while the callbacks run. One guard
// spans consecutive callbacks: between two of them only the loop itself runs,
// so building and tearing the guard down per observer would change nothing
// that any code can see. The loop leaves the guard where other code may run:
// to destroy an observer that only the snapshot still held (its owner
// released it during the walk), and to hand an exception to the observer's
// onNotificationException(id), which runs outside the guard, inside the
// catch handler; the remaining observers are still called. If
// onNotificationException itself raises, the loop stops and that exception
// leaves notifyAll (the change stays stored). Observers released by their
// owners during the loop are skipped.
#pragma once

#include "Kiv/Expect.h"
#include "Kiv/ListRaw.h"
#include "Kiv/PtrInterface.h"

namespace Kiv {

template <class T, class Fn>
void notifyAll(ListRaw<T> const& list, AttributeId id, Fn&& call) {
  if (list.empty()) return;
  SnapshotIterator<ListRaw<T>> it(list);
  while (!it.done()) {
    try {
      Expect guard(0);
      do {
        call(*it.get());
      } while (it.advanceIfNothingDies());
    } catch (...) {
      it.get()->onNotificationException(id);
    }
    it.advance();
  }
}

}  // namespace Kiv
