// Runs a generic-interface operation and describes what happened as one
// line, so that tables of cases can state the exact expected result:
//   "= TEXT"            the result's text form
//   "= none"            an empty result
//   "KIND: MESSAGE"     a generic-interface exception of that kind, or
//                       "Range: MESSAGE" for Kiv::RangeException
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Kiv/Builtin.h"
#include "Kiv/GenericIf.h"
#include "model/Ntp.h"

namespace Ntp::testing {

using Kiv::GenericIf;
using Op = GenericIf::AttributeOp;

// The generic interface of a Config, as the registry hands it out.
inline Kiv::Ptr<GenericIf> genericOf(Kiv::PtrInterface* entity, bool readOnly = false) {
  return Config::_fwkType()->genericIf(entity, readOnly);
}

inline std::string outcome(std::function<Kiv::Ptr<GenericIf>()> const& run) {
  try {
    Kiv::Ptr<GenericIf> r = run();
    return r ? "= " + r->strRep().str() : std::string("= none");
  } catch (GenericIf::TypeException const& e) {
    return std::string("Type: ") + e.what();
  } catch (GenericIf::ConstException const& e) {
    return std::string("Const: ") + e.what();
  } catch (GenericIf::BadIndexAttrException const& e) {
    return std::string("BadIndex: ") + e.what();
  } catch (GenericIf::OpNotSupportedException const& e) {
    return std::string("OpNotSupported: ") + e.what();
  } catch (GenericIf::UnknownArgException const& e) {
    return std::string("UnknownArg: ") + e.what();
  } catch (GenericIf::UnknownAttrException const& e) {
    return std::string("UnknownAttr: ") + e.what();
  } catch (GenericIf::BadIteratorException const& e) {
    return std::string("BadIterator: ") + e.what();
  } catch (Kiv::RangeException const& e) {
    return std::string("Range: ") + e.what();
  }
}

// One row of a table of operations: what it does, the operation and its
// operands, and the outcome() text it must give.
struct Case {
  char const* what;
  Kiv::Ptr<GenericIf> target;
  Op op;
  Kiv::Ptr<GenericIf const> arg;
  Kiv::Ptr<GenericIf> value;
  std::string expected;
};

// Runs every row, each traced with its description.
inline void run(std::vector<Case> const& cases) {
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome([&] { return c.target->attributeOp(c.op, c.arg, c.value); }), c.expected);
  }
}

// A generic interface over a copy of v, through v's descriptor.
template <class T>
Kiv::Ptr<GenericIf> over(T const& v, bool readOnly = false) {
  return Kiv::TypeOf<T>::type()->genericIf(static_cast<void const*>(&v), readOnly);
}

inline Kiv::Ptr<GenericIf> list(std::initializer_list<Kiv::Ptr<GenericIf const>> members) {
  return GenericIf::List_::listIs(GenericIf::List(members));
}

}  // namespace Ntp::testing
