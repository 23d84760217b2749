/*
 * Finds the host's URID map and reads the tempo out of a single position object. prepare() has to
 * store the URIDs before forEachTempo() reads anything, since listening() tests the position URID.
 * forEachTempo() then hands each position object to tempoOf(), whose 0 means no tempo and never
 * reaches the callback.
 */
#include "plugin/TempoFollower.h"

#include <lv2/time/time.h>

#include <cmath>
#include <cstring>

namespace tarnwick {

void TempoFollower::prepare(const LV2_Feature* const* features) {
  // Cleared first, so a repeated call without a usable map leaves listening() false instead of
  // keeping the earlier URIDs.
  urids_ = Urids{};
  const LV2_URID_Map* map = nullptr;
  for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
    if ((*f)->URI != nullptr && std::strcmp((*f)->URI, LV2_URID__map) == 0) {
      map = static_cast<const LV2_URID_Map*>((*f)->data);
    }
  }
  if (map == nullptr || map->map == nullptr) return;
  Urids u;
  u.sequence = map->map(map->handle, LV2_ATOM__Sequence);
  u.object = map->map(map->handle, LV2_ATOM__Object);
  u.blank = map->map(map->handle, LV2_ATOM__Blank);
  u.beatsPerMinute = map->map(map->handle, LV2_TIME__beatsPerMinute);
  u.floatType = map->map(map->handle, LV2_ATOM__Float);
  u.doubleType = map->map(map->handle, LV2_ATOM__Double);
  u.intType = map->map(map->handle, LV2_ATOM__Int);
  u.longType = map->map(map->handle, LV2_ATOM__Long);
  u.frame = map->map(map->handle, LV2_TIME__frame);
  u.position = map->map(map->handle, LV2_TIME__Position);
  urids_ = u;
}

double TempoFollower::tempoOf(const LV2_Atom_Object_Body* object, std::uint32_t size) const {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(object);
  double tempo = 0.0;
  // The unsigned size - offset needs offset <= size: the caller has checked that size covers the
  // object body, and the step test below preserves it.
  for (std::uint32_t offset = sizeof(LV2_Atom_Object_Body);
       size - offset >= sizeof(LV2_Atom_Property_Body);) {
    const auto* property = reinterpret_cast<const LV2_Atom_Property_Body*>(bytes + offset);
    const std::uint32_t room =
        size - offset - static_cast<std::uint32_t>(sizeof(LV2_Atom_Property_Body));
    const LV2_Atom& value = property->value;
    if (value.size > room) break;  // runs past the object
    if (property->key == urids_.beatsPerMinute) {
      const void* v = &value + 1;
      double bpm = 0.0;
      if (value.type == urids_.floatType && value.size >= sizeof(float)) {
        bpm = static_cast<const LV2_Atom_Float*>(static_cast<const void*>(&value))->body;
      } else if (value.type == urids_.doubleType && value.size >= sizeof(double)) {
        bpm = static_cast<const LV2_Atom_Double*>(static_cast<const void*>(&value))->body;
      } else if (value.type == urids_.intType && value.size >= sizeof(std::int32_t)) {
        bpm = *static_cast<const std::int32_t*>(v);
      } else if (value.type == urids_.longType && value.size >= sizeof(std::int64_t)) {
        bpm = static_cast<double>(*static_cast<const std::int64_t*>(v));
      }
      // A later tempo property replaces an earlier one, even with 0 when its type or value is
      // unusable.
      tempo = std::isfinite(bpm) && bpm > 0.0 ? bpm : 0.0;
    }
    const std::uint64_t step =
        paddedSize(sizeof(LV2_Atom_Property_Body) + std::uint64_t{value.size});
    // Tested after the value is read, so a last property without padding still counts: a float one
    // takes 16 + 4 = 20 bytes, and its step of 24 ends the loop when only 20 remain.
    if (step > size - offset) break;
    offset += static_cast<std::uint32_t>(step);
  }
  return tempo;
}

}  // namespace tarnwick
