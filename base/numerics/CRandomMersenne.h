#pragma once

#include <cstdint>

namespace plix
{

/// 32-bit Mersenne-twister generator (MT19937). Construction discards the first 37 outputs of the standard
/// sequence, so sample selections drawn from a seed are reproducible across platforms.
class CRandomMersenne
{
public:
  explicit CRandomMersenne( const int seed );

  /// Next output times 2^-32: a double in [0, 1).
  double Random() { return NextOutput() * ( 1.0 / 4294967296.0 ); }

  /// Next tempered 32-bit output of the standard sequence.
  uint32_t NextOutput();

private:
  static constexpr int StateSize = 624;
  static constexpr int ShiftSize = 397;

  /// Regenerates all state words at once.
  void Twist();

  uint32_t m_State[StateSize];
  int m_Index;
};

} // namespace plix
