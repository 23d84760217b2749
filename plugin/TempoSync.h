#pragma once
// Delays in note values: the one source every voice's delay target reads.
// With Sync on and a tempo from the host, a voice's delay is its note value
// in beats (quarter notes) x 60 / BPM seconds, at most the longest delay of
// a second; with Sync off, or before any tempo has come, it is the voice's
// Delay setting, bit for bit. A tempo that is not finite and positive is
// ignored; a stopped transport keeps the last one.
//
// All of it audio class: no allocation, locks or system calls.

#include <cmath>

namespace tarnwick {

class TempoSync {
 public:
  void prepare(float sampleRate) { sampleRate_ = static_cast<double>(sampleRate); }

  void setEnabled(bool on) { enabled_ = on; }
  // True when the tempo changed; false, with the tempo kept, for the same
  // tempo again or one that is not finite and positive.
  bool setTempo(double beatsPerMinute) {
    if (!(beatsPerMinute > 0.0) || !std::isfinite(beatsPerMinute)) return false;
    if (beatsPerMinute == beatsPerMinute_) return false;
    beatsPerMinute_ = beatsPerMinute;
    return true;
  }
  bool enabled() const { return enabled_; }
  bool hasTempo() const { return beatsPerMinute_ > 0.0; }
  double beatsPerMinute() const { return beatsPerMinute_; }
  // True while the tempo sets the delays.
  bool inForce() const { return enabled_ && hasTempo(); }

  // The delay in whole samples of a voice whose note value is `beats`
  // (0.25 ... 4) and whose Delay setting is `settingSamples`.
  float delaySamples(float beats, float settingSamples) const {
    if (!inForce()) return settingSamples;
    const double seconds = std::fmin(static_cast<double>(beats) * 60.0 / beatsPerMinute_, 1.0);
    return static_cast<float>(std::round(seconds * sampleRate_));
  }

 private:
  double sampleRate_ = 48000.0;
  double beatsPerMinute_ = 0.0;  // none yet
  bool enabled_ = false;
};

}  // namespace tarnwick
