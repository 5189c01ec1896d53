// Drives the generic interfaces of the value types with arbitrary bytes:
// which type, operation ids, attribute ids, attribute names and argument
// lists (of arbitrary members), and the descriptors' argument-list and text
// constructors.
//
// Property: no crash, no leak, and every failure is one of the documented
// exceptions (a Kiv::GenericIf exception, or the range exception of a limit
// or of text that does not parse); anything else aborts. A failed operation
// leaves the interface's text form as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "fuzz/GenericIfDriver.h"
#include "model/Ntp.h"

namespace {

using Kiv::GenericIf;
using Kiv::Ptr;

using NtpFuzz::Bytes;
using NtpFuzz::fail;

Kiv::KivType const* valueType(std::uint8_t pick) {
  switch (pick % 6) {
    case 0: return Ntp::Server::_fwkType();
    case 1: return Ntp::VrfAndHost::_fwkType();
    case 2: return Ntp::VrfAndIntf::_fwkType();
    case 3: return Ntp::SymmetricKey::_fwkType();
    case 4: return Ntp::Version::_fwkType();
    default: return Ntp::_fwkType_KeyType();
  }
}

Ptr<GenericIf> member(Bytes& in, int depth);

Ptr<GenericIf> list(Bytes& in, int depth) {
  GenericIf::List l;
  for (unsigned count = in.next() % 4; count; --count) l.memberEnq(member(in, depth + 1));
  return GenericIf::List_::listIs(std::move(l));
}

// An arbitrary interface: empty, a builtin, a default value of a model type,
// or a list.
Ptr<GenericIf> member(Bytes& in, int depth) {
  std::uint8_t kind = in.next();
  std::uint8_t b = in.next();
  std::uint16_t w = static_cast<std::uint16_t>(b << 8 | in.next());
  bool flag = b & 1;
  switch (kind % 9) {
    case 0: return nullptr;
    case 1: return Kiv::TypeOf<std::uint8_t>::type()->genericIf(static_cast<void const*>(&b), flag);
    case 2: return Kiv::TypeOf<std::uint16_t>::type()->genericIf(static_cast<void const*>(&w), flag);
    case 3: return Kiv::TypeOf<bool>::type()->genericIf(static_cast<void const*>(&flag), false);
    case 4: {
      Kiv::String8 s = in.text(24);
      return Kiv::TypeOf<Kiv::String8>::type()->genericIf(static_cast<void const*>(&s), flag);
    }
    case 5: {
      Ip::VrfName v;
      return Ip::VrfName::_fwkType()->genericIf(static_cast<void const*>(&v), flag);
    }
    case 6: return Lumbo::IntfId::_fwkType()->genericIf(static_cast<void const*>(nullptr), flag);
    case 7: return depth < 3 ? list(in, depth) : nullptr;
    default: return valueType(b)->genericIf(static_cast<void const*>(nullptr), flag);
  }
}

// A descriptor may ask for what its type does not offer (KeyType from a
// list): a Kiv::InternalException, documented.
template <class Fn>
void guarded(Fn&& fn) {
  NtpFuzz::guarded<true>(fn);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  Bytes in{data, size};
  Kiv::KivType const* type = valueType(in.next());
  std::uint8_t how = in.next();
  Ptr<GenericIf> g;
  guarded([&] {
    if (how % 3 == 0) g = type->genericIf(static_cast<void const*>(nullptr), how & 4);
    else if (how % 3 == 1) g = type->genericIf(list(in, 0).get(), how & 4);
    else g = type->genericIfFromStrep(in.text(24), how & 4);
  });
  if (!g) return 0;
  static constexpr GenericIf::AttributeOp::OpId kOps[] = {0, 1, 2, 3, 128, 129, 200, 256, 257, 258, 259, 260, 261, 262};
  while (in.n) {
    std::uint8_t pick = in.next();
    if (pick % 8 == 0) {
      Kiv::String8 name = in.text(24);
      guarded([&] { (void)g->attributeId(name); });
      continue;
    }
    if (pick % 8 == 1) {
      g = g->clone();
      continue;
    }
    GenericIf::AttributeOp op;
    op.attrId = static_cast<Kiv::AttributeId>(static_cast<std::int8_t>(in.next())) % 16;
    std::uint8_t o = in.next();
    op.opId = o < 200 ? kOps[o % 14] : static_cast<GenericIf::AttributeOp::OpId>(o) * 3 - 700;
    Ptr<GenericIf> arg = member(in, 0);
    Ptr<GenericIf> value = member(in, 0);
    Kiv::String8 before = g->strRep();
    bool failed = true;
    guarded([&] {
      Ptr<GenericIf> r = g->attributeOp(op, arg, value);
      if (r) (void)r->strRep();
      failed = false;
    });
    if (failed && !(g->strRep() == before)) fail("a failed operation changed the value");
  }
  return 0;
}
