#include "engine/AttackKeeper.h"

#include <cstdint>
#include <initializer_list>

#include "engine/EngineConstants.h"
#include "engine/VectorMath.h"

namespace tarnwick {

bool AttackKeeper::allocate(std::size_t frameSize) {
  frameSize_ = frameSize;
  binCount_ = frameSize / 2;
  // Room to round the count of following bins up to whole vectors.
  if (!bin_.allocate(binCount_ + 8) || !handBins_.allocate(binCount_ + 8) ||
      !own_.allocate(binCount_) || !shift_.allocate(binCount_) ||
      !handedBack_.allocate(binCount_)) {
    return false;
  }
  for (AlignedBuffer<float>* b :
       {&crossRe_, &crossIm_, &delta_, &frequency_, &carried_, &rotation_, &sine_, &cosine_}) {
    if (!b->allocate(binCount_ + 8)) return false;
  }
  return true;
}

void AttackKeeper::reset() {
  own_.clear();
  shift_.clear();
  handedBack_.clear();
}

void AttackKeeper::apply(const AttackMap& attacks, const AnalysedFrame& frame, const HopValues& hop,
                         float* synthesis, float* binPhase) {
  if (attacks.active == 0 || binCount_ < 2) return;
  const float* spectrum = frame.spectrum;
  // Bins from the cut-off up stay silent, as the locking left them.
  const std::size_t end = hop.cutoffBin < binCount_ ? hop.cutoffBin : binCount_;
  std::uint32_t* bin = bin_.data();
  // A bin follows its own phase until the frames' content laid by the
  // locking again can no longer land before the attack: the locking lays a
  // frame's content up to half a frame / r early, so for frameSize / (256 r)
  // hops after the reset (10 at unison with frames of 2560, 20 an octave
  // down), and one more, as long as the attack holds the bin.
  const auto follow =
      static_cast<std::int32_t>(static_cast<float>(frameSize_ / 256) / hop.pitchRatio) + 1;
  const std::int32_t* countdown = attacks.countdown;
  const std::int32_t reset = attacks.resetAt;
  const std::int32_t lastFollowed = reset - follow > 1 ? reset - follow : 1;
  // Before the centre the attack is laid where the reset will put it:
  // moved by h (synthesis hop - 128) samples, h hops ahead of the reset. At
  // a ratio up to 1 the move is earlier: the attack lands inside the frame
  // and only what precedes it wraps round to the frame's end. Above 1 it is
  // later, and what follows the attack at the frame's end wraps round to its
  // start, ahead of the attack: only a move of up to 256 samples is made
  // (a tenth of the frame, where both windows are below 0.1 at its edge), and
  // the farther frames keep the attack out.
  const auto hopGap = static_cast<float>(hop.synthesisHop - static_cast<double>(kBlockSize));
  const auto turnGap = static_cast<float>(hop.previousHop) - static_cast<float>(kBlockSize);
  const std::int32_t layBefore =
      hopGap <= 0.0f ? INT32_MAX : reset + static_cast<std::int32_t>(256.0f / hopGap);
  const float width = 6.2831855f / static_cast<float>(frameSize_);
  float* frequency = frequency_.data();
  float* delta = delta_.data();
  float* carried = carried_.data();
  float* own = own_.data();
  float* shift = shift_.data();
  std::uint8_t* handedBack = handedBack_.data();
  // The bins whose rotation goes back to the locking after this hop.
  std::uint32_t* handed = handBins_.data();
  std::size_t count = 0, handing = 0;
  for (std::size_t b = 1; b < end; ++b) {
    const std::int32_t c = countdown[b];
    if (c == 0) continue;
    const float omega = static_cast<float>(b) * width;
    if (c > reset && c <= layBefore) {
      // Turned by -omega h (synthesis hop - 128).
      bin[count] = static_cast<std::uint32_t>(b);
      frequency[count] = 0.0f;
      delta[count] = omega * (static_cast<float>(c - reset) * hopGap);
      carried[count] = 0.0f;
      ++count;
    } else if (c > reset) {
      synthesis[2 * b] = 0.0f;
      synthesis[2 * b + 1] = 0.0f;
    } else if (c == reset) {
      // At the centre: the analysis phase.
      synthesis[2 * b] = spectrum[2 * b];
      synthesis[2 * b + 1] = spectrum[2 * b + 1];
      binPhase[b] = 0.0f;
      own[b] = 0.0f;
      shift[b] = 0.0f;
      handedBack[b] = 0;
    } else if (c >= lastFollowed) {
      // After it, each bin as a peak of its own at its centre frequency, as
      // an impulse's bins are: the rotation grows by that frequency times
      // the synthesis hop less the analysis hop, which moves the frame's
      // content by the same time in every bin (shift) and keeps the attack
      // where the reset put it. (Each bin's own measured frequency, tried
      // first, lets the body of a drum hit pull the bins apart and leaves
      // more of it before the hit.)
      bin[count] = static_cast<std::uint32_t>(b);
      frequency[count] = omega;
      delta[count] = omega * 128.0f;
      carried[count] = own[b];
      ++count;
      shift[b] += turnGap;
      if (c == lastFollowed) handed[handing++] = static_cast<std::uint32_t>(b);
    } else if (handedBack[b] == 0) {
      handed[handing++] = static_cast<std::uint32_t>(b);
    }
  }
  const std::size_t lanes = vectorLanes();
  if (count > 0) {
    // Whole vectors: the extra lanes work on zeros.
    const std::size_t padded = (count + lanes - 1) / lanes * lanes;
    for (std::size_t m = count; m < padded; ++m) {
      bin[m] = 0;
      frequency[m] = delta[m] = carried[m] = 0.0f;
    }
    peakRotations(frequency, delta, carried, static_cast<float>(hop.previousHop), rotation_.data(),
                  padded);
    fastSinCos(rotation_.data(), sine_.data(), cosine_.data(), padded);
    const float* rotation = rotation_.data();
    const float* sine = sine_.data();
    const float* cosine = cosine_.data();
    for (std::size_t m = 0; m < count; ++m) {
      const std::size_t b = bin[m];
      const float re = spectrum[2 * b], im = spectrum[2 * b + 1];
      const float cs = cosine[m], sn = sine[m];
      synthesis[2 * b] = cs * re - sn * im;
      synthesis[2 * b + 1] = sn * re + cs * im;
      binPhase[b] = rotation[m];
      own[b] = rotation[m];
    }
  }
  if (handing > 0) handBack(frame, handing, binPhase);
}

void AttackKeeper::handBack(const AnalysedFrame& frame, std::size_t count, float* binPhase) {
  // The locking turns a peak on from binPhase at its bin by its measured
  // frequency. A partial that followed its bins was moved by shift samples
  // in all: it turned by its own frequency times shift. Handing on that
  // angle, rather than the bins' centre frequency times shift, keeps a tone
  // that started with the attack continuous where the locking takes it back.
  const float* spectrum = frame.spectrum;
  const float* previous = frame.previousSpectrum;
  float* crossRe = crossRe_.data();
  float* crossIm = crossIm_.data();
  const std::size_t lanes = vectorLanes();
  const std::size_t padded = (count + lanes - 1) / lanes * lanes;
  std::uint32_t* bins = handBins_.data();
  for (std::size_t m = 0; m < count; ++m) {
    const std::size_t b = bins[m];
    const float re = spectrum[2 * b], im = spectrum[2 * b + 1];
    const float pre = previous[2 * b], pim = previous[2 * b + 1];
    crossRe[m] = re * pre + im * pim;
    crossIm[m] = im * pre - re * pim;
  }
  for (std::size_t m = count; m < padded; ++m) {
    bins[m] = 0;
    crossRe[m] = crossIm[m] = 0.0f;
  }
  float* delta = delta_.data();
  float* frequency = frequency_.data();
  fastAtan2(crossIm, crossRe, delta, padded);
  peakFrequencies(bins, delta, frequency, 6.2831855f / static_cast<float>(frameSize_), padded);
  // The angle frequency x shift, wrapped: as a rotation from no frequency
  // and a phase change of -(frequency x shift).
  float* carried = carried_.data();
  for (std::size_t m = 0; m < padded; ++m) {
    delta[m] = -(frequency[m] * (m < count ? shift_[bins[m]] : 0.0f));
    frequency[m] = 0.0f;
    carried[m] = 0.0f;
  }
  peakRotations(frequency, delta, carried, 0.0f, rotation_.data(), padded);
  for (std::size_t m = 0; m < count; ++m) {
    binPhase[bins[m]] = rotation_[m];
    handedBack_[bins[m]] = 1;
  }
}

}  // namespace tarnwick
