// Renders a fixed, generated input through the built plugin (loaded with
// dlopen, driven through its descriptor as a host does) and writes the raw
// 32-bit float outputs, so that builds for different processors can be
// compared sample by sample. The input is made with integer arithmetic and
// single float multiplies and adds only, so it is the same on every
// processor; its checksum is printed to prove it.
//
//   render_raw render PLUGIN.so OUT.raw     one line per case: name, input checksum
//   render_raw compare [--exact] REF.raw OTHER.raw
//                                           per case: identical samples, largest difference
//
// compare exits with 1 when a case that must be bit-identical is not, or
// when a case differs by more than its tolerance. With --exact every case
// must be bit-identical: for builds whose PFFFT runs its portable scalar
// path on both processors, where only the project's own code is left to
// differ.

#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/PortableSignal.h"

namespace {

struct Step {
  std::size_t atSample;
  std::uint32_t port;
  float value;
};

struct Case {
  const char* name;
  double sampleRate;
  std::uint32_t blockSize;
  // pitch, delay, dry, wet, pan, economy at the start (ports 3 ... 8)
  float controls[6];
  std::vector<Step> steps;
  // Largest accepted difference from the reference, relative to the
  // reference's peak; 0 demands bit-identical outputs.
  double tolerance;
};

constexpr std::size_t kLength = 36000;
constexpr double kTransformTolerance = 1e-3;

// Cases whose shifted voice is silent touch only the project's own code
// and the C library's expf and sincosf: they must match bit for bit. The
// others go through PFFFT, whose SSE and NEON builds may round differently
// (the C compiler fuses PFFFT's multiply-adds on aarch64, where x86_64 has
// no fused operation to use); seen: a few 1e-6 of the peak. The tolerance,
// 1e-3 of the peak, leaves room for a rounding difference that tips one
// peak decision, and is far below what a wrong lane or formula gives.
std::vector<Case> cases() {
  return {
      {"dry-only", 48000, 256, {-12, 0, 0, -60, 0, 0}, {}, 0},
      {"dry-gain-glide", 44100, 100, {-12, 0, -6, -60, 0, 0}, {{9000, 5, -24}, {20000, 5, 6}}, 0},
      {"octave-down", 48000, 256, {-12, 0, -60, 0, 0, 0}, {}, kTransformTolerance},
      {"fifth-up-delayed-panned", 48000, 128, {7, 250, -6, -3, 30, 0}, {}, kTransformTolerance},
      {"economy-left", 44100, 37, {-5, 40, -12, 0, -100, 1}, {}, kTransformTolerance},
      {"unison", 48000, 512, {0, 0, -60, 0, 0, 0}, {}, kTransformTolerance},
      {"switch-and-glide",
       48000,
       64,
       {-12, 100, -20, 0, 0, 0},
       {{12000, 8, 1}, {18000, 3, 5}, {24000, 8, 0}, {26000, 7, 80}},
       kTransformTolerance},
  };
}

// The input: the portable tones and noise, with a stretch of silence so
// that the gate sleeps and wakes.
std::vector<float> makeInput() {
  return tarnwick::test::portableTonesWithNoise(kLength, 20000, 30000);
}

std::uint64_t checksum(const std::vector<float>& x) {
  std::uint64_t h = tarnwick::test::kChecksumStart;
  tarnwick::test::addToChecksum(h, x);
  return h;
}

int render(const char* pluginPath, const char* outPath) {
  void* library = dlopen(pluginPath, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  using Entry = const LV2_Descriptor* (*)(uint32_t);
  auto entry = reinterpret_cast<Entry>(dlsym(library, "lv2_descriptor"));
  const LV2_Descriptor* d = entry ? entry(0) : nullptr;
  if (d == nullptr) {
    std::fprintf(stderr, "no descriptor in %s\n", pluginPath);
    return 2;
  }
  std::FILE* out = std::fopen(outPath, "wb");
  if (out == nullptr) {
    std::perror(outPath);
    return 2;
  }
  const std::vector<float> in = makeInput();
  for (const Case& c : cases()) {
    std::printf("%-24s input %016llx\n", c.name, static_cast<unsigned long long>(checksum(in)));
    LV2_Handle h = d->instantiate(d, c.sampleRate, "", nullptr);
    if (h == nullptr) {
      std::fprintf(stderr, "instantiate failed\n");
      return 2;
    }
    float controls[6];
    std::copy(c.controls, c.controls + 6, controls);
    for (std::uint32_t p = 0; p < 6; ++p) d->connect_port(h, p + 3, &controls[p]);
    d->activate(h);
    std::vector<float> left(kLength), right(kLength);
    std::size_t next = 0;
    for (std::size_t start = 0; start < kLength; start += c.blockSize) {
      for (; next < c.steps.size() && c.steps[next].atSample <= start; ++next) {
        controls[c.steps[next].port - 3] = c.steps[next].value;
      }
      const auto n =
          static_cast<std::uint32_t>(std::min<std::size_t>(c.blockSize, kLength - start));
      d->connect_port(h, 0, const_cast<float*>(in.data() + start));
      d->connect_port(h, 1, left.data() + start);
      d->connect_port(h, 2, right.data() + start);
      d->run(h, n);
    }
    d->cleanup(h);
    std::fwrite(left.data(), sizeof(float), kLength, out);
    std::fwrite(right.data(), sizeof(float), kLength, out);
  }
  return std::fclose(out) == 0 ? 0 : 2;
}

bool readAll(const char* path, std::vector<float>& data) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::perror(path);
    return false;
  }
  float buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, sizeof(float), 4096, f)) > 0)
    data.insert(data.end(), buffer, buffer + got);
  std::fclose(f);
  return true;
}

int compare(const char* referencePath, const char* otherPath, bool exact) {
  std::vector<float> a, b;
  if (!readAll(referencePath, a) || !readAll(otherPath, b)) return 2;
  const std::vector<Case> all = cases();
  if (a.size() != all.size() * 2 * kLength || b.size() != a.size()) {
    std::fprintf(stderr, "unexpected sizes: %zu and %zu floats\n", a.size(), b.size());
    return 2;
  }
  bool ok = true;
  std::size_t totalSame = 0;
  std::printf("%-24s %17s %12s %12s %10s %12s\n", "case", "bit-identical", "max |diff|", "ref peak",
              "rel", "first diff");
  for (std::size_t k = 0; k < all.size(); ++k) {
    const float* x = a.data() + k * 2 * kLength;
    const float* y = b.data() + k * 2 * kLength;
    std::size_t same = 0, first = SIZE_MAX;
    double maxDiff = 0, peak = 0;
    for (std::size_t i = 0; i < 2 * kLength; ++i) {
      if (std::memcmp(&x[i], &y[i], sizeof(float)) == 0) {
        ++same;
      } else if (first == SIZE_MAX) {
        first = i % kLength;
      }
      maxDiff = std::max(maxDiff, std::fabs(static_cast<double>(x[i]) - y[i]));
      peak = std::max(peak, std::fabs(static_cast<double>(x[i])));
    }
    totalSame += same;
    const double relative = peak > 0 ? maxDiff / peak : maxDiff;
    const bool mustMatch = exact || all[k].tolerance == 0;
    const bool pass = mustMatch ? same == 2 * kLength : relative <= all[k].tolerance;
    ok = ok && pass;
    char firstText[32] = "-";
    if (first != SIZE_MAX) std::snprintf(firstText, sizeof firstText, "%zu", first);
    std::printf("%-24s %8zu/%8zu %12.3g %12.4g %10.3g %12s%s\n", all[k].name, same, 2 * kLength,
                maxDiff, peak, relative, firstText, pass ? "" : "  FAIL");
  }
  std::printf("all cases: %zu of %zu samples bit-identical\n", totalSame, a.size());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "render") == 0) return render(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "compare") == 0) return compare(argv[2], argv[3], false);
  if (argc == 5 && std::strcmp(argv[1], "compare") == 0 && std::strcmp(argv[2], "--exact") == 0)
    return compare(argv[3], argv[4], true);
  std::fprintf(stderr, "usage: %s render PLUGIN.so OUT.raw | compare [--exact] REF.raw OTHER.raw\n",
               argv[0]);
  return 2;
}
