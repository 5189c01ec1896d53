// Kiv::notifyAll: the notification loop that every setter and collection
// mutator of an entity runs after it has stored a change.
//
// With no observers it returns at once: a change without observers takes no
// snapshot and allocates nothing. Otherwise it walks a snapshot of the
// observer list (Kiv::SnapshotIterator) and, for each observer, calls
// call(observer) inside a Kiv::Expect guard. An exception from the callback is
// caught and passed to that observer's onNotificationException(id); the
// remaining observers are still called. If onNotificationException itself
// raises, the loop stops and that exception leaves notifyAll (the change stays
// stored). Observers released by their owners during the loop are skipped.
#pragma once

#include "Kiv/Expect.h"
#include "Kiv/ListRaw.h"
#include "Kiv/PtrInterface.h"

namespace Kiv {

template <class T, class Fn>
void notifyAll(ListRaw<T> const& list, AttributeId id, Fn&& call) {
  if (list.empty()) return;
  for (SnapshotIterator<ListRaw<T>> it(list); !it.done(); it.advance()) {
    T* observer = it.get();
    try {
      Expect guard(0);
      call(*observer);
    } catch (...) {
      observer->onNotificationException(id);
    }
  }
}

}  // namespace Kiv
