#pragma once
// Second-order filter sections in transposed direct form II, and the shelving designs.
namespace orvalin {

// Already divided by a0.
struct BiquadCoefficients {
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;

  static constexpr BiquadCoefficients bypass() { return {}; }
  bool operator==(const BiquadCoefficients&) const = default;
};

struct Biquad {
  BiquadCoefficients c;
  float z1 = 0.0f, z2 = 0.0f;

  float step(float x) noexcept {
    const float y = c.b0 * x + z1;
    z1 = c.b1 * x - c.a1 * y + z2;
    z2 = c.b2 * x - c.a2 * y;
    return y;
  }
};

// Gains below 0.01 dB give the bypass.
inline constexpr float kShelfBypassBelowDb = 0.01f;

// The bass shelf: 90 Hz, slope 0.7.
BiquadCoefficients low_shelf(float gain_db, float rate);
// The clarity shelf: 9 kHz, slope 0.8.
BiquadCoefficients high_shelf(float gain_db, float rate);

}  // namespace orvalin
