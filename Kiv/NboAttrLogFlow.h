// The templates that fill and empty the resume slots of a flow-out record
// (Kiv/NboAttrLogFlowOut.h), the bookmark of a paused collection walk and the
// parked position of a string sent in pieces, and the string of an inbound
// record (Kiv/NboAttrLogDemuxer.h) that arrives in pieces.
//
// Each slot holds at most one value; storing into a full slot is a broken
// invariant and ends in an assertion ("Kiv/NboAttrLogFlow"). A bookmark
// belongs to one attribute: taking it out for another attribute gives the
// default key and leaves it in place, so a walk never resumes from another
// collection's key.
#pragma once

#include "Kiv/Assert.h"
#include <memory>

#include "Kiv/NboAttrLogDemuxer.h"
#include "Kiv/NboAttrLogFlowOut.h"
#include "Kiv/String8.h"

namespace Kiv {

template <class Key>
void kivFlowOutBookmarkFree(void* key) noexcept {
  delete static_cast<Key*>(key);
}

// Stores a heap copy of key as the bookmark of attribute aid.
template <class Key>
void kivFlowOutBookmarkEnq(NboAttrLog::FlowOut* rsc, AttributeId aid, Key const& key) {
  KIV_ASSERT(!rsc->bookmark());
  NboAttrLog::FlowOut::Bookmark b{aid, new Key(key), &kivFlowOutBookmarkFree<Key>};
  rsc->bookmarkIs(&b);
}

// Whether the record holds a bookmark of attribute aid.
inline bool kivFlowOutHasBookmark(NboAttrLog::FlowOut const* rsc, AttributeId aid) noexcept {
  return rsc->bookmark() && rsc->bookmark()->aid == aid;
}

// Takes the bookmark of attribute aid out (freeing the heap copy), or gives
// the default key when there is none.
template <class Key>
Key kivFlowOutBookmarkDeq(NboAttrLog::FlowOut* rsc, AttributeId aid) {
  if (!kivFlowOutHasBookmark(rsc, aid)) return Key();
  Key key = *static_cast<Key const*>(rsc->bookmark()->key);
  rsc->bookmarkDel();
  return key;
}

// Parks a heap copy of the position.
inline void kivFlowOutValueEnq(NboAttrLog::FlowOut* rsc, String8::IteratorConst const& position) {
  KIV_ASSERT(!rsc->valueIter());
  rsc->valueIterIs(new String8::IteratorConst(position));
}

// Takes the parked position out, or gives position 0 of the empty string.
inline String8::IteratorConst kivFlowOutValueDeq(NboAttrLog::FlowOut* rsc) {
  String8::IteratorConst* parked = rsc->valueIter();
  if (!parked) return String8().begin();
  String8::IteratorConst position = *parked;
  delete parked;
  rsc->valueIterIs(nullptr);
  return position;
}

// The string that the inbound record holds while it arrives in pieces. With
// noCreate, null when there is none; otherwise one is made (the record must
// hold none).
inline StringPieces* kivFlowInIterator(NboAttrLog::FlowIn* rrc, AttributeId, bool noCreate) {
  if (rrc->iter() || noCreate) return rrc->iter();
  rrc->iterIs(std::make_unique<StringPieces>());
  return rrc->iter();
}

// Stores a copy of it in the record, which must hold none.
inline void kivFlowInIteratorIs(NboAttrLog::FlowIn* rrc, AttributeId, StringPieces const& it) {
  KIV_ASSERT(!rrc->iter());
  rrc->iterIs(std::make_unique<StringPieces>(it));
}

// Drops the string of id's record, and the record when nothing else is in
// it (no collection transfer under way).
inline void kivFlowInIteratorDel(NboAttrLog::Demuxer& d, EntityId id) {
  NboAttrLog::FlowIn* rrc = d.flowIn(id);
  if (!rrc) return;
  rrc->iterIs(nullptr);
  if (rrc->aid() == 0) d.flowInDel(id);
}

}  // namespace Kiv
