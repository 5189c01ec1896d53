// Kiv::NboAttrLog::FlowOut: the flow-out record of a stream adapter, which
// holds what is waiting to be written to its output, and where a paused
// pass resumes.
//
// A record holds: the attribute cursor (the attribute the current or last
// pass step was at), a bookmark (one heap copy of a collection key, with the
// attribute it belongs to and the function that frees it, so that a walk
// never reads another collection's key as its own), a parked string position
// (one heap copy of a String8::IteratorConst), the data bits (0x10 is the
// stop bit: a write did not complete), the pending-abort table (attribute
// ids whose collection transfer was abandoned and must be told to the peer,
// a Kiv::HashMap keyed by attribute id), the outstanding-keys count, and per
// attribute whether it changed while a transfer of it was under way (so the
// transfer must run again once it ends) and whether the end marker of a
// finished collection walk is still to be written. Derived records add their
// dirty bits and override hasDirtyAttributes.
//
// Made by the adapter's flowOutIs, installed by the framework; counted. The
// slots are filled and emptied through the templates of Kiv/NboAttrLogFlow.h,
// which assert that a slot holds at most one value.
#pragma once

#include <cstdint>
#include <set>

#include "Kiv/HashMap.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/Ptr.h"
#include "Kiv/PtrInterface.h"
#include "Kiv/StreamAdapter.h"
#include "Kiv/String8.h"

namespace Kiv::NboAttrLog {

// One entry of the pending-abort table.
class KIV_EXPORT PendingAbort : public VFPtrInterface {
 public:
  explicit PendingAbort(AttributeId aid) noexcept : aid_(aid) {}
  ~PendingAbort() override;
  AttributeId const& fwkKey() const noexcept { return aid_; }
  PendingAbort* fwkHmNext() const noexcept { return next_; }
  void fwkHmNextIs(PendingAbort* n) noexcept { next_ = n; }

 private:
  AttributeId aid_;
  PendingAbort* next_ = nullptr;
};

class KIV_EXPORT FlowOut : public VFPtrInterface {
 public:
  using PendingAbortMap = HashMap<PendingAbort, AttributeId>;

  // A heap copy of a collection key and what it belongs to.
  struct Bookmark {
    AttributeId aid;
    void* key;
    void (*free)(void*) noexcept;
  };

  FlowOut(Ptr<Out> const& out, StreamAdapter* sa, ConnectDesc const& desc, bool b, AttributeId aid);
  ~FlowOut() override;

  // True when the framework's own item (the orphan announcement), a pending
  // abort, an end marker or a parked string waits; derived records add their
  // dirty bits.
  virtual bool hasDirtyAttributes() const;

  StreamAdapter* streamAdapter() const noexcept { return sa_; }
  Out* out() const noexcept { return out_.get(); }

  AttributeId attrId() const noexcept { return attrId_; }
  void attrIdIs(AttributeId aid) noexcept { attrId_ = aid; }
  // Where the next scheduled pass starts (the id the last one returned).
  AttributeId resumeAttr() const noexcept { return resume_; }
  void resumeAttrIs(AttributeId aid) noexcept { resume_ = aid; }

  Bookmark const* bookmark() const noexcept { return bookmark_.key ? &bookmark_ : nullptr; }
  // Stores b (null clears the slot without freeing anything).
  void bookmarkIs(Bookmark const* b) noexcept { bookmark_ = b ? *b : Bookmark{0, nullptr, nullptr}; }
  // Frees the bookmark, if any.
  void bookmarkDel() noexcept;

  String8::IteratorConst* valueIter() const noexcept { return valueIter_; }
  void valueIterIs(String8::IteratorConst* it) noexcept { valueIter_ = it; }

  std::uint8_t kivDataBits() const noexcept { return dataBits_; }
  void kivDataBitsIs(std::uint8_t bits) noexcept { dataBits_ = bits; }
  bool stopped() const noexcept { return dataBits_ & StreamAdapter::kStopBit; }
  void stoppedIs(bool b) noexcept {
    dataBits_ = b ? (dataBits_ | StreamAdapter::kStopBit) : (dataBits_ & ~StreamAdapter::kStopBit);
  }

  PendingAbortMap& pendingAborts() noexcept { return pendingAborts_; }
  PendingAbortMap::IteratorConst pendingAbortIterator() const { return PendingAbortMap::IteratorConst(&pendingAborts_); }
  void pendingAbortIs(AttributeId aid);
  void pendingAbortDel(AttributeId aid) noexcept;

  std::uint32_t outstandingKeys() const noexcept { return outstandingKeys_; }
  void outstandingKeysIs(std::uint32_t n) noexcept { outstandingKeys_ = n; }

  // The framework's own pending item: the orphan announcement.
  bool orphanPending() const noexcept { return orphanPending_; }
  void orphanPendingIs(bool b) noexcept { orphanPending_ = b; }

  // Per attribute: it changed while a transfer of it was under way, so the
  // transfer must run again; the end marker of its walk is still to be
  // written.
  bool changedDuringTransfer(AttributeId aid) const { return changed_.count(aid) != 0; }
  void changedDuringTransferIs(AttributeId aid, bool b);
  bool endPending(AttributeId aid) const { return endPending_.count(aid) != 0; }
  void endPendingIs(AttributeId aid, bool b);
  std::set<AttributeId> const& endPendings() const noexcept { return endPending_; }

 private:
  Ptr<Out> out_;
  StreamAdapter* sa_;
  AttributeId attrId_ = 0;
  AttributeId resume_ = 0;
  Bookmark bookmark_{0, nullptr, nullptr};
  String8::IteratorConst* valueIter_ = nullptr;
  std::uint8_t dataBits_ = 0;
  std::uint32_t outstandingKeys_ = 0;
  bool orphanPending_ = false;
  PendingAbortMap pendingAborts_;
  std::set<AttributeId> changed_;
  std::set<AttributeId> endPending_;
};

}  // namespace Kiv::NboAttrLog
