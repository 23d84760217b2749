#pragma once
// The hostile host's tempo: a URID map it lends at instantiate, and the atom
// sequence it writes for the plugin's control input before each run, from
// its choices. Mostly nothing, as hosts send; then time:Position objects
// with ordinary and odd tempos (0, negative, NaN, infinite, 1e9, 1e-30 BPM;
// as a float, a double, an int, a long or a string), many in one block,
// out of order and beyond the block; objects of another kind, positions
// without a tempo, plain atoms; and sequences that lie: an event or a
// property that runs past the size stated around it, a sequence of another
// type, a body too short to hold a header. The stated size never exceeds
// the buffer, as a host's never does.
//
// Everything is sized at construction; write() allocates nothing.

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tarnwick::test {

template <class Choices>
class HostileTempo {
 public:
  HostileTempo() {
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle handle, const char* uri) {
      return static_cast<HostileTempo*>(handle)->map(uri);
    };
    feature_.URI = LV2_URID__map;
    feature_.data = &map_;
    features_[0] = &feature_;
    features_[1] = nullptr;
    std::memset(buffer_, 0, sizeof buffer_);
    sequence_ = map(LV2_ATOM__Sequence);
    object_ = map(LV2_ATOM__Object);
    blank_ = map(LV2_ATOM__Blank);
    position_ = map(LV2_TIME__Position);
    bpm_ = map(LV2_TIME__beatsPerMinute);
    speed_ = map(LV2_TIME__speed);
    float_ = map(LV2_ATOM__Float);
    double_ = map(LV2_ATOM__Double);
    int_ = map(LV2_ATOM__Int);
    long_ = map(LV2_ATOM__Long);
    string_ = map(LV2_ATOM__String);
    clear();
  }
  HostileTempo(const HostileTempo&) = delete;
  HostileTempo& operator=(const HostileTempo&) = delete;

  const LV2_Feature* const* features() const { return features_; }
  void* buffer() { return buffer_; }
  std::uint64_t positionsSent() const { return positions_; }

  // An empty sequence.
  void clear() {
    used_ = 0;
    begin(sequence_);
    finish();
  }

  // The sequence for a run of n samples.
  void write(Choices& c, std::uint32_t n) {
    used_ = 0;
    const std::uint32_t kind = c.below(100);
    if (kind < 70) {
      clear();
      return;
    }
    begin(kind == 99 ? float_ : sequence_);  // now and then not a sequence at all
    const std::uint32_t count = kind < 90 ? 1 : 1 + c.below(kind < 97 ? 8 : 200);
    std::int64_t frame = 0;
    for (std::uint32_t e = 0; e < count && room() > 96; ++e) {
      switch (c.below(8)) {
        case 0:
          frame = static_cast<std::int64_t>(c.below(n + 1));
          break;
        case 1:  // out of order, before the block, or beyond it
          frame = c.below(3) == 0 ? -1 - static_cast<std::int64_t>(c.below(1000))
                                  : static_cast<std::int64_t>(n) + c.below(100000);
          break;
        default:  // in order
          frame += c.below(n / 4 + 1);
          break;
      }
      event(c, frame);
    }
    finish();
    if (c.below(8) == 0) lie(c);
  }

 private:
  static constexpr std::uint32_t kBytes = 8192;
  static constexpr std::uint32_t kUris = 64;

  LV2_URID map(const char* uri) {
    for (std::uint32_t i = 0; i < uriCount_; ++i) {
      if (std::strcmp(uris_[i], uri) == 0) return i + 1;
    }
    if (uriCount_ == kUris || std::strlen(uri) >= sizeof uris_[0]) return 0;
    std::strcpy(uris_[uriCount_], uri);
    return ++uriCount_;
  }

  std::uint8_t* at(std::uint32_t offset) {
    return reinterpret_cast<std::uint8_t*>(buffer_) + offset;
  }
  std::uint32_t room() const { return kBytes - used_; }
  template <typename T>
  void put(const T& value) {
    std::memcpy(at(used_), &value, sizeof value);
    used_ += sizeof value;
  }
  void pad() {
    while (used_ % 8 != 0) *at(used_++) = 0;
  }

  // The sequence's header; finish() states its size.
  void begin(LV2_URID type) {
    put(LV2_Atom{0, type});
    put(LV2_Atom_Sequence_Body{0, 0});
  }
  void finish() {
    const std::uint32_t size = used_ - static_cast<std::uint32_t>(sizeof(LV2_Atom));
    std::memcpy(at(0), &size, sizeof size);
  }

  float oddTempo(Choices& c) {
    switch (c.below(12)) {
      case 0:
        return 0.0f;
      case 1:
        return -120.0f;
      case 2:
        return std::numeric_limits<float>::quiet_NaN();
      case 3:
        return std::numeric_limits<float>::infinity();
      case 4:
        return 1e9f;
      case 5:
        return 1e-30f;
      case 6:
        return -0.0f;
      default:
        return 20.0f + static_cast<float>(c.below(2800)) * 0.1f;
    }
  }

  // One event at `frame`: mostly a position, now and then something else.
  void event(Choices& c, std::int64_t frame) {
    const std::uint32_t start = used_;
    put(frame);
    put(LV2_Atom{0, 0});  // the body's header, filled in below
    const std::uint32_t body = used_;
    const std::uint32_t what = c.below(10);
    if (what == 0) {  // a plain float
      put(oddTempo(c));
      close(start, body, float_);
      return;
    }
    put(LV2_Atom_Object_Body{0, what == 1 ? speed_ : position_});  // another kind, or a position
    if (what != 2) {
      property(speed_, float_, 1.0f);
    }
    if (what != 3) {  // a position without a tempo
      const float bpm = oddTempo(c);
      switch (c.below(6)) {
        case 0:
          property(bpm_, double_, static_cast<double>(bpm));
          break;
        case 1:
          property(bpm_, int_, static_cast<std::int32_t>(std::isfinite(bpm) ? bpm : 0.0f));
          break;
        case 2:
          property(bpm_, long_, static_cast<std::int64_t>(std::isfinite(bpm) ? bpm : 0.0f));
          break;
        case 3: {
          put(LV2_Atom_Property_Body{bpm_, 0, LV2_Atom{4, string_}});
          put(std::uint32_t{0x00303231});  // "120"
          pad();
          break;
        }
        default:
          property(bpm_, float_, bpm);
          break;
      }
      ++positions_;
    }
    close(start, body, c.below(4) == 0 ? blank_ : object_);
  }

  template <typename T>
  void property(LV2_URID key, LV2_URID type, T value) {
    put(LV2_Atom_Property_Body{key, 0, LV2_Atom{static_cast<std::uint32_t>(sizeof value), type}});
    put(value);
    pad();
  }

  // The event's body header, once its size is known.
  void close(std::uint32_t start, std::uint32_t body, LV2_URID type) {
    const LV2_Atom header{used_ - body, type};
    std::memcpy(at(start + sizeof(std::int64_t)), &header, sizeof header);
    pad();
  }

  // The stated sizes made to lie, the buffer left as it is.
  void lie(Choices& c) {
    const std::uint32_t stated = used_ - static_cast<std::uint32_t>(sizeof(LV2_Atom));
    switch (c.below(4)) {
      case 0: {  // the sequence cut short, through the middle of an event
        const std::uint32_t size = stated > 8 ? 8 + c.below(stated - 8) : stated;
        std::memcpy(at(0), &size, sizeof size);
        break;
      }
      case 1: {  // the first event claims far more than the sequence holds
        if (stated >= 8 + sizeof(LV2_Atom_Event)) {
          const std::uint32_t huge = 0xFFFFFFF0u - c.below(64);
          std::memcpy(at(sizeof(LV2_Atom) + 8 + sizeof(std::int64_t)), &huge, sizeof huge);
        }
        break;
      }
      case 2: {  // a body too short for the sequence's header
        const std::uint32_t size = c.below(8);
        std::memcpy(at(0), &size, sizeof size);
        break;
      }
      default: {  // the first event's first property claims more than its object
        const std::uint32_t first = static_cast<std::uint32_t>(sizeof(LV2_Atom)) + 8;
        const std::uint32_t value =
            first + sizeof(LV2_Atom_Event) + sizeof(LV2_Atom_Object_Body) + 8;
        if (value + sizeof(std::uint32_t) <= used_) {
          const std::uint32_t huge = 0x7FFFFFF0u + c.below(64);
          std::memcpy(at(value), &huge, sizeof huge);
        }
        break;
      }
    }
  }

  LV2_URID_Map map_;
  LV2_Feature feature_;
  const LV2_Feature* features_[2];
  char uris_[kUris][96] = {};
  std::uint32_t uriCount_ = 0;
  std::uint64_t buffer_[kBytes / 8];
  std::uint32_t used_ = 0;
  std::uint64_t positions_ = 0;
  LV2_URID sequence_, object_, blank_, position_, bpm_, speed_;
  LV2_URID float_, double_, int_, long_, string_;
};

}  // namespace tarnwick::test
