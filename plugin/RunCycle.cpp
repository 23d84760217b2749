// The host's per-block call: flush-to-zero, control poll, the silence gate
// around the mixer.

#include <algorithm>

#include "plugin/FlushToZero.h"
#include "plugin/PitchDelayPlugin.h"

namespace tarnwick {

// audio class: no allocation, locks or system calls.
void PitchDelayPlugin::run(std::uint32_t sampleCount) {
  if (audioIn == nullptr || audioOutLeft == nullptr || audioOutRight == nullptr) return;
  const ScopedFlushToZero flushToZero;

  pollControls();

  // The tail follows the delay setting at once, even in an empty block.
  const float delayTarget = delayLine.computeDelayTarget(activeSlot);
  silenceGate.setTail((delayTarget + kTailExtraSamples) / sampleRate + 0.1f);

  const std::size_t n = sampleCount;
  if (n == 0) return;

  std::size_t start = 0;
  if (silenceGate.sleeping) {
    const std::size_t k = SilenceGate::leadingQuiet(audioIn, n);
    // Asleep: quiet input passes through on the left, the right is silent.
    if (audioOutLeft != audioIn) std::copy(audioIn, audioIn + k, audioOutLeft);
    std::fill(audioOutRight, audioOutRight + k, 0.0f);
    silenceGate.skip(k);
    if (k == n) return;
    silenceGate.wake();
    start = k;
  }

  const std::size_t m = n - start;
  const float* in = audioIn + start;
  float* left = audioOutLeft + start;
  float* right = audioOutRight + start;

  // The delay line catches up with the time it slept through, as if it had
  // taken in the quiet engine output all along.
  if (const std::uint64_t skipped = silenceGate.takeSkipped()) delayLine.clearSkipped(skipped);

  // Measured first: the input may share its buffer with an output.
  const std::size_t quietIn = SilenceGate::trailingQuiet(in, m);
  const float* const inputs[1] = {in};
  float* const outputs[2] = {left, right};
  process(inputs, outputs, m);

  std::size_t quietOut = SilenceGate::trailingQuiet(left, m);
  if (quietOut > 0) quietOut = SilenceGate::trailingQuiet(right + (m - quietOut), quietOut);
  silenceGate.update(quietIn, quietOut, m);
}

}  // namespace tarnwick
