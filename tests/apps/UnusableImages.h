#pragma once

#include <io/image/VolumeIO.h>

#include <base/image/UniformVolume.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/TemporaryDirectory.h>

#include <limits>
#include <string>
#include <vector>

namespace plix
{
namespace Testing
{

/// An image file that no registration can use, and what its refusal says about it.
struct UnusableImage
{
  std::string m_Path;
  std::string m_Reason;
  /// The image reader's own refusal, for images that it does not hand to a registration at all.
  std::string m_ReaderRefusal;

  /// The error line that refuses this image in the given role ("reference image", "target image", ...).
  std::string ExpectedError( const std::string& role ) const
  {
    return m_ReaderRefusal.empty() ? "ERROR: " + role + " " + m_Path + " cannot be registered: " + m_Reason : m_ReaderRefusal;
  }
};

/// Images on the grid of a usable one, written into the directory as "<prefix>-<kind>.nii", which a registration
/// must refuse: all voxels 0, all voxels NaN, the usable data with a voxel size of 0 along z, and the first slice
/// of the usable data alone.
inline std::vector<UnusableImage>
WriteUnusableImages( const TemporaryDirectory& directory, const std::string& prefix, const UniformVolume& usable )
{
  const DataGrid::IndexType dims = usable.GetDims();
  const UniformVolume::CoordinateVectorType& deltas = usable.Deltas();

  std::vector<UnusableImage> images;
  const auto write = [&]( const std::string& kind, UniformVolume* volume, const std::string& reason ) {
    volume->SetMetaInfo( "SPACE", "RAS" );
    volume->SetMetaInfo( "IMAGE_ORIENTATION", "RAS" );
    images.push_back( { directory / ( prefix + "-" + kind + ".nii" ), reason, "" } );
    VolumeIO::Write( *UniformVolume::SmartPtr( volume ), images.back().m_Path );
  };

  write( "constant",
         new UniformVolume( dims, deltas[0], deltas[1], deltas[2],
                            MakeData( dims, TYPE_FLOAT, []( long long, long long, long long ) { return 0.0; } ) ),
         "every finite voxel inside its crop region has the value 0" );
  write( "nan",
         new UniformVolume(
             dims, deltas[0], deltas[1], deltas[2],
             MakeData( dims, TYPE_FLOAT, []( long long, long long, long long ) { return std::numeric_limits<double>::quiet_NaN(); } ) ),
         "it has no finite voxel values inside its crop region" );
  write( "zero-spacing", new UniformVolume( dims, deltas[0], deltas[1], 0.0, usable.GetData()->Clone() ),
         "its voxel size along z is 0 mm" );
  images.back().m_ReaderRefusal = "ERROR: pixel size 3 is 0 in file " + images.back().m_Path;

  const DataGrid::IndexType slice = Dims( dims[0], dims[1], 1 );
  write( "single-slice",
         new UniformVolume(
             slice, deltas[0], deltas[1], deltas[2],
             MakeData( slice, TYPE_FLOAT, [&]( long long i, long long j, long long ) { return usable.GetDataAt( i, j, 0 ); } ) ),
         "it has 1 grid point along z" );
  return images;
}

} // namespace Testing
} // namespace plix
