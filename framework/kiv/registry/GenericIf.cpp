/*
 * Provides the fallbacks for access to values and attributes by name or id, along with a wrapper
 * that presents a list of generic interfaces as a value. A derived class overrides what it
 * supports and hands the rest to these methods, most of which raise a typed exception that tells
 * an unknown attribute from an unsupported operation. Iteration runs through the
 * attributeIterator_ hooks, so a class that offers iterators must override both their creation and
 * the hooks it needs.
 */
#include "Kiv/GenericIf.h"

#include "Kiv/Builtin.h"
#include "Kiv/Format.h"
#include "Kiv/KivAttr.h"
#include "Kiv/TextForm.h"

namespace Kiv {

GenericIf::Exception::~Exception() = default;
GenericIf::TypeException::~TypeException() = default;
GenericIf::ConstException::~ConstException() = default;
GenericIf::BadIndexAttrException::~BadIndexAttrException() = default;
GenericIf::OpNotSupportedException::~OpNotSupportedException() = default;
GenericIf::UnknownArgException::~UnknownArgException() = default;
GenericIf::UnknownAttrException::~UnknownAttrException() = default;
GenericIf::BadIteratorException::~BadIteratorException() = default;

// The names are appended, not formatted, so that a NUL in them cannot cut
// the message short.
void GenericIf::throwTypeException(String8 const& name) {
  // The exception carries the bare name next to the full text, so a handler need not parse the
  // message.
  throw TypeException(String8("wrong type or no value: ") + name.view(), name);
}
void GenericIf::throwConstException(String8 const& text) { throw ConstException(text, String8()); }
void GenericIf::throwBadIndexAttrException(String8 const& name) {
  throw BadIndexAttrException(String8("attribute takes no index: ") + name.view(), name);
}
void GenericIf::throwOpNotSupportedException(String8 const& name, AttributeOp::OpId op, bool onIterator) {
  // For operation 2 on an iterator of x the text reads "operation 2 not supported on an iterator
  // of x". The name is still passed on without the added words.
  String8 text = format("operation %d not supported on ", static_cast<int>(op));
  if (onIterator) text += "an iterator of ";
  throw OpNotSupportedException(text + name.view(), name);
}
void GenericIf::throwUnknownArgException(String8 const& name) {
  throw UnknownArgException(String8("unexpected argument: ") + name.view(), name);
}
void GenericIf::throwUnknownAttrException(String8 const& name) {
  throw UnknownAttrException(String8("unknown attribute: ") + name.view(), name);
}

void GenericIf::throwBadIteratorException(String8 const& text) { throw BadIteratorException(text, String8()); }

GenericIf::~GenericIf() = default;

void GenericIf::hasNotificationActiveIs(bool b) { notificationActive_ = b; }

// Never returns: the base has no names of its own. Overrides call it last, once their own lookup
// has failed.
AttributeId GenericIf::attributeId(String8 const& name) const {
  String8 what;
  appendStrep(what, name.view());
  throwUnknownAttrException(what + " of " + valueType()->name().view());
}

// Never returns. An id of 0 selects no attribute, so the complaint is about the operation on the
// value itself; with any other id the attribute is reported as unknown.
Ptr<GenericIf> GenericIf::attributeOp(AttributeOp op, Ptr<GenericIf const> const&, Ptr<GenericIf> const&) {
  if (op.attrId == 0) throwOpNotSupportedException(valueType()->name(), op.opId, false);
  throwUnknownAttrException(format("%d of ", static_cast<int>(op.attrId)) + valueType()->name().view());
}

// The setter runs only on a real change, so repeating the current state has no effect.
void GenericIf::kivZombieIs(bool marked) {
  if (marked != kivMarkedForDeletion()) kivMarkedForDeletionIs(marked);
}

// Used to build error messages, so an unknown id gets a substitute text instead of an exception: 7
// becomes "attribute(7)".
String8 GenericIf::attributeString(AttributeId id) const {
  if (KivAttr const* a = valueType()->attributeById(id)) return a->name();
  return format("attribute(%d)", static_cast<int>(id));
}

GenericIf::AttributeIteratorConst::Cursor::~Cursor() = default;
GenericIf::AttributeIteratorConst::~AttributeIteratorConst() = default;

// Throws in both cases: an id the type lacks is an unknown attribute, while a declared one merely
// cannot be iterated here.
GenericIf::AttributeIteratorConst GenericIf::attributeIteratorConst(AttributeId id) const {
  if (!valueType()->attributeById(id))
    throwUnknownAttrException(format("%d of ", static_cast<int>(id)) + valueType()->name().view());
  throwOpNotSupportedException(attributeString(id), AttributeOp::kRead, true);
}

// The start key is ignored, so a class whose iterators can begin at a key has to override this as
// well.
GenericIf::AttributeIteratorConst GenericIf::attributeIteratorKeyConst(AttributeId id,
                                                                        Ptr<GenericIf const> const&) const {
  return attributeIteratorConst(id);
}

// Returns how many members the visitor saw, counting the one at which it returned false. With
// three members and a stop at the second, the result is 2. An attribute that cannot be iterated
// throws before any visit.
std::size_t GenericIf::attributeMembersVisit(AttributeId id, MemberVisitor visit) const {
  std::size_t visited = 0;
  for (auto it = attributeIteratorConst(id); it.nonNull(); it.inc()) {
    // Both are held in local pointers for the duration of the visit, and both are dereferenced, so
    // an iterator that is not at its end must supply a key and an object.
    Ptr<GenericIf> key = it.key();
    Ptr<GenericIf> member = it.obj();
    ++visited;
    if (!visit(*key, *member)) break;
  }
  return visited;
}

// False tells the caller that nothing was read; the destination is left untouched.
bool GenericIf::attributeValueRead(AttributeId, KivType const*, void*) const { return false; }

void GenericIf::throwIteratorNotSupported(AttributeIteratorConst const& it) const {
  // An iterator without a cursor gets a different exception from one whose class lacks the hook,
  // so that use after iterDel can be told from missing support.
  if (!it.cursor()) throwBadIteratorException("attribute iterator used after iterDel: " + attributeString(it.attrId()));
  throwOpNotSupportedException(attributeString(it.attrId()), AttributeOp::kRead, true);
}

Ptr<GenericIf> GenericIf::attributeIterator_iterObj(AttributeIteratorConst& it) {
  // Forwards to the const overload, so overriding that one serves both. The cast of this to const
  // selects it; without the cast the call could come back here.
  return static_cast<GenericIf const*>(this)->attributeIterator_iterObj(static_cast<AttributeIteratorConst const&>(it));
}
Ptr<GenericIf> GenericIf::attributeIterator_iterObj(AttributeIteratorConst const& it) const {
  throwIteratorNotSupported(it);
}
Ptr<GenericIf> GenericIf::attributeIterator_iterInc(AttributeIteratorConst& it) const { throwIteratorNotSupported(it); }
Ptr<GenericIf> GenericIf::attributeIterator_iterKey(AttributeIteratorConst const& it) const {
  throwIteratorNotSupported(it);
}
GenericIf::AttributeIteratorConst GenericIf::attributeIterator_iterClone(AttributeIteratorConst const& it) const {
  throwIteratorNotSupported(it);
}
bool GenericIf::attributeIterator_nonNull(AttributeIteratorConst const& it) const { throwIteratorNotSupported(it); }
Ptr<GenericIf> GenericIf::attributeIterator_iterDel(AttributeIteratorConst& it) const {
  throwIteratorNotSupported(it);
}

KivType const* GenericIf::List::_fwkType() {
  // The descriptor is completed inside the initializer, so concurrent first callers wait for it
  // and never see it half set up.
  static KivType* const type = [] {
    auto* t = new KivType("List", "Kiv::GenericIf", nullptr,
                          KivTypeFlags{KivTypeFlags::kIsValue, KivTypeFlags::kGenericIfSupport});
    t->sizeIs(sizeof(List));
    t->isNondestructingIs(true);
    KivType::typeNodeIs(t, t->fullName());
    return t;
  }();
  return type;
}

GenericIf::List_::~List_() = default;

Ptr<GenericIf> GenericIf::List_::listIs(List list) { return activated(makePtr<List_>(std::move(list))); }

KivType const* GenericIf::List_::valueType() const { return List::_fwkType(); }

void const* GenericIf::List_::valuePtr(KivType const* type) const {
  // Types are compared by address, which works because _fwkType returns the same descriptor each
  // time. A null type is refused too. The result points into this object and is valid only as long
  // as it lives.
  if (type != List::_fwkType()) throwTypeException("Kiv::GenericIf::List_");
  return &list_;
}

// An empty entry prints as None: a list of x and an empty pointer gives "[x, None]", and an empty
// list gives "[]".
String8 GenericIf::List_::strRep() const {
  String8 out("[");
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (i) out += ", ";
    out += list_[i] ? list_[i]->strRep() : String8("None");
  }
  out += ']';
  return out;
}

// The new wrapper is given this one's read-only state, so cloning does not turn a constant list
// into a writable one.
Ptr<GenericIf> GenericIf::List_::clone() const { return activated(makePtr<List_>(list_, readOnly())); }

}  // namespace Kiv
