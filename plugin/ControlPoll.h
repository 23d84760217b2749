#pragma once
// The control ports as the instance reads them: one pointer per table row,
// and per row the last clamped value passed on and whether one has been
// since the last activate. A poll clamps each connected, non-NaN value to
// its row's range, the one place a control is clamped, and hands it on only
// when it changed.

#include <array>
#include <cmath>
#include <cstddef>

#include "plugin/ParameterTable.h"

namespace tarnwick {

class ControlPoll {
 public:
  void connect(std::size_t row, const float* location) { controls_[row] = location; }
  // The next poll hands on every connected value, changed or not.
  void forget() { controlSeen_.fill(false); }

  // audio class: one read and compare per row when nothing changed. Calls
  // apply(row, value) for each row whose clamped value changed.
  template <typename Apply>
  void poll(const ParameterTable& table, Apply&& apply) {
    for (std::size_t row = 0; row < kParameterCount; ++row) {
      if (controls_[row] == nullptr) continue;
      const float x = *controls_[row];
      if (std::isnan(x)) continue;  // keep the value in force
      const ParameterSpec& spec = table[row];
      const float c = x < spec.minimum ? spec.minimum : (x > spec.maximum ? spec.maximum : x);
      if (controlSeen_[row] && lastControlValue_[row] == c) continue;
      controlSeen_[row] = true;
      lastControlValue_[row] = c;
      apply(row, c);
    }
  }

 private:
  std::array<const float*, kParameterCount> controls_{};
  std::array<float, kParameterCount> lastControlValue_{};
  std::array<bool, kParameterCount> controlSeen_{};
};

}  // namespace tarnwick
