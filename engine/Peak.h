#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick {

// One spectral peak of a hop. Its region, bins (previous regionEnd + 1) ...
// regionEnd, is rotated by the peak's phase rotation as one rigid block.
struct Peak {
  std::uint64_t bin;        // peak bin, 1 ... binCount-1
  std::uint64_t regionEnd;  // last bin of the region, inclusive
  float phaseDelta;         // phase change of the bin since the previous hop, radians
  float frequency;          // instantaneous frequency, radians per input sample
};

// A hop's peaks in increasing bin order, one array per field so that the
// per-peak loops run several peaks at a time; element m read back as a Peak.
struct PeakList {
  const std::uint32_t* bin = nullptr;
  const std::uint32_t* regionEnd = nullptr;
  const float* phaseDelta = nullptr;
  const float* frequency = nullptr;
  std::size_t size = 0;
  std::size_t lastRegionEnd = 0;  // the largest regionEnd
  // At least size: phaseDelta and frequency go on with the loops' results
  // for zeros up to here (the picker's own lists, rounded up to
  // vectorLanes()), so that the per-peak loops may run whole vectors.
  std::size_t paddedSize = 0;

  bool empty() const { return size == 0; }
  Peak operator[](std::size_t m) const {
    return Peak{bin[m], regionEnd[m], phaseDelta[m], frequency[m]};
  }

  class Iterator {
   public:
    Iterator(const PeakList* list, std::size_t m) : list_(list), m_(m) {}
    Peak operator*() const { return (*list_)[m_]; }
    Iterator& operator++() {
      ++m_;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return m_ != o.m_; }

   private:
    const PeakList* list_;
    std::size_t m_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size); }
};

}  // namespace tarnwick
