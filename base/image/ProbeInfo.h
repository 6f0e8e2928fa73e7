#pragma once

#include <base/numerics/FixedVector.h>

namespace plix
{

/// The result of probing one grid cell: its corner values and the location's position inside it.
///
/// Corner c has the offset +1 along x when bit 0 of c is set, along y for bit 1 and along z for bit 2. Each
/// parallel task uses its own probe.
class ProbeInfo
{
public:
  /// Data values at the eight corners.
  double m_Values[8];

  /// 1 / (upper - lower) of the cell along x, y, z.
  double m_Deltas[3];

  /// Elements 0 to 2: 1 - r along x, y, z; elements 3 to 5: r, the fractional position inside the cell.
  double m_Offsets[6];

  /// The probed location, relative to the volume's offset.
  FixedVector<3, double> m_Location;

  /// Trilinear weight of a corner; 0 for a corner number outside 0 to 7.
  double GetWeight( const int corner ) const
  {
    if ( ( corner < 0 ) || ( corner > 7 ) )
      return 0;
    return m_Offsets[( corner & 4 ) ? 5 : 2] * m_Offsets[( corner & 2 ) ? 4 : 1] * m_Offsets[( corner & 1 ) ? 3 : 0];
  }

  /// The interpolated value: the weighted sum of the corner values.
  double GetValueTrilinear() const
  {
    double value = 0;
    for ( int corner = 0; corner < 8; ++corner )
      value += this->GetWeight( corner ) * m_Values[corner];
    return value;
  }
};

} // namespace plix
