// Helpers for tests of the attribute-log stream: making outputs and inputs,
// and moving bytes from one to the other.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Kiv/ByteOrder.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/Ptr.h"

namespace streamkit {

using Kiv::NboAttrLog::In;
using Kiv::NboAttrLog::MsgHeader;
using Kiv::NboAttrLog::Out;

// The wire form of a 32-bit count, and of a string behind its length, for
// payloads a test writes by hand.
inline std::string u32(std::uint32_t v) {
  std::string s(4, '\0');
  Kiv::byteOrder::storeU32(s.data(), v);
  return s;
}
inline std::string str(std::string const& s) { return u32(static_cast<std::uint32_t>(s.size())) + s; }

inline Kiv::Ptr<Out> output(std::size_t limit = 0, Kiv::NboAttrLog::Limits const& limits = {}) {
  return Kiv::makePtr<Out>(limit, limits);
}

inline Kiv::Ptr<In> input(Kiv::NboAttrLog::Limits const& limits = {}) { return Kiv::makePtr<In>(limits); }

// Takes everything the output holds.
inline std::string drain(Out& out) {
  std::string bytes(out.pending());
  out.consumed(bytes.size());
  return bytes;
}

inline MsgHeader header(Kiv::AttributeId attr, std::uint32_t first = 3, std::uint32_t second = 7) {
  MsgHeader h;
  h.entityId = {first, second};
  h.attrId = attr;
  return h;
}

// An input holding one message with the given payload bytes, positioned at
// the start of the payload.
inline Kiv::Ptr<In> inputWith(std::string_view payload, Kiv::NboAttrLog::Limits const& limits = {}) {
  auto out = output(0, limits);
  out->nextHeaderIs(header(258));
  out->appendBytes(payload.data(), payload.size());
  auto in = input(limits);
  in->bytesIs(drain(*out));
  EXPECT_TRUE(in->nextMessage());
  return in;
}

// The payload that write(out) puts in a message.
template <class Fn>
std::string payloadOf(Fn&& write) {
  auto out = output();
  out->nextHeaderIs(header(258));
  write(out);
  auto in = input();
  in->bytesIs(drain(*out));
  EXPECT_TRUE(in->nextMessage());
  std::size_t n = in->remaining();
  return std::string(in->take(n, "the payload"), n);
}

}  // namespace streamkit
