#pragma once
// How sharply a shifter keeps an attack: click trains and their figures
// (width, lead, pre-echo), a held note under the clicks and the dip of its
// level, and the lead of a recording's first hit. Computed in double
// precision on the shifted voice alone.

#include <cstddef>
#include <functional>
#include <vector>

namespace tarnwick::test {

// Sixteen single samples of 0.9, 250 ms apart, the first at 250 ms, and a
// second of silence after the last: the click train the figures use.
struct ClickTrain {
  std::vector<float> signal;
  std::vector<std::size_t> clicks;  // sample of each click
};
ClickTrain clickTrain(double sampleRate);

// The same clicks added to a 220 Hz tone of eight harmonics (falling as
// 1/h, about -17 dBFS RMS) that starts a second before the first click.
ClickTrain clicksOverHeldNote(double sampleRate);
constexpr double kHeldNoteHz = 220.0;

struct ClickFigures {
  double widthMs = 0.0;    // span holding 5 ... 95 % of the click's output energy
  double leadMs = 0.0;     // first pass of -20 dB of the 1 ms envelope's peak, to the peak
  double preEchoDb = 0.0;  // energy more than 2 ms before the peak sample, against the click's
  double levelDb = 0.0;    // the click's output energy against the input click's
};

// The median of each figure over the clicks, each in a window of +-120 ms
// round the click plus `latency` samples.
ClickFigures clickFigures(const std::vector<float>& voice, const ClickTrain& train,
                          std::size_t latency, double sampleRate);

// The held note's level in a band round its shifted fundamental (10 ms
// RMS), from the first click on, against its level over the 200 ms before
// the first click reaches the output: the deepest dip, in dB (negative).
double heldNoteDipDb(const std::vector<float>& voice, const ClickTrain& train, std::size_t latency,
                     double ratio, double sampleRate);

// The lag (samples) that best lines up the 1 ms energy envelope of `voice`
// with that of `in` over their first `span` samples, searched in
// [minLag, maxLag].
std::size_t envelopeLag(const std::vector<float>& in, const std::vector<float>& voice,
                        std::size_t span, std::size_t minLag, std::size_t maxLag,
                        double sampleRate);

// How long (ms) before the first hit of `in`, moved by `lag`, the voice
// first passes -40 dB of that hit's peak envelope. The first hit is where
// the input's 1 ms envelope first passes -40 dB of its own peak; the hit's
// level in the voice is its envelope's peak within 100 ms of the moved hit.
double firstHitLeadMs(const std::vector<float>& in, const std::vector<float>& voice,
                      std::size_t lag, double sampleRate);

}  // namespace tarnwick::test
