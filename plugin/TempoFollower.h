#pragma once
// The host's tempo, read from the plugin's atom input: every time:Position
// object the host puts in the port's sequence (Ardour, Carla, jalv,
// Zynthian and mod-host send one when the tempo or the transport changes,
// and some every cycle) carries the tempo in time:beatsPerMinute, which is
// handed on with the frame it stands at.
//
// The host writes the sequence, and nothing in it is trusted: an event or a
// property that would run past the size stated around it ends the reading,
// out-of-order frames are taken at the frame reached so far, frames beyond
// the block at its end, and a tempo that is not finite and positive, or an
// atom of any other kind, is passed over. The LV2 atom utilities' iterators
// trust every size they meet, so the walk below checks each against what
// holds it before reading on.
//
// prepare() maps the URIs (instantiation class, with the host's urid:map);
// without the feature, or with the port left unconnected, nothing is read.
// connect() and forEachTempo() are audio class: no allocation, locks or
// system calls.

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <cstddef>
#include <cstdint>

namespace tarnwick {

class TempoFollower {
 public:
  // instantiation class: finds urid:map among the features (null-terminated,
  // or null) and maps what the reading needs; without it stays deaf.
  void prepare(const LV2_Feature* const* features);
  // audio class: the host's sequence buffer, or null.
  void connect(const void* location) { port_ = static_cast<const LV2_Atom_Sequence*>(location); }
  bool listening() const { return port_ != nullptr && urids_.position != 0; }

  // audio class: for each tempo in this block's sequence, in order,
  // apply(frame, beatsPerMinute) with 0 <= frame <= blockSize, frames never
  // decreasing, and the tempo finite and positive.
  template <typename Apply>
  void forEachTempo(std::size_t blockSize, Apply&& apply) const;

 private:
  struct Urids {
    LV2_URID sequence = 0, object = 0, blank = 0, position = 0, beatsPerMinute = 0;
    LV2_URID floatType = 0, doubleType = 0, intType = 0, longType = 0, frame = 0;
  };
  // An atom's size rounded up to the 8 bytes the next one starts at, as
  // lv2_atom_pad_size, but in 64 bits: a size near 2^32 cannot wrap to a
  // step of 0.
  static std::uint64_t paddedSize(std::uint64_t size) { return (size + 7u) & ~std::uint64_t{7}; }
  // The tempo of one position object of `size` body bytes, or 0 when it
  // has none that can be read.
  double tempoOf(const LV2_Atom_Object_Body* object, std::uint32_t size) const;

  Urids urids_;
  const LV2_Atom_Sequence* port_ = nullptr;
};

template <typename Apply>
void TempoFollower::forEachTempo(std::size_t blockSize, Apply&& apply) const {
  if (!listening()) return;
  const LV2_Atom_Sequence* sequence = port_;
  if (sequence->atom.type != urids_.sequence) return;
  const std::uint32_t size = sequence->atom.size;
  if (size < sizeof(LV2_Atom_Sequence_Body)) return;
  // Frames only: a sequence stamped in beats says nothing of where in the
  // block its events stand, so they are taken at its start.
  const std::uint32_t unit = sequence->body.unit;
  const bool inFrames = unit == 0 || unit == urids_.frame;
  const auto* body = reinterpret_cast<const std::uint8_t*>(&sequence->body);
  std::size_t reached = 0;
  for (std::uint32_t offset = sizeof(LV2_Atom_Sequence_Body);
       size - offset >= sizeof(LV2_Atom_Event);) {
    const auto* event = reinterpret_cast<const LV2_Atom_Event*>(body + offset);
    const std::uint32_t room = size - offset - static_cast<std::uint32_t>(sizeof(LV2_Atom_Event));
    if (event->body.size > room) return;  // runs past the sequence
    const LV2_Atom& atom = event->body;
    if ((atom.type == urids_.object || atom.type == urids_.blank) &&
        atom.size >= sizeof(LV2_Atom_Object_Body)) {
      const auto* object = reinterpret_cast<const LV2_Atom_Object_Body*>(&atom + 1);
      if (object->otype == urids_.position) {
        const double bpm = tempoOf(object, atom.size);
        if (bpm > 0.0) {
          const std::int64_t at = inFrames ? event->time.frames : 0;
          std::size_t frame = at <= 0 ? 0 : static_cast<std::size_t>(at);
          if (frame > blockSize) frame = blockSize;
          if (frame < reached) frame = reached;
          reached = frame;
          apply(frame, bpm);
        }
      }
    }
    const std::uint64_t step = paddedSize(sizeof(LV2_Atom_Event) + std::uint64_t{atom.size});
    if (step > size - offset) return;
    offset += static_cast<std::uint32_t>(step);
  }
}

}  // namespace tarnwick
