/*
 * Measures how far a warp followed by its supposed inverse lands from the starting point, averaged
 * over voxel locations, and how this average changes with one parameter. Each evaluation runs
 * through the whole region, and the derivative needs three.
 */
#include <base/xform/WarpXform.h>

#include <base/image/UniformVolume.h>

namespace plix
{

double
WarpXform::GetInverseConsistencyError( const WarpXform* inverse, const UniformVolume* volume, const VolumeRegionType* voi ) const
{
  const VolumeRegionType region = voi ? *voi : volume->GetWholeImageRegion();

  double sum = 0;
  size_t count = 0;
  for ( long long z = region.From()[2]; z < region.To()[2]; ++z )
    for ( long long y = region.From()[1]; y < region.To()[1]; ++y )
      for ( long long x = region.From()[0]; x < region.To()[0]; ++x )
        {
          const SpaceVectorType v = volume->GetGridLocation( x, y, z );
          const SpaceVectorType w = this->Apply( v );
          // The inverse is evaluated only inside its own domain; locations mapped elsewhere enter
          // neither sum nor count.
          if ( inverse->InDomain( w ) )
            {
              sum += ( v - inverse->Apply( w ) ).RootSumOfSquares();
              ++count;
            }
        }
  return count ? sum / count : 0.0;
}

void
WarpXform::GetDerivativeInverseConsistencyError( double& lower, double& upper, const WarpXform* inverse, const UniformVolume* volume,
                                                 const VolumeRegionType* voi, const unsigned int idx, const double step )
{
  // The count is taken anew each time, so the average may cover different locations after a step.
  this->GetParameterChanges( lower, upper, idx, step, [&] { return this->GetInverseConsistencyError( inverse, volume, voi ); } );
}

} // namespace plix
