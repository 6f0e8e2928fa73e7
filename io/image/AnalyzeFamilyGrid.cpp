/*
 * Validates the dim and pixdim arrays of a header and builds an empty volume from them. MakeVolume
 * tests nothing itself, so callers run Check on the same arrays first.
 */
#include <io/image/AnalyzeFamilyGrid.h>

#include <system/Console.h>

#include <cmath>

namespace plix
{

bool
AnalyzeFamilyGrid::Check( const short dims[8], const float pixdim[8], const std::string& path )
{
  if ( dims[0] < 3 )
    {
      StdErr << "ERROR: image dimension " << dims[0] << " is smaller than 3 in file " << path << "\n";
      return false;
    }
  // Entry 0 holds the number of dimensions, so the grid axes are entries 1 to 3 in both arrays.
  for ( int axis = 1; axis <= 3; ++axis )
    {
      if ( dims[axis] < 1 )
        {
          StdErr << "ERROR: grid dimension " << axis << " is " << dims[axis] << " in file " << path << ", but must be at least 1\n";
          return false;
        }
      // This has to be tested on its own: NaN and infinity both differ from 0 and would pass the
      // zero test below.
      if ( !std::isfinite( pixdim[axis] ) )
        {
          StdErr << "ERROR: pixel size " << axis << " is " << pixdim[axis] << " in file " << path << ", but must be finite\n";
          return false;
        }
      // Samples that all lie in one place have no geometry; a single slice keeps its pixel size, whatever it is.
      if ( pixdim[axis] == 0 && dims[axis] > 1 )
        {
          StdErr << "ERROR: pixel size " << axis << " is 0 in file " << path << ", but must not be 0 along an axis of " << dims[axis]
                 << " samples\n";
          return false;
        }
    }

  // A header with dims {4, 64, 64, 30, 10} is accepted with this warning; with a 1 in place of the
  // 10 nothing is lost and nothing is printed.
  if ( dims[0] > 3 && dims[4] > 1 )
    StdErr << "WARNING: dimension " << dims[0] << " is greater than 3 in file " << path << "\n";
  return true;
}

UniformVolume::SmartPtr
AnalyzeFamilyGrid::MakeVolume( const short dims[8], const float pixdim[8] )
{
  UniformVolume::IndexType gridDims;
  for ( int axis = 0; axis < 3; ++axis )
    gridDims[axis] = dims[1 + axis];
  return UniformVolume::SmartPtr( new UniformVolume( gridDims, std::fabs( pixdim[1] ), std::fabs( pixdim[2] ), std::fabs( pixdim[3] ) ) );
}

} // namespace plix
