/*
 * Inverts the warp at a point by seeding an iterative solution with a coarse pattern search. The
 * search moves through fractional control point indices and compares the warped position of each
 * candidate with the target, so it needs forward evaluations only. ApplyInverse passes the
 * undeformed position found this way to ApplyInverseWithInitial.
 */
#include <base/xform/SplineWarpXform.h>

#include <algorithm>
#include <limits>

namespace plix
{

bool
SplineWarpXform::ApplyInverse( const SpaceVectorType& v, SpaceVectorType& u, const double accuracy ) const
{
  return this->ApplyInverseWithInitial( v, u, this->FindClosestControlPoint( v ), accuracy );
}

SplineWarpXform::SpaceVectorType
SplineWarpXform::FindClosestControlPoint( const SpaceVectorType& v ) const
{
  SpaceVectorType index;
  for ( int axis = 0; axis < 3; ++axis )
    index[axis] = 0.5 * m_Dims[axis];

  // The best distance is never reset: every accepted move must beat all distances seen before.
  double best = std::numeric_limits<float>::max();
  // If the smallest dimension is 16, that axis starts at index 8 and the first step is 2; halving
  // down to 0.015625 gives eight step sizes.
  for ( double step = 0.25 * index.MinValue(); step > 0.01; step *= 0.5 )
    {
      bool improved = true;
      while ( improved )
        {
          improved = false;
          SpaceVectorType choice = index;
          for ( int axis = 0; axis < 3; ++axis )
            {
              for ( const double direction : { -1.0, 1.0 } )
                {
                  SpaceVectorType candidate = index;
                  candidate[axis] += direction * step;
                  if ( !( candidate[axis] > 0 && candidate[axis] <= m_Dims[axis] - 2 ) )
                    continue;

                  const double distance
                      = ( this->Apply( this->GetOriginalControlPointPosition( candidate[0], candidate[1], candidate[2] ) ) - v )
                            .RootSumOfSquares();
                  // All six moves start from the same index and the nearest one wins. A NaN
                  // distance fails this test and is never taken.
                  if ( distance < best )
                    {
                      best = distance;
                      choice = candidate;
                      improved = true;
                    }
                }
            }
          index = choice;
        }
    }

  return this->GetOriginalControlPointPosition( index[0], index[1], index[2] );
}

} // namespace plix
