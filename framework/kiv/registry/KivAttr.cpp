/*
 * Implements an attribute that doubles as a hash table of the constraints filed under it by name.
 * Entries hang in bucket chains through their own next_ pointers. The bucket array and shift_ must
 * change together, because bucketOf takes the top bits of the reversed hash. Filing an entry first
 * removes one of the same name, then may double the table before appending.
 */
#include "Kiv/KivAttr.h"

#include "Kiv/HashMapGeneric.h"

namespace Kiv {

KivAttrIntrospectionFlags::KivAttrIntrospectionFlags(unsigned value) {
  // Tested before the narrowing below: 256 would otherwise become 0 and pass as a valid value.
  if (value > kMax) throwRangeException("KivAttrIntrospectionFlags::value > 0x3f not allowed");
  value_ = static_cast<std::uint8_t>(value);
}

KivConstraint::~KivConstraint() = default;
KivAttr const* KivConstraint::attribute() const noexcept { return nullptr; }

KivAttr::KivAttr(Name name, KivType const* owner, KivType const* type, AttrFlags flags, AttributeId id)
    : KivConstraint(std::move(name)), owner_(owner), type_(type), flags_(flags), id_(id) {}

KivAttr::~KivAttr() { constraintDelAll(); }

KivAttr const* KivAttr::attribute() const noexcept { return this; }

// The constraints filed under this attribute are not carried over; the copy takes only the
// descriptive fields.
Ptr<KivAttr> KivAttr::copyForOwner(KivType const* owner) const {
  auto copy = makePtr<KivAttr>(name(), owner, type_, flags_, id_);
  copy->indexType_ = indexType_;
  copy->keyType_ = keyType_;
  copy->keyName_ = keyName_;
  copy->introspection_ = introspection_;
  copy->keyAttr_ = keyAttr_;
  copy->secondAttr_ = secondAttr_;
  return copy;
}

std::size_t KivAttr::bucketOf(Name const& name) const noexcept {
  // With 2^k buckets, the top k bits of the reversed hash; 0 with one.
  if (shift_ >= 32) return 0;
  // With 4 buckets shift_ is 30: a hash ending in binary 01 has 10 on top once reversed, so bucket
  // 2.
  return bitReverse(name.hash()) >> shift_;
}

KivConstraint* KivAttr::find(Name const& name) const noexcept {
  if (buckets_.empty()) return nullptr;
  for (KivConstraint* e = buckets_[bucketOf(name)].get(); e; e = e->next_.get())
    if (e->name() == name) return e;
  return nullptr;
}

Ptr<KivAttr const> KivAttr::attr(Name const& name) const noexcept {
  KivConstraint* e = find(name);
  // An entry whose attribute() is null gives the same answer as a missing name.
  return Ptr<KivAttr const>(e ? e->attribute() : nullptr);
}

Ptr<KivAttr> KivAttr::attr(Name const& name) noexcept {
  KivConstraint* e = find(name);
  return Ptr<KivAttr>(e ? const_cast<KivAttr*>(e->attribute()) : nullptr);
}

void KivAttr::attrDel(Name const& name) noexcept {
  if (buckets_.empty()) return;
  Ptr<KivConstraint>* link = &buckets_[bucketOf(name)];
  while (*link && !((*link)->name() == name)) link = &(*link)->next_;
  if (!*link) return;
  // Keeps the entry alive until its successor has been moved into the link.
  Ptr<KivConstraint> removed = std::move(*link);
  *link = std::move(removed->next_);
  --entries_;
}

Ptr<KivAttr> KivAttr::attrIs(Name const& name, KivType const* type, Ptr<KivAttr const> const& keyAttr,
                             Ptr<KivAttr const> const& secondAttr, AttrFlags flags, AttributeId id) {
  auto a = makePtr<KivAttr>(name, type_, type, flags, id);
  a->keyAttr_ = keyAttr;
  a->secondAttr_ = secondAttr;
  constraintIs(a);
  return a;
}

void KivAttr::constraintIs(Ptr<KivConstraint> const& entry) {
  attrDel(entry->name());
  if (buckets_.empty()) buckets_.resize(1);
  // One bucket takes two entries; the third finds 2 >= 2 and doubles the table first.
  if (entries_ >= 2 * buckets_.size()) grow();
  Ptr<KivConstraint>* link = &buckets_[bucketOf(entry->name())];
  while (*link) link = &(*link)->next_;
  *link = entry;
  ++entries_;
}

void KivAttr::grow() {
  // Doubling splits bucket i into 2i and 2i+1; re-filing every entry in
  // bucket order keeps each chain in insertion order.
  std::vector<Ptr<KivConstraint>> old;
  old.swap(buckets_);
  buckets_.resize(old.size() * 2);
  // Must come before the re-filing, since bucketOf reads shift_.
  --shift_;
  for (Ptr<KivConstraint>& head : old) {
    Ptr<KivConstraint> e = std::move(head);
    while (e) {
      Ptr<KivConstraint> next = std::move(e->next_);
      Ptr<KivConstraint>* link = &buckets_[bucketOf(e->name())];
      while (*link) link = &(*link)->next_;
      *link = std::move(e);
      e = std::move(next);
    }
  }
}

void KivAttr::constraintDelAll() noexcept {
  for (Ptr<KivConstraint>& head : buckets_) {
    // Unlinked one by one, so that a long chain is not released recursively.
    while (head) head = std::move(head->next_);
  }
  buckets_.clear();
  entries_ = 0;
  // Matches the single bucket that the next constraintIs creates.
  shift_ = 32;
}

}  // namespace Kiv
