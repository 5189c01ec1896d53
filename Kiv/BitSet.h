// Kiv_BitSet: a small fixed-width set of flag bits.
//
// Notifiees keep their framework notification flags in one of these (27 bits
// wide); state agents read and set further bits. It is a plain value. Naming a
// bit outside the set's width is a programming error and ends in an assertion
// ("Kiv/BitSet").
#pragma once

#include <cstdint>

#include "Kiv/Assert.h"

class Kiv_BitSet {
 public:
  static constexpr unsigned kWidth = 27;

  constexpr Kiv_BitSet() noexcept = default;
  constexpr explicit Kiv_BitSet(std::uint32_t bits) noexcept : bits_(bits & kAll) {}

  bool bit(unsigned i) const noexcept {
    KIV_ASSERT(i < kWidth);
    return (bits_ >> i) & 1u;
  }
  void bitIs(unsigned i, bool on) noexcept {
    KIV_ASSERT(i < kWidth);
    bits_ = on ? (bits_ | (1u << i)) : (bits_ & ~(1u << i));
  }
  constexpr std::uint32_t value() const noexcept { return bits_; }

  // The bits that say how a state agent works (2, 3, 5, 6, 8, 20 and 26),
  // which attaching an agent again may change, as opposed to its state bits
  // (4, 13, 19, 22), which only the agent itself changes.
  static constexpr Kiv_BitSet notificationBitMask() noexcept { return Kiv_BitSet(0x0410016Cu); }

  friend constexpr Kiv_BitSet operator&(Kiv_BitSet a, Kiv_BitSet b) noexcept { return Kiv_BitSet(a.bits_ & b.bits_); }
  friend constexpr Kiv_BitSet operator|(Kiv_BitSet a, Kiv_BitSet b) noexcept { return Kiv_BitSet(a.bits_ | b.bits_); }
  friend constexpr Kiv_BitSet operator~(Kiv_BitSet a) noexcept { return Kiv_BitSet(~a.bits_); }
  friend constexpr bool operator==(Kiv_BitSet a, Kiv_BitSet b) noexcept { return a.bits_ == b.bits_; }
  friend constexpr bool operator!=(Kiv_BitSet a, Kiv_BitSet b) noexcept { return a.bits_ != b.bits_; }

 private:
  static constexpr std::uint32_t kAll = (1u << kWidth) - 1;
  std::uint32_t bits_ = 0;
};
