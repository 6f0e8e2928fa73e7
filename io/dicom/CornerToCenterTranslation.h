#pragma once

#include <base/numerics/FixedVector.h>

namespace plix
{

/// From the centre of the first pixel of an image plane to the centre of the plane: half the extent along the
/// row direction d0 and the column direction d1, with pixel size p and dims n. The directions are used as given
/// (unit vectors for a physical translation).
inline FixedVector<3, double>
CornerToCenterTranslation( const FixedVector<3, double>& d0, const FixedVector<3, double>& d1, const FixedVector<3, double>& p,
                           const FixedVector<3, int>& n )
{
  return 0.5 * ( ( ( n[0] - 1 ) * p[0] ) * d0 + ( ( n[1] - 1 ) * p[1] ) * d1 );
}

} // namespace plix
