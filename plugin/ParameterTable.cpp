// The parameter table, the setters that turn user units into targets, and
// the control poll that feeds them.

#include "plugin/ParameterTable.h"

#include <cmath>

#include "plugin/PitchDelayPlugin.h"

namespace tarnwick {

const std::array<ParameterSpec, kParameterCount> kParameterTable = {{
    {3, "pitch1", -12.0f, 12.0f, -12.0f, &PitchDelayPlugin::setPitch},
    {4, "delay1", 0.0f, 1000.0f, 0.0f, &PitchDelayPlugin::setDelay},
    {5, "dry", -60.0f, 12.0f, -60.0f, &PitchDelayPlugin::setDry},
    {6, "wet1", -60.0f, 12.0f, 0.0f, &PitchDelayPlugin::setWet},
    {7, "pan1", -100.0f, 100.0f, 0.0f, &PitchDelayPlugin::setPan},
    {8, "economy", 0.0f, 1.0f, 0.0f, &PitchDelayPlugin::setEconomy},
}};

namespace {

// ln(10)/20 in single precision: exp(v x this) = 10^(v/20).
constexpr float kDecibelToNeper = 0.115129255f;

// -60 dB and below is silence, not a gain of 0.001.
float decibelsToGain(float v) { return v <= -60.0f ? 0.0f : std::exp(v * kDecibelToNeper); }

float limit(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void PitchDelayPlugin::setPitch(float v) { pitch.setTarget(limit(v, -12.0f, 12.0f)); }

void PitchDelayPlugin::setDelay(float v) {
  delayLine.setDelayMs(v);
  delayLine.setTarget(delayLine.computeDelayTarget(activeSlot));
}

void PitchDelayPlugin::setDry(float v) { dryGain.setTarget(decibelsToGain(v)); }

void PitchDelayPlugin::setWet(float v) { wetGain.setTarget(decibelsToGain(v)); }

void PitchDelayPlugin::setPan(float v) {
  pan.setTarget(v < -100.0f ? -1.0f : (v > 100.0f ? 1.0f : v * 0.01f));
}

void PitchDelayPlugin::setEconomy(float v) { requestedSlot = v > 0.5f ? 1 : 0; }

// audio class: six reads and compares when nothing changed.
void PitchDelayPlugin::pollControls() {
  for (std::size_t row = 0; row < kParameterCount; ++row) {
    if (controls[row] == nullptr) continue;
    const float x = *controls[row];
    if (std::isnan(x)) continue;  // keep the value in force
    const ParameterSpec& spec = kParameterTable[row];
    const float c = x < spec.minimum ? spec.minimum : (x > spec.maximum ? spec.maximum : x);
    if (controlSeen[row] && lastControlValue[row] == c) continue;
    controlSeen[row] = true;
    lastControlValue[row] = c;
    (this->*spec.setter)(c);
  }
}

}  // namespace tarnwick
