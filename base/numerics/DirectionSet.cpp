/*
 * Rescales the shared vectors in place, so every other holder of a direction sees the change.
 */
#include <base/numerics/DirectionSet.h>

namespace plix
{

void
DirectionSet::NormalizeMaxNorm( const double value )
{
  // With value 1, ( 3, -4 ) is multiplied by 1 / 4 and becomes ( 0.75, -1 ).
  for ( SmartPointer<Vector<double>>& direction : *this )
    *direction *= value / direction->MaxNorm();
}

void
DirectionSet::NormalizeEuclidNorm( const double value )
{
  for ( SmartPointer<Vector<double>>& direction : *this )
    *direction *= value / direction->EuclidNorm();
}

} // namespace plix
