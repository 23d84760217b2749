/*
 * Makes click signals and measures what a shifter does to them. clickTrain places the clicks,
 * clicksOverHeldNote adds a steady note beneath them, and both return the click positions that the
 * measuring functions later offset by the latency. clickFigures reports smear, lead, pre-echo and
 * level per click, and heldNoteDipDb how far the note sags around the clicks. envelopeLag and
 * firstHitLeadMs work on arbitrary input, the first finding a lag that can be passed to the
 * second.
 */
#include "tests/support/TransientAnalysis.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace tarnwick::test {

namespace {

constexpr std::size_t kClickCount = 16;
constexpr double kClickAmplitude = 0.9;

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper middle
// value: 1, 2, 3, 4 yields 3. No values yield 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Centred moving mean of x^2 over `width` samples.
std::vector<double> energyEnvelope(const std::vector<float>& x, std::size_t width) {
  // Running totals of the energy make each window a single subtraction, whatever its width.
  std::vector<double> prefix(x.size() + 1, 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    prefix[i + 1] = prefix[i] + static_cast<double>(x[i]) * static_cast<double>(x[i]);
  }
  std::vector<double> env(x.size());
  const std::size_t half = width / 2;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const std::size_t a = i >= half ? i - half : 0;
    const std::size_t b = std::min(x.size(), a + width);
    // Near the end the window is cut short but still divided by the full width, so the envelope
    // reads low there.
    env[i] = (prefix[b] - prefix[a]) / static_cast<double>(width);
  }
  return env;
}

std::size_t ms(double milliseconds, double rate) {
  return static_cast<std::size_t>(std::lround(milliseconds * 1e-3 * rate));
}

}  // namespace

ClickTrain clickTrain(double sampleRate) {
  ClickTrain t;
  const std::size_t spacing = ms(250.0, sampleRate);
  // At 48 kHz the spacing is 12000 samples, the clicks sit at 12000 to 192000 and the signal is
  // 252000 long, which leaves 60000 samples for the delayed tail of the last click.
  t.signal.assign(spacing * (kClickCount + 1) + static_cast<std::size_t>(sampleRate), 0.0f);
  for (std::size_t c = 0; c < kClickCount; ++c) {
    t.clicks.push_back(spacing * (c + 1));
    t.signal[t.clicks.back()] = static_cast<float>(kClickAmplitude);
  }
  return t;
}

ClickTrain clicksOverHeldNote(double sampleRate) {
  ClickTrain t = clickTrain(sampleRate);
  // One second of the note alone comes first, giving heldNoteDipDb an undisturbed stretch to use
  // as its reference.
  const std::size_t lead = static_cast<std::size_t>(sampleRate);
  std::vector<float> x(t.signal.size() + lead, 0.0f);
  const double amplitude = 0.161;  // 0.141 RMS with the eight harmonics
  for (std::size_t i = 0; i < x.size(); ++i) {
    double v = 0.0;
    for (int h = 1; h <= 8; ++h) {
      v += amplitude / h *
           std::sin(2.0 * M_PI * kHeldNoteHz * h * static_cast<double>(i) / sampleRate + 0.4 * h);
    }
    x[i] = static_cast<float>(v);
  }
  for (std::size_t& c : t.clicks) {
    // The stored positions move with the signal, so they stay valid for the longer one.
    c += lead;
    x[c] += static_cast<float>(kClickAmplitude);
  }
  t.signal = std::move(x);
  return t;
}

ClickFigures clickFigures(const std::vector<float>& voice, const ClickTrain& train,
                          std::size_t latency, double sampleRate) {
  // Windows of 120 ms either side span 240 ms, just under the 250 ms spacing, so neighbouring
  // clicks do not share samples.
  const std::size_t half = ms(120.0, sampleRate);
  const std::vector<double> env = energyEnvelope(voice, ms(1.0, sampleRate));
  std::vector<double> width, lead, preEcho, level;
  for (const std::size_t click : train.clicks) {
    const std::size_t centre = click + latency;
    // A click whose window would leave the recording is skipped rather than measured on part of
    // its energy.
    if (centre < half || centre + half > voice.size()) continue;
    const std::size_t a = centre - half, b = centre + half;
    double total = 0.0;
    std::size_t peakSample = a;
    for (std::size_t i = a; i < b; ++i) {
      total += static_cast<double>(voice[i]) * voice[i];
      if (std::fabs(voice[i]) > std::fabs(voice[peakSample])) peakSample = i;
    }
    if (total <= 0.0) continue;
    // 5 and 95 % of the energy.
    double sum = 0.0;
    // Falls back to the whole window should the running sum not reach its threshold.
    std::size_t from = a, to = b - 1;
    bool haveFrom = false;
    for (std::size_t i = a; i < b; ++i) {
      sum += static_cast<double>(voice[i]) * voice[i];
      if (!haveFrom && sum >= 0.05 * total) from = i, haveFrom = true;
      if (sum >= 0.95 * total) {
        to = i;
        break;
      }
    }
    // Both ends count, so a click kept to one sample reads one sample period, about 0.021 ms at 48
    // kHz.
    width.push_back(1e3 * static_cast<double>(to - from + 1) / sampleRate);
    const std::size_t envPeak =
        static_cast<std::size_t>(std::max_element(env.begin() + a, env.begin() + b) - env.begin());
    // Looks for the first point within 20 dB of the envelope's peak. A lone one-sample click has a
    // flat-topped envelope, and max_element returns the first of equal values, so its lead is 0.
    std::size_t first = envPeak;
    for (std::size_t i = a; i < envPeak; ++i) {
      if (env[i] >= 0.01 * env[envPeak]) {
        first = i;
        break;
      }
    }
    lead.push_back(1e3 * static_cast<double>(envPeak - first) / sampleRate);
    const std::size_t guard = ms(2.0, sampleRate);
    double before = 0.0;
    // The 2 ms guard keeps the attack itself out of the pre-echo. Adding it to i, not subtracting
    // it from peakSample, avoids unsigned wrap-around.
    for (std::size_t i = a; i + guard < peakSample; ++i)
      before += static_cast<double>(voice[i]) * voice[i];
    preEcho.push_back(10.0 * std::log10(std::max(before, 1e-30) / total));
    // Measured against the energy of the input click, 0.81, so a click passed through unchanged
    // reads 0 dB.
    level.push_back(10.0 * std::log10(total / (kClickAmplitude * kClickAmplitude)));
  }
  return ClickFigures{median(width), median(lead), median(preEcho), median(level)};
}

double heldNoteDipDb(const std::vector<float>& voice, const ClickTrain& train, std::size_t latency,
                     double ratio, double sampleRate) {
  // Demodulated at the shifted fundamental, then two 10 ms means (the band,
  // then the RMS): the next harmonic, 220 x r away, falls 40 dB and more.
  const std::size_t w = ms(10.0, sampleRate);
  const double omega = 2.0 * M_PI * kHeldNoteHz * ratio / sampleRate;
  const std::size_t n = voice.size();
  std::vector<std::complex<double>> prefix(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    // Multiplying by the rotating phasor moves the wanted partial to zero frequency, where a plain
    // mean over w samples picks it out.
    prefix[i + 1] = prefix[i] + static_cast<double>(voice[i]) *
                                    std::polar(1.0, -omega * static_cast<double>(i));
  }
  std::vector<double> power(n, 0.0), powerPrefix(n + 1, 0.0);
  for (std::size_t i = 0; i + w <= n; ++i) {
    // Stored at the middle of its window; samples too near either end keep zero power.
    power[i + w / 2] = std::norm((prefix[i + w] - prefix[i]) / static_cast<double>(w));
  }
  for (std::size_t i = 0; i < n; ++i) powerPrefix[i + 1] = powerPrefix[i] + power[i];
  auto level = [&](std::size_t from, std::size_t count) {
    return (powerPrefix[from + count] - powerPrefix[from]) / static_cast<double>(count);
  };
  const std::size_t firstClick = train.clicks.front() + latency;
  const std::size_t reference = ms(200.0, sampleRate);
  // The band's reach and the shifter's smear: 150 ms before the click's
  // place in the output is clear of it.
  const std::size_t refEnd = firstClick - ms(150.0, sampleRate);
  // The reference is the 200 ms ending 150 ms before the first click's place in the output, so at
  // least 350 ms must precede that place. clicksOverHeldNote provides 1250 ms.
  const double before = level(refEnd - reference, reference);
  const std::size_t end = train.clicks.back() + latency + ms(250.0, sampleRate);
  // Starting from the reference means the result is at most 0 dB: a rise in level is not reported.
  double lowest = before;
  // The limit n - w keeps the averages off the zero power at the end, which would look like a
  // complete dropout.
  for (std::size_t i = refEnd; i + w < std::min(end, n - w); ++i)
    lowest = std::min(lowest, level(i, w));
  return 10.0 * std::log10(lowest / before);
}

std::size_t envelopeLag(const std::vector<float>& in, const std::vector<float>& voice,
                        std::size_t span, std::size_t minLag, std::size_t maxLag,
                        double sampleRate) {
  const std::vector<double> a = energyEnvelope(in, ms(1.0, sampleRate));
  const std::vector<double> b = energyEnvelope(voice, ms(1.0, sampleRate));
  std::size_t best = minLag;
  double bestScore = -1.0;
  for (std::size_t lag = minLag; lag <= maxLag; ++lag) {
    double s = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < span && i + lag < b.size() && i < a.size(); ++i) {
      // The root of the two energies' product is a product of amplitudes, so one loud hit
      // dominates the match less.
      s += std::sqrt(a[i] * b[i + lag]);
      bb += b[i + lag];
    }
    // Divides by the voice's energy alone: the input's stays the same from lag to lag while the
    // whole span fits, so it would not alter the ranking.
    const double score = bb > 0.0 ? s / std::sqrt(bb) : 0.0;
    if (score > bestScore) bestScore = score, best = lag;
  }
  return best;
}

double firstHitLeadMs(const std::vector<float>& in, const std::vector<float>& voice,
                      std::size_t lag, double sampleRate) {
  const std::vector<double> a = energyEnvelope(in, ms(1.0, sampleRate));
  const std::vector<double> b = energyEnvelope(voice, ms(1.0, sampleRate));
  const double inPeak = *std::max_element(a.begin(), a.end());
  // The input's first hit is where its envelope comes within 40 dB of the peak, 1e-4 in energy.
  std::size_t hit = 0;
  while (hit < a.size() && a[hit] < 1e-4 * inPeak) ++hit;
  const std::size_t moved = hit + lag;
  if (moved >= b.size()) return 0.0;
  // The output is judged against its own peak in the 100 ms after the hit, so a change of gain
  // does not alter the threshold.
  const std::size_t reach = std::min(b.size(), moved + ms(100.0, sampleRate));
  const double hitPeak = *std::max_element(b.begin() + moved, b.begin() + reach);
  std::size_t first = 0;
  while (first < moved && b[first] < 1e-4 * hitPeak) ++first;
  // Time by which the output rises ahead of the aligned hit: with moved = 5000 and first = 4760 at
  // 48 kHz it is 5 ms. Output that starts on time or late reads 0.
  return 1e3 * static_cast<double>(moved - first) / sampleRate;
}

}  // namespace tarnwick::test
