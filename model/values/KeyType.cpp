#include "model/values/KeyType.h"

#include "Kiv/Exception.h"
#include "Kiv/Format.h"

namespace Ntp {

namespace {

// The enumerator texts, made once and shared by every stringValue, which
// therefore only takes a reference. Never freed, so that printing works
// during static destruction too.
Kiv::String8 const* enumeratorTexts() {
  static Kiv::String8 const* const texts = new Kiv::String8[2]{"md5", "sha1"};
  return texts;
}

}  // namespace

KeyType KeyTypeInstance(unsigned int n) {
  if (n == md5) return md5;
  if (n == sha1) return sha1;
  Kiv::throwRangeException("KeyType");
}

KeyType KeyTypeInstance(Kiv::String8 const& s) {
  if (s.view() == "md5") return md5;
  if (s.view() == "sha1") return sha1;
  Kiv::throwRangeException("KeyType");
}

Kiv::String8 stringValue(KeyType k) {
  if (k == md5 || k == sha1) return enumeratorTexts()[k];
  return Kiv::format("KeyType(%d)", static_cast<int>(k));
}

}  // namespace Ntp
