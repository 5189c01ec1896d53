// Drives a Config through its generic interface with arbitrary bytes:
// operations by any attribute id and op id with arbitrary keys and values,
// ids by name, attribute iterators (including iterators used after iterDel
// and with another Config's interface), typed reads, visiting walks whose
// visitor keeps the reused interfaces, changes the collection or releases
// the Config, clones, the zombie hook, typed
// changes beside the generic ones, generic observers, the Config released
// under its interfaces, and deferral switched on, off and replayed at any
// point.
//
// Property: no crash, no leak, and every failure is one of the documented
// exceptions (a Kiv::GenericIf exception, or the range exception of a
// limit); anything else aborts. After every step the Config's text form
// parses back: each value it holds prints to a text that parses to an equal
// value, and the interface's reference text names the same Config.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "fuzz/GenericIfDriver.h"
#include "model/Ntp.h"

namespace {

using Kiv::GenericIf;
using Kiv::Ptr;

using NtpFuzz::Bytes;

using NtpFuzz::fail;
using NtpFuzz::guarded;

template <class T>
Ptr<GenericIf> over(T const& v, bool readOnly) {
  return Kiv::TypeOf<T>::type()->genericIf(static_cast<void const*>(&v), readOnly);
}

// Keys and values from a small palette, so that operations meet members
// that exist; some of every type the operations take, and some they do not.
Ptr<GenericIf> operand(Bytes& in) {
  std::uint8_t kind = in.next();
  std::uint8_t b = in.next();
  bool flag = b & 1;
  char const* hosts[] = {"a", "b", "c", ""};
  Ntp::VrfAndHost key(Ip::VrfName(b & 2 ? "mgmt" : "default"), hosts[(b >> 2) % 4]);
  switch (kind % 11) {
    case 0: return nullptr;
    case 1: return over(key, flag);
    case 2: {
      Ntp::Server s(key);
      guarded([&] { s.minpollIs(static_cast<std::uint8_t>(in.next() % 20)); });
      s.preferIs(b & 16);
      return over(s, flag);
    }
    case 3: {
      std::uint16_t id = static_cast<std::uint16_t>(b % 5);
      return over(id, flag);
    }
    case 4: return over(Ntp::SymmetricKey(static_cast<std::uint16_t>(b % 5), b & 8 ? Ntp::sha1 : Ntp::md5, "s"), flag);
    case 5: {
      Kiv::String8 name = b & 2 ? Kiv::String8("Ethernet1") : in.text(12);
      return over(name, flag);
    }
    case 6: return over(flag, b & 2);
    case 7: return over(Ntp::VrfAndIntf(Ip::VrfName("blue"), Lumbo::IntfId("Ethernet2")), flag);
    case 8: {
      std::uint8_t u8 = b;
      return over(u8, flag);
    }
    case 9: return GenericIf::List_::listIs(GenericIf::List{over(Kiv::String8("x"), false)});
    default: return Ptr<GenericIf>();
  }
}

Kiv::AttributeId attribute(Bytes& in) {
  static constexpr Kiv::AttributeId kIds[] = {0, 1, 2, 5, 6, 153, 154, 258, 259, 260, 261, 262, 263, 264, 265};
  std::uint8_t b = in.next();
  if (b < 240) return kIds[b % std::size(kIds)];
  return static_cast<Kiv::AttributeId>(static_cast<std::int8_t>(in.next())) * 3;
}

GenericIf::AttributeOp::OpId operation(Bytes& in) {
  static constexpr GenericIf::AttributeOp::OpId kOps[] = {0, 1, 2, 3, 128, 129, 130, 200, 256, 262, 4};
  return kOps[in.next() % std::size(kOps)];
}

class Observer : public Kiv::GenericIfEntity::NotifieeConst {
 public:
  void onAttribute(Kiv::AttributeId) override { ++told; }
  void onAttribute(Kiv::AttributeId, Ptr<GenericIf> const& key) override {
    ++told;
    if (!key || !key->readOnly()) fail("a key interface that is missing or writable");
  }
  unsigned told = 0;
};

template <class T>
void parsesBack(T const& v) {
  Kiv::String8 text = Ntp::valueToStrep(v);
  if (!(Kiv::strepToValue<T>(text) == v)) fail("a value's text does not parse back to it");
}

void textParsesBack(Ptr<Ntp::Config> const& c, Ptr<GenericIf> const& g) {
  if (!c) return;
  for (auto it = c->serverIteratorConst(); !it.done(); ++it) parsesBack(it.value());
  for (auto it = c->symmetricKeyIteratorConst(); !it.done(); ++it) parsesBack(it.value());
  parsesBack(c->defaultSourceIntf());
  if (!(Kiv::strepToValue<Kiv::String8>(Kiv::valueToStrep(c->trustedKeys())) == c->trustedKeys()))
    fail("trustedKeys does not parse back");
  if (g && Kiv::ptrCast<Kiv::GenericIfEntity>(g)->entityRaw() == c.get() &&
      Kiv::strepToValue<Ptr<Ntp::Config>>(g->strRep()) != c)
    fail("the interface's reference does not name its Config");
}

Ptr<GenericIf> interfaceOver(Ptr<Ntp::Config> const& c, bool readOnly) {
  return Ntp::Config::_fwkType()->genericIf(static_cast<Kiv::PtrInterface*>(c.get()), readOnly);
}

// A typed read of any attribute as one of four types, or a visiting walk
// of any attribute whose visitor reads, keeps the reused interfaces, clones
// them, changes the collection or releases the Config, and may stop.
void typedOrVisit(Bytes& in, Ptr<GenericIf> const& target, Ptr<Ntp::Config>& config,
                  std::vector<Ptr<GenericIf const>>& kept) {
  if (!target) return;
  Kiv::AttributeId id = attribute(in);
  std::uint8_t how = in.next();
  if (how & 1) {
    guarded([&] {
      switch ((how >> 1) % 4) {
        case 0: { bool v = false; target->attributeValue(id, v); break; }
        case 1: { std::uint8_t v = 0; target->attributeValue(id, v); break; }
        case 2: { Kiv::String8 v; target->attributeValue(id, v); break; }
        default: { Ntp::Server v; target->attributeValue(id, v); break; }
      }
    });
    for (auto const& k : kept) guarded([&] { k->strRep(); });
    return;
  }
  guarded([&] {
    target->attributeMembersVisit(id, [&](GenericIf const& key, GenericIf const& member) {
      std::uint8_t act = in.next();
      guarded([&] { key.strRep(); member.strRep(); });
      guarded([&] {
        std::uint8_t minpoll = 0;
        member.attributeValue(10, minpoll);
      });
      if (act & 1 && kept.size() < 8) kept.push_back(Ptr<GenericIf const>(&member));
      if (act & 2 && kept.size() < 8) guarded([&] { kept.push_back(member.clone()); });
      if (act & 4 && config) guarded([&] { config->serverDel(Ntp::VrfAndHost(Ip::VrfName("default"), "a")); });
      if (act & 8 && config) guarded([&] { config->serverIs(Ntp::Server(Ntp::VrfAndHost(Ip::VrfName("default"), "c"))); });
      if (act & 16 && config) guarded([&] { config->serverModeDisabledIntfDel("Ethernet1"); });
      if (act & 32) config = nullptr;
      return !(act & 64);
    });
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  Bytes in{data, size};
  Ptr<Ntp::Config> config = Ntp::configFactory("fuzz");
  Ptr<Ntp::Config> other = Ntp::configFactory("fuzz-other");
  Ptr<GenericIf> g = interfaceOver(config, in.next() & 1);
  Ptr<GenericIf> otherIf = interfaceOver(other, false);
  auto observer = Kiv::makePtr<Observer>();
  observer->notifierIs(g);
  observer->isRegisteredNotifieeIs(true);
  std::vector<GenericIf::AttributeIteratorConst> iterators;
  std::vector<Ptr<GenericIf const>> kept;
  Kiv::Activity& activity = Kiv::Activity::current();
  int steps = 0;
  while (in.n && ++steps < 400) {
    std::uint8_t what = in.next();
    switch (what % 16) {
      case 0: case 1: case 2: case 3: case 4: case 5: {
        Kiv::AttributeId id = attribute(in);
        GenericIf::AttributeOp::OpId op = operation(in);
        Ptr<GenericIf> arg = operand(in);
        Ptr<GenericIf> value = operand(in);
        Ptr<GenericIf> target = what & 64 ? otherIf : g;
        if (target) guarded([&] { target->attributeOp({id, op}, arg, value); });
        break;
      }
      case 6: {
        if (what & 128) {
          typedOrVisit(in, what & 64 ? otherIf : g, config, kept);
          break;
        }
        static char const* const kNames[] = {"server", "symmetricKey", "trustedKeys", "isNondestructing", "name",
                                             "serverModeEnabledIntf", "nonsense"};
        Kiv::String8 name = what & 32 ? in.text(12) : Kiv::String8(kNames[in.next() % std::size(kNames)]);
        if (g) guarded([&] { g->attributeId(name); });
        break;
      }
      case 7: {
        if (!g || iterators.size() >= 4) break;
        Kiv::AttributeId id = attribute(in);
        Ptr<GenericIf> key = operand(in);
        Ptr<GenericIf> from = what & 64 ? otherIf : g;
        guarded([&] {
          iterators.push_back(what & 32 ? from->attributeIteratorKeyConst(id, key) : from->attributeIteratorConst(id));
        });
        break;
      }
      case 8: {
        if (iterators.empty()) break;
        auto& it = iterators[in.next() % iterators.size()];
        std::uint8_t how = in.next();
        // Sometimes through the wrong interface.
        GenericIf const* via = how & 64 && g ? g.get() : it.genericIf().get();
        guarded([&] {
          switch (how % 7) {
            case 0: via->attributeIterator_iterObj(it); break;
            case 1: via->attributeIterator_iterKey(it); break;
            case 2: via->attributeIterator_iterInc(it); break;
            case 3: via->attributeIterator_nonNull(it); break;
            case 4:
              if (iterators.size() < 6) iterators.push_back(via->attributeIterator_iterClone(it));
              break;
            case 5: via->attributeIterator_iterDel(it); break;
            default: iterators.erase(iterators.begin()); break;
          }
        });
        break;
      }
      case 9:
        activity.deferringIs(!activity.deferring());
        break;
      case 10:
        guarded([&] { activity.replay(); });
        break;
      case 11:
        if (g) guarded([&] { Kiv::ptrCast<Kiv::GenericIfEntity>(g)->allAttributesNotify(what & 32); });
        break;
      case 12:
        if (g) guarded([&] { g = what & 32 ? g->clone() : nullptr; });
        else g = interfaceOver(config ? config : other, what & 32);
        if (g) {
          observer->notifierIs(g);
        }
        break;
      case 13:
        if (g) g->kivZombieIs(what & 32);
        break;
      case 14:
        // Typed changes beside the generic ones; or the Config released
        // under its interfaces, and a new one.
        if (!config) {
          // A name of its own: an iterator may keep the old Config alive,
          // and two live Configs of one name make its reference ambiguous.
          config = Ntp::configFactory(Kiv::String8("fuzz-" + std::to_string(steps)));
        } else if (what & 32) {
          config = nullptr;
        } else {
          guarded([&] {
            config->serverIs(Ntp::Server(Ntp::VrfAndHost(Ip::VrfName("default"), what & 64 ? "a" : "b")));
            config->trustedKeysIs(in.text(12));
            config->serverModeDisabledIntfIs("Ethernet1", what & 128);
          });
        }
        break;
      default:
        if (g && config) guarded([&] { g->notifierIs(what & 32 ? config : other); });
        break;
    }
    try {
      textParsesBack(config, g);
    } catch (std::exception const& e) {
      std::fprintf(stderr, "%s\n", e.what());
      fail("the Config's text form does not parse back");
    }
  }
  iterators.clear();
  activity.deferringIs(false);
  activity.replay();
  return 0;
}
