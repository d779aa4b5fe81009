/*
 * Turns a shelf's gain and the sample rate into the coefficients of one second-order section. Both
 * designs share the intermediate terms and the final division by a0; a gain under the bypass
 * threshold skips both.
 */
#include "player/biquad.hpp"

#include <algorithm>
#include <cmath>

namespace orvalin {
namespace {

constexpr float kTwoPi = 6.2831855f;
// At a rate of 16000 Hz the 9000 Hz corner would be 0.5625 of the rate and is held at 0.45; at
// 44100 Hz it is 0.204 and stays.
constexpr float kMaxRelativeFrequency = 0.45f;  // keeps w0 below Nyquist at low rates

struct ShelfTerms {
  float a, k, q;
};

// `slope_term` is 1/S − 1, kept as the single-precision value.
ShelfTerms shelf_terms(float gain_db, float f0, float slope_term, float rate) {
  const float w0 = kTwoPi * std::min(f0 / rate, kMaxRelativeFrequency);
  // The shelf's plateau is a squared, hence 40 and not 20: 6 dB gives a = 1.413 and a plateau of
  // 1.995.
  const float a = std::pow(10.0f, gain_db / 40.0f);
  const float alpha = std::sin(w0) / 2.0f * std::sqrt((a + 1.0f / a) * slope_term + 2.0f);
  return {a, std::cos(w0), 2.0f * std::sqrt(a) * alpha};
}

BiquadCoefficients normalised(float b0, float b1, float b2, float a0, float a1, float a2) {
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

}  // namespace

BiquadCoefficients low_shelf(float gain_db, float rate) {
  // Negative gains end here too, so the shelf only ever boosts.
  if (gain_db < kShelfBypassBelowDb) return BiquadCoefficients::bypass();
  const auto [a, k, q] = shelf_terms(gain_db, 90.0f, 0.42857146f, rate);
  return normalised(a * ((a + 1) - (a - 1) * k + q), 2 * a * ((a - 1) - (a + 1) * k), a * ((a + 1) - (a - 1) * k - q),
                    (a + 1) + (a - 1) * k + q, -2 * ((a - 1) + (a + 1) * k), (a + 1) + (a - 1) * k - q);
}

BiquadCoefficients high_shelf(float gain_db, float rate) {
  if (gain_db < kShelfBypassBelowDb) return BiquadCoefficients::bypass();
  const auto [a, k, q] = shelf_terms(gain_db, 9000.0f, 0.25f, rate);
  return normalised(a * ((a + 1) + (a - 1) * k + q), -2 * a * ((a - 1) + (a + 1) * k), a * ((a + 1) + (a - 1) * k - q),
                    (a + 1) - (a - 1) * k + q, 2 * ((a - 1) - (a + 1) * k), (a + 1) - (a - 1) * k - q);
}

}  // namespace orvalin
