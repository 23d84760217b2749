#pragma once
// The fuzz input as the decisions of a hostile session: each below(n) takes
// one byte when n fits in one, two when it fits in two, else four; bits()
// takes four; segmentKind() one. Once the bytes run out the source is
// exhausted and the session ends. RecordingChoices writes the bytes that
// ByteChoices decodes back into the same decisions, so that a seeded or
// scripted session becomes a corpus file.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/torture/HostileSession.h"

namespace tarnwick::test {

inline std::size_t bytesFor(std::uint32_t n) { return n <= 0x100u ? 1 : (n <= 0x10000u ? 2 : 4); }

class ByteChoices : public Choices {
 public:
  ByteChoices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint32_t below(std::uint32_t n) override { return take(bytesFor(n)) % n; }
  std::uint64_t bits() override {
    const std::uint64_t low = take(4);
    return low | (low << 32);
  }
  std::uint32_t segmentKind() override { return take(1) % 100; }
  bool exhausted() const override { return exhausted_; }

 private:
  std::uint32_t take(std::size_t count) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < count; ++k) {
      if (position_ >= size_) {
        exhausted_ = true;
        return v;
      }
      v |= static_cast<std::uint32_t>(data_[position_++]) << (8 * k);
    }
    return v;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
  bool exhausted_ = false;
};

// Wraps a source and records its decisions in ByteChoices' encoding. An
// optional script replaces the segment kinds, one per new segment, in order.
class RecordingChoices : public Choices {
 public:
  // `first` replaces the first decisions of below() (each taken modulo n).
  RecordingChoices(Choices& source, std::vector<std::uint32_t> kinds = {},
                   std::vector<std::uint32_t> first = {})
      : source_(source), kinds_(std::move(kinds)), first_(std::move(first)) {}

  std::uint32_t below(std::uint32_t n) override {
    const std::uint32_t v =
        nextFirst_ < first_.size() ? first_[nextFirst_++] % n : source_.below(n);
    put(v, bytesFor(n));
    return v;
  }
  std::uint64_t bits() override {
    const auto low = static_cast<std::uint32_t>(source_.bits());
    put(low, 4);
    return static_cast<std::uint64_t>(low) | (static_cast<std::uint64_t>(low) << 32);
  }
  std::uint32_t segmentKind() override {
    const std::uint32_t v = next_ < kinds_.size() ? kinds_[next_++] : source_.segmentKind();
    put(v, 1);
    return v;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void put(std::uint32_t v, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k)
      bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  }

  Choices& source_;
  std::vector<std::uint32_t> kinds_;
  std::vector<std::uint32_t> first_;
  std::size_t next_ = 0;
  std::size_t nextFirst_ = 0;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace tarnwick::test
