#pragma once
// What a host that sends its tempo lends a plugin: a URID map (the
// urid:map feature), and the atom sequence for its control input, with
// time:Position objects forged as jalv and Ardour forge them: the frame,
// speed, bar, beat and meter, and time:beatsPerMinute as a float, at the
// frame in the block where the position holds.

#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::test {

class UridMap {
 public:
  UridMap();
  UridMap(const UridMap&) = delete;
  UridMap& operator=(const UridMap&) = delete;
  LV2_URID map(const char* uri);
  LV2_URID_Map* feature() { return &map_; }
  // The features a host passes to instantiate: urid:map alone,
  // null-terminated.
  const LV2_Feature* const* features() const { return features_; }

 private:
  std::vector<std::string> uris_;
  LV2_URID_Map map_;
  LV2_Feature feature_;
  const LV2_Feature* features_[2];
};

// One position a host reports, at `frame` of the block.
struct TempoEvent {
  std::int64_t frame;
  float beatsPerMinute;
  float speed = 1.0f;  // 0 with the transport stopped
};

class TimePositionHost {
 public:
  explicit TimePositionHost(std::size_t capacity = 8192);
  UridMap& urids() { return urids_; }
  // The sequence for the next run: these positions, in the order given.
  void write(const std::vector<TempoEvent>& events);
  // Empty: a block with nothing to say, as hosts send most of the time.
  void clear() { write({}); }
  // The port buffer; the host hands the plugin its address.
  void* buffer() { return buffer_.data(); }
  std::size_t capacity() const { return buffer_.size() * sizeof(std::uint64_t); }

 private:
  UridMap urids_;
  std::vector<std::uint64_t> buffer_;  // 8-byte aligned, as atoms are
  LV2_Atom_Forge forge_;
  std::int64_t transportFrame_ = 0;
};

}  // namespace tarnwick::test
