// Kiv::KivAttr: the descriptor of one attribute of a type, and the name-keyed
// table of attributes that a type attribute holds.
//
// An attribute has a name, an owner (the type it belongs to), a type, an
// optional index type (the key type of a keyed set), an id, 64-bit attribute
// flags, introspection flags, and for a collection its key type and key name.
// Attributes are counted objects; a type's queue and table hold them, and
// they refer to types by plain pointers (descriptors live for the process).
//
// The table. Every type has one type attribute (KivType::typeAttr()) whose
// table holds the type's attributes by name: a power-of-two number of
// buckets, each a chain of entries. An entry is a Kiv::KivConstraint; the
// entries that are attributes are what attr() returns. A name's bucket is
// found from its framework string hash, bit-reversed (Kiv::bitReverse): with
// 2^k buckets it is the top k bits of the reversed hash, so with one bucket
// every name is in bucket 0, and doubling the table splits each bucket into
// two neighbours. The table starts with one bucket and doubles when it holds
// more than two entries per bucket. Names are unique: attrIs and constraintIs
// replace an entry of the same name.
//
// The table is filled while a type is registered (on the loading thread) and
// only read afterwards; reading it from several threads is safe.
#pragma once

#include <cstdint>
#include <vector>

#include "Kiv/Exception.h"
#include "Kiv/Ptr.h"
#include "Kiv/PtrInterface.h"
#include "Kiv/String8.h"

namespace Kiv {

class KivType;
class KivAttr;

// The six introspection bits of an attribute. Built from a number above
// kMax it raises Kiv::RangeException
// "KivAttrIntrospectionFlags::value > 0x3f not allowed".
class KIV_EXPORT KivAttrIntrospectionFlags {
 public:
  static constexpr unsigned kMax = 0x3f;

  constexpr KivAttrIntrospectionFlags() noexcept = default;
  explicit KivAttrIntrospectionFlags(unsigned value);

  static constexpr KivAttrIntrospectionFlags isIndependentDomainAttr_() noexcept { return bits(2); }
  static constexpr KivAttrIntrospectionFlags isFunction_() noexcept { return bits(8); }
  static constexpr KivAttrIntrospectionFlags hasInternalIndex_() noexcept { return bits(32); }

  constexpr unsigned value() const noexcept { return value_; }
  friend constexpr KivAttrIntrospectionFlags operator|(KivAttrIntrospectionFlags a,
                                                       KivAttrIntrospectionFlags b) noexcept {
    return bits(a.value_ | b.value_);
  }
  friend constexpr bool operator==(KivAttrIntrospectionFlags, KivAttrIntrospectionFlags) = default;

 private:
  static constexpr KivAttrIntrospectionFlags bits(unsigned v) noexcept {
    KivAttrIntrospectionFlags f;
    f.value_ = static_cast<std::uint8_t>(v);
    return f;
  }
  std::uint8_t value_ = 0;
};

// An entry of an attribute table: anything with a name. Attributes are
// entries; the framework may file other constraints beside them.
class KIV_EXPORT KivConstraint : public VFPtrInterface {
 public:
  explicit KivConstraint(Name name) : name_(std::move(name)) {}
  ~KivConstraint() override;

  Name const& name() const noexcept { return name_; }
  // This entry as an attribute, or null when it is another constraint.
  virtual KivAttr const* attribute() const noexcept;

 private:
  friend class KivAttr;
  Name name_;
  Ptr<KivConstraint> next_;  // the chain of the table this entry is in
};

class KIV_EXPORT KivAttr : public KivConstraint {
 public:
  // 64 flag bits, given as the low and the high 32-bit word.
  struct AttrFlags {
    std::uint64_t bits = 0;
    constexpr AttrFlags() noexcept = default;
    constexpr AttrFlags(std::uint32_t low, std::uint32_t high) noexcept
        : bits(std::uint64_t{high} << 32 | low) {}
    constexpr std::uint32_t low() const noexcept { return static_cast<std::uint32_t>(bits); }
    constexpr std::uint32_t high() const noexcept { return static_cast<std::uint32_t>(bits >> 32); }
    friend constexpr bool operator==(AttrFlags, AttrFlags) = default;
  };

  KivAttr(Name name, KivType const* owner, KivType const* type, AttrFlags flags, AttributeId id);
  ~KivAttr() override;

  KivAttr const* attribute() const noexcept override;

  KivType const* owner() const noexcept { return owner_; }
  KivType const* type() const noexcept { return type_; }
  AttributeId id() const noexcept { return id_; }
  AttrFlags flags() const noexcept { return flags_; }
  KivType const* indexType() const noexcept { return indexType_; }
  void indexTypeIs(KivType const* t) noexcept { indexType_ = t; }
  KivType const* keyType() const noexcept { return keyType_; }
  void keyTypeIs(KivType const* t) noexcept { keyType_ = t; }
  String8 const& keyName() const noexcept { return keyName_; }
  void keyNameIs(String8 const& n) { keyName_ = n; }
  KivAttrIntrospectionFlags introspectionFlags() const noexcept { return introspection_; }
  void introspectionFlagsIs(KivAttrIntrospectionFlags f) noexcept { introspection_ = f; }
  // The key attribute and the second attribute given to attrIs (may be null).
  Ptr<KivAttr const> const& keyAttr() const noexcept { return keyAttr_; }
  Ptr<KivAttr const> const& secondAttr() const noexcept { return secondAttr_; }

  // A copy of this attribute (everything but the table) owned by another
  // type; how a derived type takes over its base's attributes.
  Ptr<KivAttr> copyForOwner(KivType const* owner) const;

  // The table.
  Ptr<KivAttr const> attr(Name const& name) const noexcept;
  Ptr<KivAttr> attr(Name const& name) noexcept;
  // Removes the entry of the name, if any.
  void attrDel(Name const& name) noexcept;
  // Makes an attribute owned by this attribute's type and files it under
  // name, replacing an entry of that name.
  Ptr<KivAttr> attrIs(Name const& name, KivType const* type, Ptr<KivAttr const> const& keyAttr,
                      Ptr<KivAttr const> const& secondAttr, AttrFlags flags, AttributeId id);
  // Files any entry, replacing one of the same name.
  void constraintIs(Ptr<KivConstraint> const& entry);
  void constraintDelAll() noexcept;
  std::size_t constraints() const noexcept { return entries_; }
  std::size_t buckets() const noexcept { return buckets_.size(); }
  // The bucket of a name in the table as it is now.
  std::size_t bucketOf(Name const& name) const noexcept;

 private:
  KivConstraint* find(Name const& name) const noexcept;
  void grow();

  KivType const* owner_;
  KivType const* type_;
  AttrFlags flags_;
  AttributeId id_;
  KivType const* indexType_ = nullptr;
  KivType const* keyType_ = nullptr;
  String8 keyName_;
  KivAttrIntrospectionFlags introspection_;
  Ptr<KivAttr const> keyAttr_;
  Ptr<KivAttr const> secondAttr_;
  std::vector<Ptr<KivConstraint>> buckets_;
  std::size_t entries_ = 0;
  unsigned shift_ = 32;  // 32 - k for 2^k buckets
};

}  // namespace Kiv
