// Kiv::GenericIf: the reflective handle on one object, through which a
// program that knows only names reads, writes and compares attributes.
//
// A generic interface is a counted object (owned through Kiv::Ptr) made by a
// type descriptor (Kiv/KivType.h). Interfaces over values hold a private copy
// of the value; interfaces over entities refer to the live entity. Each has a
// read-only flag, fixed at construction, and takes part in notification as an
// observer would (it is a notifiee; hasNotificationActiveIs turns its
// notifications on and off; every creator turns them on).
//
// Operations. attributeOp(op, arg, value) applies the operation op.opId to the
// attribute op.attrId: arg is the index or key of a collection, the other
// operand of a comparison, or the argument list of a function attribute;
// value is the new value of a write. The result is a new interface (a copy of
// what was read), or empty for a write. Op ids: 0 read, 1 member count, 2
// change counter, 3 contains key, 128 write or add, 129 delete, 256 equal,
// 257 not equal, 258 greater, 259 less, 260 greater or equal, 261 less or
// equal, 262 is default; ids 128 to 255 modify. Attribute id 0 is the value
// as a whole, to which the comparisons apply.
//
// Errors: every misuse raises one of the exceptions below, all derived from
// Kiv::GenericIf::Exception (a Kiv::Exception), through the throw functions.
// Their texts, NAME being the argument given to the throw function (an
// attribute, argument or type name) and OP the operation id:
//   type              "wrong type or no value: NAME"
//   const             the text given ("attempting to modify a const instance")
//   bad index         "attribute takes no index: NAME"
//   op not supported  "operation OP not supported on NAME" ("... on an
//                     iterator of NAME" when the iterator flag is set)
//   unknown argument  "unexpected argument: NAME"
//   unknown attribute "unknown attribute: NAME"
//   bad iterator      the text given (an attribute iterator used after
//                     iterDel, with another entity, or on an attribute it
//                     does not walk; see AttributeIteratorConst)
// The framework's default attributeOp raises op-not-supported, with the
// type's short name, for any op on attribute 0, and the unknown attribute
// "ID of TYPE" for any other id; its default attributeId raises the unknown
// attribute "'NAME' of TYPE" (the name in the framework's quoted form). A
// failed operation changes nothing.
//
// Everything about an interface is used from the one thread that drives it.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "Kiv/Exception.h"
#include "Kiv/KivType.h"
#include "Kiv/Notifiee.h"
#include "Kiv/Ptr.h"
#include "Kiv/String8.h"

namespace Kiv {

class KIV_EXPORT GenericIf : public PtrInterface::NotifieeConst {
 public:
  struct AttributeOp {
    using OpId = std::int32_t;
    static constexpr OpId kRead = 0;
    static constexpr OpId kMembers = 1;
    static constexpr OpId kChangeCounter = 2;
    static constexpr OpId kContains = 3;
    static constexpr OpId kWrite = 128;
    static constexpr OpId kDelete = 129;
    static constexpr OpId kEqual = 256;
    static constexpr OpId kNotEqual = 257;
    static constexpr OpId kGreater = 258;
    static constexpr OpId kLess = 259;
    static constexpr OpId kGreaterOrEqual = 260;
    static constexpr OpId kLessOrEqual = 261;
    static constexpr OpId kIsDefault = 262;

    AttributeId attrId = 0;
    OpId opId = kRead;

    constexpr bool isModifying() const noexcept { return opId >= 128 && opId <= 255; }
  };

  class List;
  class List_;
  class AttributeIteratorConst;

  class KIV_EXPORT Exception : public Kiv::Exception {
   public:
    Exception(String8 text, String8 argument) : Kiv::Exception(std::move(text)), argument_(std::move(argument)) {}
    ~Exception() override;
    // The name given to the throw function.
    String8 const& argument() const noexcept { return argument_; }

   private:
    String8 argument_;
  };
#define KIV_GENERICIF_EXCEPTION(Name)     \
  class KIV_EXPORT Name : public Exception { \
   public:                                \
    using Exception::Exception;           \
    ~Name() override;                     \
  };
  KIV_GENERICIF_EXCEPTION(TypeException)
  KIV_GENERICIF_EXCEPTION(ConstException)
  KIV_GENERICIF_EXCEPTION(BadIndexAttrException)
  KIV_GENERICIF_EXCEPTION(OpNotSupportedException)
  KIV_GENERICIF_EXCEPTION(UnknownArgException)
  KIV_GENERICIF_EXCEPTION(UnknownAttrException)
  KIV_GENERICIF_EXCEPTION(BadIteratorException)
#undef KIV_GENERICIF_EXCEPTION

  [[noreturn]] static void throwTypeException(String8 const& name);
  [[noreturn]] static void throwConstException(String8 const& text);
  [[noreturn]] static void throwBadIndexAttrException(String8 const& name);
  [[noreturn]] static void throwOpNotSupportedException(String8 const& name, AttributeOp::OpId op, bool onIterator);
  [[noreturn]] static void throwUnknownArgException(String8 const& name);
  [[noreturn]] static void throwUnknownAttrException(String8 const& name);
  [[noreturn]] static void throwBadIteratorException(String8 const& text);
  static constexpr char const* kConstText = "attempting to modify a const instance";

  explicit GenericIf(bool readOnly) noexcept : readOnly_(readOnly) {}
  ~GenericIf() override;

  bool readOnly() const noexcept { return readOnly_; }
  bool hasNotificationActive() const noexcept { return notificationActive_; }

  // Virtual operations, in slot order.
  void hasNotificationActiveIs(bool b) override;
  // The descriptor of the type of the value (or entity) behind the interface.
  virtual KivType const* valueType() const = 0;
  // The address of the value as an object of type (its descriptor); raises
  // the type exception with the short name of this interface's type when
  // the value is not of that type.
  virtual void const* valuePtr(KivType const* type) const = 0;
  virtual AttributeId attributeId(String8 const& name) const;
  virtual Ptr<GenericIf> attributeOp(AttributeOp op, Ptr<GenericIf const> const& arg, Ptr<GenericIf> const& value);
  virtual String8 strRep() const = 0;
  // Called with true when the object is marked for deletion and with false
  // when it is unmarked; marks the object when the state changes.
  virtual void kivZombieIs(bool marked);
  // The attribute's name from the type's attribute queue, or "attribute(N)".
  virtual String8 attributeString(AttributeId id) const;
  // A new interface of the same class over a copy of the value (values) or
  // over the same entity, with the same read-only flag, notification on.
  virtual Ptr<GenericIf> clone() const = 0;

  // Attribute iterators (see AttributeIteratorConst). The framework's
  // versions serve no attribute: an id the type does not have raises the
  // unknown attribute "ID of TYPE", any other id op-not-supported on an
  // iterator of the attribute (op 0); the per-iterator slots raise the
  // bad-iterator exception for an iterator that no longer walks anything and
  // op-not-supported on an iterator of its attribute otherwise.
  virtual AttributeIteratorConst attributeIteratorConst(AttributeId id) const;
  virtual AttributeIteratorConst attributeIteratorKeyConst(AttributeId id, Ptr<GenericIf const> const& key) const;
  virtual Ptr<GenericIf> attributeIterator_iterObj(AttributeIteratorConst& it);
  virtual Ptr<GenericIf> attributeIterator_iterObj(AttributeIteratorConst const& it) const;
  virtual Ptr<GenericIf> attributeIterator_iterInc(AttributeIteratorConst& it) const;
  virtual Ptr<GenericIf> attributeIterator_iterKey(AttributeIteratorConst const& it) const;
  virtual AttributeIteratorConst attributeIterator_iterClone(AttributeIteratorConst const& it) const;
  virtual bool attributeIterator_nonNull(AttributeIteratorConst const& it) const;
  virtual Ptr<GenericIf> attributeIterator_iterDel(AttributeIteratorConst& it) const;

  // Reading without a new interface: the typed read and the visiting walk.
  //
  // attributeValue(id, out) reads attribute id into the caller's variable,
  // as op 0 with no argument would read it, without making an interface
  // over a copy. It follows op 0's rules and raises what op 0 raises, in the
  // same order: an unknown id, an entity that is gone, a collection
  // attribute (which needs a key: the type exception with the key's name),
  // a function attribute (which needs its argument list). A T that is not
  // the attribute's type raises the type exception with the attribute's
  // name and leaves out unchanged. The result is true when out was written,
  // false when op 0 gives no value (an entity's "parent" when it has none);
  // out is then unchanged. Classes serve their plain attributes directly
  // (attributeValueRead); every other attribute goes through op 0, so the
  // read works, more slowly, on every interface.
  template <class T>
  bool attributeValue(AttributeId id, T& out) const {
    KivType const* type = typeOnce<T>();
    if (attributeValueRead(id, type, &out)) return true;
    Ptr<GenericIf> v = const_cast<GenericIf*>(this)->attributeOp(AttributeOp{id, AttributeOp::kRead}, nullptr, nullptr);
    if (!v) return false;
    if (v->valueType() != type) throwTypeException(attributeString(id));
    out = v->valueAs<T>();
    return true;
  }

  // The callback of attributeMembersVisit: called once per member with a
  // read-only interface over the member's key and one over its value.
  // Returning false ends the walk. A callable converts to it implicitly; it
  // must outlive the call it is passed to (a lambda written in the call
  // does).
  class MemberVisitor {
   public:
    template <class F>
      requires(!std::is_same_v<std::remove_cvref_t<F>, MemberVisitor>)
    MemberVisitor(F&& f) noexcept  // NOLINT: converts, like a function reference
        : object_(const_cast<void*>(static_cast<void const*>(&f))),
          call_([](void* o, GenericIf const& key, GenericIf const& member) -> bool {
            auto& fn = *static_cast<std::remove_reference_t<F>*>(o);
            if constexpr (std::is_void_v<decltype(fn(key, member))>) {
              fn(key, member);
              return true;
            } else {
              return static_cast<bool>(fn(key, member));
            }
          }) {}
    bool operator()(GenericIf const& key, GenericIf const& member) const { return call_(object_, key, member); }

   private:
    void* object_;
    bool (*call_)(void*, GenericIf const&, GenericIf const&);
  };

  // Walks the members of collection attribute id in the collection's order
  // (the order of attributeIteratorConst) and hands each to visit; returns
  // how many members visit was called for. The two interfaces that visit
  // receives are read-only and valid only during the call: keep neither
  // them nor anything read from them by reference past it; clone() gives an
  // interface that may be kept (over a copy). Classes with collections make
  // them once per walk and reuse them, each call seeing them over the
  // current member (a composite value in place, without a copy); held past
  // the walk through a counted pointer, such an interface is safe to use but
  // means nothing: a composite one stands over nothing (every operation
  // raises the type exception with its type's short name), a builtin one
  // holds the last member's value. The framework's version walks with an
  // attribute iterator, a new pair of interfaces per member.
  //
  // visit may read anything, and it may change the collection (through
  // the entity or its interface): the walk holds the entity and the member
  // it stands on, and goes on from that member's place as an attribute
  // iterator does after a change. A member added during the walk may or
  // may not be visited; one removed before its turn is not. An exception
  // from visit ends the walk and propagates.
  //
  // Errors: an id that the type does not have raises the unknown attribute
  // "ID of TYPE", a plain attribute op-not-supported on an iterator of it
  // (as attributeIteratorConst does), and an entity that is gone the type
  // exception with the type's short name.
  virtual std::size_t attributeMembersVisit(AttributeId id, MemberVisitor visit) const;

  // For attributeValueRead: stores v in out when type is T's descriptor
  // (true), else stores nothing (false).
  template <class T>
  static bool valueStored(T const& v, KivType const* type, void* out) {
    if (type != typeOnce<T>()) return false;
    *static_cast<T*>(out) = v;
    return true;
  }

  // T's descriptor, asked for once: descriptors are made once and never
  // destroyed, and the typed read compares them on every call.
  template <class T>
  static KivType const* typeOnce() {
    static KivType const* const type = TypeOf<T>::type();
    return type;
  }

  // The value as a T, through valuePtr with T's descriptor (asked for once).
  template <class T>
  T const& valueAs() const {
    return *static_cast<T const*>(valuePtr(typeOnce<T>()));
  }

 protected:
  // The typed read's direct path: reads attribute id into out, an object
  // of type's type, and returns true; false sends the read through op 0
  // (the framework's version serves nothing). Raises the same exceptions as
  // op 0 for the attributes it serves, and the type exception with the
  // attribute's name for a type that is not the attribute's.
  virtual bool attributeValueRead(AttributeId id, KivType const* type, void* out) const;

  // The framework's refusal of an iterator slot for it (see above).
  [[noreturn]] void throwIteratorNotSupported(AttributeIteratorConst const& it) const;

  // Turns notification on and returns the interface; for creators.
  template <class G>
  static Ptr<GenericIf> activated(Ptr<G> g) {
    g->hasNotificationActiveIs(true);
    return g;
  }

 private:
  bool readOnly_;
  bool notificationActive_ = false;
};

// An attribute iterator: walks the members of one collection attribute of
// the object behind an interface. It owns everything it uses: a counted
// reference to the interface that made it, the id of the attribute it walks
// and the collection iterator itself (a Cursor, whose concrete class belongs
// to the interface's class and keeps the collection's owner alive), so it
// stays valid whatever happens to the program's other references. It is
// moved, not copied; iterClone makes an independent copy.
//
// Its operations go through the interface's slots, which check, before
// anything else, that the iterator still has its cursor (iterDel destroys
// it; a default-made iterator never had one), that the cursor walks the
// attribute the iterator names, and that it walks the collection of the
// interface's own object. Each failure raises the bad-iterator exception:
//   "attribute iterator used after iterDel: NAME"
//   "attribute iterator of NAME used with another object"
//   "attribute iterator does not walk NAME"
// so an iterator never reaches freed memory nor another collection.
class KIV_EXPORT GenericIf::AttributeIteratorConst {
 public:
  // The collection iterator, type-erased. Each interface class derives the
  // cursors of its collections, each cursor class with a kind of its own:
  // an address that only it uses, which the slots compare before they cast
  // (cheaper than a dynamic cast on every step of a walk).
  class KIV_EXPORT Cursor {
   public:
    explicit Cursor(void const* kind) noexcept : kind_(kind) {}
    virtual ~Cursor();
    virtual std::unique_ptr<Cursor> clone() const = 0;
    void const* kind() const noexcept { return kind_; }

   private:
    void const* kind_;
  };

  AttributeIteratorConst() noexcept = default;
  AttributeIteratorConst(Ptr<GenericIf const> genericIf, AttributeId id, std::unique_ptr<Cursor> cursor) noexcept
      : genericIf_(std::move(genericIf)), attrId_(id), cursor_(std::move(cursor)) {}
  AttributeIteratorConst(AttributeIteratorConst&&) noexcept = default;
  AttributeIteratorConst& operator=(AttributeIteratorConst&&) noexcept = default;
  ~AttributeIteratorConst();

  Ptr<GenericIf const> const& genericIf() const noexcept { return genericIf_; }
  AttributeId attrId() const noexcept { return attrId_; }
  Cursor* cursor() const noexcept { return cursor_.get(); }
  // Destroys the cursor; for iterDel.
  void cursorDel() noexcept { cursor_.reset(); }

  // The operations, through the slots of the interface that made the
  // iterator.
  Ptr<GenericIf> obj() const { return genericIf_->attributeIterator_iterObj(*this); }
  Ptr<GenericIf> key() const { return genericIf_->attributeIterator_iterKey(*this); }
  void inc() { genericIf_->attributeIterator_iterInc(*this); }
  bool nonNull() const { return genericIf_->attributeIterator_nonNull(*this); }
  AttributeIteratorConst clone() const { return genericIf_->attributeIterator_iterClone(*this); }
  void del() { genericIf_->attributeIterator_iterDel(*this); }

 private:
  Ptr<GenericIf const> genericIf_;
  AttributeId attrId_ = 0;
  std::unique_ptr<Cursor> cursor_;
};

// The generic argument list: generic interfaces in order (members may be
// null). It is the value type of List_; its descriptor is List::_fwkType().
class KIV_EXPORT GenericIf::List {
 public:
  List() = default;
  List(std::initializer_list<Ptr<GenericIf const>> members) : members_(members) {}

  static KivType const* _fwkType();

  std::size_t size() const noexcept { return members_.size(); }
  bool empty() const noexcept { return members_.empty(); }
  Ptr<GenericIf const> const& operator[](std::size_t i) const noexcept { return members_[i]; }
  void memberEnq(Ptr<GenericIf const> const& m) { members_.push_back(m); }
  void memberDelAll() noexcept { members_.clear(); }

 private:
  std::vector<Ptr<GenericIf const>> members_;
};

// The generic interface over an argument list. It has no attributes; its
// text form is "[M, M, ...]" with each member's strRep ("None" for null).
class KIV_EXPORT GenericIf::List_ final : public GenericIf {
 public:
  explicit List_(List list, bool readOnly = false) : GenericIf(readOnly), list_(std::move(list)) {}
  ~List_() override;

  static Ptr<GenericIf> listIs(List list);

  KivType const* valueType() const override;
  void const* valuePtr(KivType const* type) const override;
  String8 strRep() const override;
  Ptr<GenericIf> clone() const override;

  List const& list() const noexcept { return list_; }

 private:
  List list_;
};

// The comparison ops (256 to 262) that a value type offers on attribute 0, as
// a bit set (bit op - 256).
namespace compareOps {
inline constexpr unsigned kEquality = 0x3;   // 256, 257
inline constexpr unsigned kOrder = 0x3c;     // 258 to 261
inline constexpr unsigned kIsDefault = 0x40;  // 262
inline constexpr unsigned kAll = 0x7f;
inline constexpr bool offers(unsigned ops, GenericIf::AttributeOp::OpId op) noexcept {
  return op >= 256 && op <= 262 && ((ops >> (op - 256)) & 1u);
}
}  // namespace compareOps

// The result of comparison op on a and b (op among those offered); for
// kIsDefault, b is ignored and the result is !a.
template <class T>
bool compareValues(GenericIf::AttributeOp::OpId op, T const& a, T const& b) {
  switch (op) {
    case GenericIf::AttributeOp::kEqual: return a == b;
    case GenericIf::AttributeOp::kNotEqual: return !(a == b);
    case GenericIf::AttributeOp::kIsDefault:
      if constexpr (requires { !a; })
        return static_cast<bool>(!a);
      else
        return a == T{};
    default: break;
  }
  if constexpr (requires { a < b; }) {
    switch (op) {
      case GenericIf::AttributeOp::kGreater: return b < a;
      case GenericIf::AttributeOp::kLess: return a < b;
      case GenericIf::AttributeOp::kGreaterOrEqual: return !(a < b);
      case GenericIf::AttributeOp::kLessOrEqual: return !(b < a);
      default: break;
    }
  }
  return false;
}

}  // namespace Kiv
