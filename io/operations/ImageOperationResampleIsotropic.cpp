/*
 * Guards the voxel size for the creators and picks the exact or the adjusted resampling when
 * applied.
 */
#include <io/operations/ImageOperationResampleIsotropic.h>

#include <cmath>
#include <sstream>

namespace plix
{

double
ImageOperationResampleIsotropic::CheckedResolution( const double resolution )
{
  if ( !std::isfinite( resolution ) || !( resolution > 0 ) )
    {
      // A stream keeps tiny values readable: -1e-07 is printed as such, where std::to_string would
      // give -0.000000.
      std::ostringstream line;
      line << "ERROR: voxel size for isotropic resampling must be a finite number larger than 0: " << resolution << "\n";
      ExitWithError( line.str() );
    }
  return resolution;
}

UniformVolume::SmartPtr
ImageOperationResampleIsotropic::Apply( UniformVolume::SmartPtr& volume )
{
  return UniformVolume::SmartPtr( m_Exact ? volume->GetResampledExact( m_Resolution ) : volume->GetResampled( m_Resolution, true ) );
}

} // namespace plix
