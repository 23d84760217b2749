#pragma once
// Figures of a pitch shifter's output that need no model of the shifter:
// how much of its power lies away from where the input's partials should have
// gone, and how late it answers a tone burst. Computed in double precision
// except for the transform, which is PFFFT's single-precision one.

#include <cstddef>
#include <functional>
#include <vector>

namespace tarnwick::bench {

// Noise-to-harmonic ratio in dB: of the power in a Blackman-Harris spectrum
// of `out` over [outStart, outStart + length), the part more than
// `toleranceHz` from every ideal partial, against the whole. The ideal
// partials are the spectral peaks of `in` over [inStart, inStart + length)
// within 60 dB of the strongest, times `ratio`. `length` must be a size PFFFT
// plans (a multiple of 32 with factors 2, 3 and 5 only): two seconds at
// 48 kHz is.
double noiseToHarmonicDb(const std::vector<float>& in, std::size_t inStart,
                         const std::vector<float>& out, std::size_t outStart, std::size_t length,
                         double ratio, double sampleRate, double toleranceHz = 2.5);

// A shifter under test: the shifted voice alone for an input, at a pitch in
// semitones, from a freshly reset state.
using Render = std::function<std::vector<float>(const std::vector<float>&, float)>;

// Latency of the shifted voice in samples: a Hann-shaped burst of a 330 Hz
// tone after silence goes through `render`, and the lag that best lines up
// the energy envelope of the output with that of the input, to a fraction of
// a sample. Spectral engines smear a burst about evenly on both sides, so
// this is where a listener hears it, whatever the frame.
double burstLatencySamples(const Render& render, float semitones, double sampleRate);

}  // namespace tarnwick::bench
