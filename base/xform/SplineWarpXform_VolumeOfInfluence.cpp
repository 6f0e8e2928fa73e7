/*
 * Computes the box of space that one parameter's control point can influence, cut to a given
 * region. The parameter index divided by 3 gives the control point, so its x, y and z parameters
 * share one box. The shorter overload passes the warp's own fast mode to the longer one.
 */
#include <base/xform/SplineWarpXform.h>

#include <algorithm>

namespace plix
{

Region<3, double>
SplineWarpXform::GetVolumeOfInfluence( const size_t idx, const Region<3, double>& region ) const
{
  return this->GetVolumeOfInfluence( idx, region, m_FastMode );
}

Region<3, double>
SplineWarpXform::GetVolumeOfInfluence( const size_t idx, const Region<3, double>& region, const bool fastMode ) const
{
  // Control point i spans (i - 3) .. (i + 1) spacings of the domain; the fast box is its central half.
  const ControlPointIndexType c = this->GetControlPointIndex( idx / 3 );
  const SpaceVectorType origin = this->GetDomainOrigin();
  SpaceVectorType from, to;
  for ( int axis = 0; axis < 3; ++axis )
    {
      const double s = m_Spacing[axis];
      if ( fastMode )
        {
          from[axis] = origin[axis] + s * std::max( 0, c[axis] - 2 );
          to[axis] = origin[axis] + s * std::min( m_Dims[axis] - 3, c[axis] );
        }
      else
        {
          from[axis] = origin[axis] + s * std::max( 0, c[axis] - 3 );
          to[axis] = origin[axis] + s * std::min( m_Dims[axis] - 2, c[axis] + 1 );
        }
      // A box wholly outside the region collapses to zero thickness on the nearer face instead of
      // turning inside out: 120 to 160 against a region 0 to 100 gives 100 to 100.
      from[axis] = std::min( region.To()[axis], std::max( from[axis], region.From()[axis] ) );
      to[axis] = std::max( region.From()[axis], std::min( to[axis], region.To()[axis] ) );
    }
  return Region<3, double>( from, to );
}

} // namespace plix
