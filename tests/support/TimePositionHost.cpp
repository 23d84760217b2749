/*
 * Plays the host's side of URID mapping and tempo messages. UridMap hands out numbers for URIs,
 * and TimePositionHost forges its sequences with that same map, so a plugin given
 * urids().features() at instantiation reads the types and keys under matching numbers.
 */
#include "tests/support/TimePositionHost.h"

#include <lv2/atom/atom.h>
#include <lv2/time/time.h>

namespace tarnwick::test {

UridMap::UridMap() {
  // The C callback finds its object through this pointer, as do feature_ and features_ through
  // theirs; a copy would still point at the original, which is why copying is deleted.
  map_.handle = this;
  map_.map = [](LV2_URID_Map_Handle handle, const char* uri) {
    return static_cast<UridMap*>(handle)->map(uri);
  };
  feature_.URI = LV2_URID__map;
  feature_.data = &map_;
  features_[0] = &feature_;
  features_[1] = nullptr;
}

LV2_URID UridMap::map(const char* uri) {
  for (std::size_t i = 0; i < uris_.size(); ++i) {
    // Numbers start at 1 because LV2 reserves URID 0. A repeated URI gets its earlier number back.
    if (uris_[i] == uri) return static_cast<LV2_URID>(i + 1);
  }
  uris_.emplace_back(uri);
  return static_cast<LV2_URID>(uris_.size());
}

// Rounds up to whole 8-byte words: 100 bytes become 13 words, or 104 bytes.
TimePositionHost::TimePositionHost(std::size_t capacity) : buffer_((capacity + 7) / 8, 0) {
  lv2_atom_forge_init(&forge_, urids_.feature());
  clear();
}

void TimePositionHost::write(const std::vector<TempoEvent>& events) {
  UridMap& u = urids_;
  // Starts again at the front of the buffer, replacing the previous block's sequence.
  lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<std::uint8_t*>(buffer_.data()), capacity());
  LV2_Atom_Forge_Frame sequence;
  lv2_atom_forge_sequence_head(&forge_, &sequence, 0);
  for (const TempoEvent& e : events) {
    lv2_atom_forge_frame_time(&forge_, e.frame);
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_object(&forge_, &object, 0, u.map(LV2_TIME__Position));
    lv2_atom_forge_key(&forge_, u.map(LV2_TIME__frame));
    lv2_atom_forge_long(&forge_, transportFrame_ + e.frame);
    lv2_atom_forge_key(&forge_, u.map(LV2_TIME__speed));
    lv2_atom_forge_float(&forge_, e.speed);
    lv2_atom_forge_key(&forge_, u.map(LV2_TIME__barBeat));
    lv2_atom_forge_float(&forge_, 0.0f);
    lv2_atom_forge_key(&forge_, u.map(LV2_TIME__bar));
    lv2_atom_forge_long(&forge_, 0);
    lv2_atom_forge_key(&forge_, u.map(LV2_TIME__beatUnit));
    lv2_atom_forge_int(&forge_, 4);
    lv2_atom_forge_key(&forge_, u.map(LV2_TIME__beatsPerBar));
    lv2_atom_forge_float(&forge_, 4.0f);
    lv2_atom_forge_key(&forge_, u.map(LV2_TIME__beatsPerMinute));
    lv2_atom_forge_float(&forge_, e.beatsPerMinute);
    lv2_atom_forge_pop(&forge_, &object);
  }
  lv2_atom_forge_pop(&forge_, &sequence);
}

}  // namespace tarnwick::test
