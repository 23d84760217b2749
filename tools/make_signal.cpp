// Writes a generated test signal to a mono 32-bit float WAV file, for the
// demo renders and for feeding the built plugin through a file-based host.
//
//   make_signal [--rate HZ] [--pitch TRACK.txt] KIND OUT.wav
//
// KIND:
//   voice   a short tune sung by a voice-like harmonic tone (vowel formants,
//           vibrato, note envelopes, a consonant-like noise burst before each
//           note), with rests long enough for the silence gate to fall asleep
//           and wake again
//
// --pitch writes the fundamental as it was sung, one "seconds hertz" line
// per 256 samples (0 Hz where nothing is sung), for drawing the expected
// pitch over a spectrogram.
//   sweep   an exponential sine sweep from 80 Hz to 5 kHz
//   tone    a 1 s harmonic tone at 220 Hz

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Amplitude of harmonic frequency f for a sung "ah": three resonances over a
// gently falling source spectrum.
double vowelGain(double f) {
  struct Formant {
    double centre, width, gain;
  };
  static const Formant formants[] = {
      {730.0, 90.0, 1.0}, {1090.0, 110.0, 0.5}, {2440.0, 170.0, 0.25}};
  double g = 0.05;
  for (const Formant& p : formants) {
    const double d = (f - p.centre) / p.width;
    g += p.gain / (1.0 + d * d);
  }
  return g / (1.0 + f / 1000.0);
}

// The fundamental of every sample of a signal, 0 where there is none.
std::vector<double> gSungPitch;

// A consonant before a note: 30 ms of high-passed noise with a fast decay,
// like the "t" or "s" that starts a sung syllable. Seeded, so every run
// writes the same file.
void consonant(std::vector<float>& out, double rate, double level) {
  static std::uint32_t seed = 12345u;
  const std::size_t n = static_cast<std::size_t>(0.03 * rate);
  double previous = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double white = (static_cast<double>(seed >> 8) / 8388608.0) - 1.0;
    const double bright = white - 0.9 * previous;  // tilts the noise towards the top
    previous = white;
    const double env = std::exp(-static_cast<double>(i) / (0.008 * rate));
    out.push_back(static_cast<float>(level * env * bright));
    gSungPitch.push_back(0.0);
  }
}

// One sung note: fundamental f0 for `seconds`, with vibrato and an
// attack/release envelope, appended to `out`.
void singNote(std::vector<float>& out, double rate, double f0, double seconds, double level) {
  consonant(out, rate, 0.5 * level);
  const std::size_t n = static_cast<std::size_t>(seconds * rate);
  const double attack = 0.04 * rate, release = 0.08 * rate;
  double phase = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = i / rate;
    // 5.5 Hz vibrato of a third of a semitone, fading in over the note.
    const double depth = 0.33 * std::fmin(1.0, t / 0.3);
    const double f = f0 * std::exp2(depth * std::sin(kTwoPi * 5.5 * t) / 12.0);
    phase += kTwoPi * f / rate;
    if (phase > kTwoPi * 1024.0) phase -= kTwoPi * 1024.0;
    double v = 0.0;
    for (int h = 1; h * f < 0.45 * rate && h <= 40; ++h)
      v += vowelGain(h * f) * std::sin(h * phase);
    double env = 1.0;
    if (i < attack) env = i / attack;
    if (n - i < release) env = std::fmin(env, (n - i) / release);
    out.push_back(static_cast<float>(level * env * v));
    gSungPitch.push_back(f);
  }
}

void rest(std::vector<float>& out, double rate, double seconds) {
  out.insert(out.end(), static_cast<std::size_t>(seconds * rate), 0.0f);
  gSungPitch.resize(out.size(), 0.0);
}

std::vector<float> voice(double rate) {
  // A4 = 440 Hz; the tune in semitones from A3 with durations in seconds.
  struct Note {
    int semitone;
    double seconds;
  };
  static const Note phrase1[] = {{0, 0.35}, {2, 0.35}, {4, 0.35}, {5, 0.35}, {7, 0.7}, {4, 0.7}};
  static const Note phrase2[] = {{5, 0.35}, {4, 0.35}, {2, 0.35}, {-1, 0.35}, {0, 1.2}};
  std::vector<float> out;
  rest(out, rate, 0.1);
  for (const Note& note : phrase1)
    singNote(out, rate, 220.0 * std::exp2(note.semitone / 12.0), note.seconds, 0.4);
  // Long enough for the effect's tail to die away and the gate to sleep.
  rest(out, rate, 0.8);
  for (const Note& note : phrase2)
    singNote(out, rate, 220.0 * std::exp2(note.semitone / 12.0), note.seconds, 0.4);
  rest(out, rate, 1.5);
  return out;
}

std::vector<float> sweep(double rate) {
  const double seconds = 4.0, f1 = 80.0, f2 = 5000.0;
  const double k = std::log(f2 / f1);
  const std::size_t n = static_cast<std::size_t>(seconds * rate);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = i / rate;
    const double phase = kTwoPi * f1 * seconds / k * (std::exp(t / seconds * k) - 1.0);
    const double fade = std::fmin(1.0, std::fmin(t, seconds - t) / 0.02);
    out[i] = static_cast<float>(0.25 * fade * std::sin(phase));
  }
  rest(out, rate, 1.5);
  gSungPitch.assign(out.size(), 0.0);
  return out;
}

std::vector<float> tone(double rate) {
  std::vector<float> out;
  singNote(out, rate, 220.0, 1.0, 0.4);
  return out;
}

int usage() {
  std::fprintf(stderr,
               "usage: make_signal [--rate HZ] [--pitch TRACK.txt] voice|sweep|tone OUT.wav\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double rate = 48000.0;
  int arg = 1;
  const char* pitchPath = nullptr;
  while (arg + 1 < argc && argv[arg][0] == '-') {
    if (std::strcmp(argv[arg], "--rate") == 0) {
      rate = std::atof(argv[arg + 1]);
    } else if (std::strcmp(argv[arg], "--pitch") == 0) {
      pitchPath = argv[arg + 1];
    } else {
      return usage();
    }
    arg += 2;
  }
  if (argc - arg != 2 || !(rate >= 8000.0 && rate <= 384000.0)) return usage();
  const std::string kind = argv[arg];
  const char* path = argv[arg + 1];

  std::vector<float> signal;
  if (kind == "voice") {
    signal = voice(rate);
  } else if (kind == "sweep") {
    signal = sweep(rate);
  } else if (kind == "tone") {
    signal = tone(rate);
  } else {
    return usage();
  }

  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path, SFM_WRITE, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "make_signal: %s: %s\n", path, sf_strerror(nullptr));
    return 1;
  }
  const sf_count_t written =
      sf_writef_float(file, signal.data(), static_cast<sf_count_t>(signal.size()));
  sf_close(file);
  if (written != static_cast<sf_count_t>(signal.size())) {
    std::fprintf(stderr, "make_signal: %s: short write\n", path);
    return 1;
  }
  if (pitchPath != nullptr) {
    FILE* track = std::fopen(pitchPath, "w");
    if (track == nullptr) {
      std::perror(pitchPath);
      return 1;
    }
    gSungPitch.resize(signal.size(), 0.0);
    for (std::size_t i = 0; i < gSungPitch.size(); i += 256) {
      std::fprintf(track, "%.6f %.3f\n", i / rate, gSungPitch[i]);
    }
    std::fclose(track);
  }
  return 0;
}
