#pragma once
// Constant-power pan of the shifted voice: -1 is hard left, +1 hard right,
// gains cos and sin of (p + 1) x pi/4. The gains are cached for the last
// pan value and recomputed only when the smoothed pan moves.

namespace tarnwick {

struct PanGains {
  float left;
  float right;
};

class PanLaw {
 public:
  // Nothing to size; forgets the cached pair, as reset does.
  void prepare() { reset(); }
  // Forgets the cached pair, so the next sample computes it (the gains are
  // a function of the pan alone, so this changes no output).
  void reset() {
    lastPan_ = 2.0f;  // outside -1 ... 1
    panGainLeft_ = 0.0f;
    panGainRight_ = 0.0f;
  }

  // The gains for pan p, limited to -1 ... 1.
  PanGains process(float p) {
    if (p != lastPan_) recompute(p);
    return {panGainLeft_, panGainRight_};
  }

  // True when process(p) returns the cached pair without recomputing.
  bool cachedFor(float p) const { return p == lastPan_; }
  float panGainLeft() const { return panGainLeft_; }
  float panGainRight() const { return panGainRight_; }

 private:
  void recompute(float p);

  float lastPan_ = 2.0f;
  float panGainLeft_ = 0.0f;
  float panGainRight_ = 0.0f;
};

}  // namespace tarnwick
