/*
 * Looks for the first reason why a volume cannot be registered. The Describe methods return it as
 * a phrase, empty for a usable volume, and leave the decision to the caller. The Require methods
 * pass a phrase that is not empty to a helper, which prints it after the image's name and throws
 * ExitException. The full check tests the grid first and reads voxels only when the grid passes.
 */
#include <registration/framework/RegistrationImageCheck.h>

#include <base/image/RegionIndexIterator.h>

#include <system/Console.h>
#include <system/ExitException.h>

#include <cmath>
#include <sstream>

namespace plix
{

namespace
{

const char* const RegistrationImageCheckAxes = "xyz";

[[noreturn]] void
RegistrationImageCheckRefuse( const std::string& image, const std::string& reason )
{
  StdErr << "ERROR: " << image << " cannot be registered: " << reason << "\n";
  throw ExitException( 1 );
}

} // namespace

std::string
RegistrationImageCheck::DescribeUnusableGrid( const UniformVolume& volume )
{
  std::ostringstream reason;
  for ( int axis = 0; axis < 3; ++axis )
    {
      const long long dims = volume.GetDims()[axis];
      if ( dims < 2 )
        {
          reason << "it has " << dims << " grid point" << ( dims == 1 ? "" : "s" ) << " along " << RegistrationImageCheckAxes[axis]
                 << ", and a three-dimensional registration needs at least 2 along every axis";
          return reason.str();
        }
      const double delta = volume.Deltas()[axis];
      // Infinity would pass the comparison with 0, so finiteness is tested as well.
      if ( !std::isfinite( delta ) || !( delta > 0 ) )
        {
          reason << "its voxel size along " << RegistrationImageCheckAxes[axis] << " is " << delta
                 << " mm, and it must be a positive finite number";
          return reason.str();
        }
    }
  return "";
}

std::string
RegistrationImageCheck::DescribeUnusable( const UniformVolume& volume )
{
  const std::string gridReason = DescribeUnusableGrid( volume );
  if ( !gridReason.empty() )
    return gridReason;

  const TypedArray::SmartConstPtr data = volume.GetData();
  // More elements than grid points are accepted but not fewer, since the loop below reads at
  // offsets computed from the grid.
  if ( !data || ( data->GetDataSize() < volume.GetNumberOfPixels() ) )
    return "it has no voxel data";

  // Stops at the second distinct value, which a real image shows within its first rows.
  bool found = false;
  // Has a meaning only once found is set.
  double first = 0;
  for ( RegionIndexIterator<DataGrid::RegionType> it( volume.CropRegion() ); it != it.end(); ++it )
    {
      double value;
      // Elements without a value, NaN and infinities are skipped and never count as a distinct
      // value: NaN, 5, 5 is refused as constant, while NaN, 5, 7 is accepted at the 7. The
      // comparison is exact, so the smallest difference suffices.
      if ( !data->Get( value, volume.GetOffsetFromIndex( it.Index() ) ) || !std::isfinite( value ) )
        continue;
      if ( !found )
        {
          found = true;
          first = value;
        }
      else if ( value != first )
        return "";
    }

  // Reached only after the whole crop region was read without two distinct finite values.
  std::ostringstream reason;
  if ( found )
    reason << "every finite voxel inside its crop region has the value " << first << ", so there is no structure to register";
  else
    reason << "it has no finite voxel values inside its crop region";
  return reason.str();
}

void
RegistrationImageCheck::RequireUsable( const UniformVolume& volume, const std::string& image )
{
  const std::string reason = DescribeUnusable( volume );
  if ( !reason.empty() )
    RegistrationImageCheckRefuse( image, reason );
}

void
RegistrationImageCheck::RequireUsableGrid( const UniformVolume& volume, const std::string& image )
{
  const std::string reason = DescribeUnusableGrid( volume );
  if ( !reason.empty() )
    RegistrationImageCheckRefuse( image, reason );
}

} // namespace plix
