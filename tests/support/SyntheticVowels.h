#pragma once
// Synthetic vowels whose formant-keeping shift is known exactly: a harmonic
// source (every harmonic up to 20 kHz, amplitude 1/k) through the fixed
// resonances of a vowel. Shifting it by r while keeping its formants gives
// the same source at f0 x r through the same resonances, so the distance of
// a shifter's output from that ideal, read harmonic by harmonic, measures
// how well it keeps the vowel's envelope.

#include <cstddef>
#include <vector>

namespace tarnwick::test {

struct Vowel {
  const char* name;
  double formantHz[3];
  double bandwidthHz[3];
};

// /a/, /i/ and /u/ of an adult male speaker.
extern const Vowel kVowels[3];

// The vowel's amplitude at frequency f: three resonances (at 0, -6 and
// -12 dB) in parallel over a floor 26 dB down, as the project's sung test
// voice has them.
double vowelResponse(const Vowel& vowel, double f);

// n samples of the vowel sung at f0, peak near `peak`.
std::vector<float> vowelSignal(const Vowel& vowel, double f0, double sampleRate, std::size_t n,
                               double peak = 0.3);

// The amplitude of the partial at f in x[start ... start + n), through a
// Blackman-Harris window: its neighbours 50 Hz away leak nothing over half
// a second.
double partialAmplitude(const std::vector<float>& x, std::size_t start, std::size_t n,
                        double frequencyHz, double sampleRate);

// The RMS dB distance of `out` (the voice shifted by `ratio`, read over
// out[start ... start + n)) from the ideal, over the harmonics of f0 x ratio
// from 150 Hz to 4.5 kHz, with the overall gain removed.
double vowelDistanceDb(const Vowel& vowel, double f0, double ratio, const std::vector<float>& out,
                       std::size_t start, std::size_t n, double sampleRate);

}  // namespace tarnwick::test
