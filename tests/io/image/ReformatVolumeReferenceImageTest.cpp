/*
 * Sends a coarse brain image through a newly built spline warp with no deformation applied and
 * expects the image back. The brain is the reference volume, and its size also sets the extent of
 * the warp. GetTransformedReference then builds a new volume, whose grid, data type, offset and
 * inner voxels are compared with the brain.
 */
#include <base/filter/ReformatVolume.h>

#include <base/xform/SplineWarpXform.h>

#include <io/image/VolumeIO.h>

#include <tests/io/image/NibabelOracle.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{

using plix::ReformatVolume;
using plix::SplineWarpXform;
using plix::UniformVolume;

/// The brain-extracted ch2 template of mricron-data averaged down to an eighth of its resolution (8 mm voxels):
/// a real brain, small enough for the per-voxel warp inversions in the sanitizer build.
UniformVolume::SmartPtr
ReadBrain()
{
  const UniformVolume::SmartPtr full = plix::VolumeIO::ReadOriented( plix::Testing::MricronTemplates + "ch2bet.nii.gz" );
  return UniformVolume::SmartPtr( full->GetDownsampledAndAveraged( 8 ) );
}

} // namespace

TEST( ReformatVolumeReferenceImageTest, IdentityWarpWithNearestNeighbourReproducesTheBrain )
{
  const UniformVolume::SmartPtr brain = ReadBrain();
  ReformatVolume reformat;
  reformat.SetInterpolation( plix::Interpolators::NEAREST_NEIGHBOR );
  reformat.SetReferenceVolume( brain );
  reformat.SetWarpXform( SplineWarpXform::SmartPtr( new SplineWarpXform( brain->m_Size, 30.0 ) ) );

  // Starts at -1 so that zeros found later must come from the call.
  double volumeOffset[3] = { -1, -1, -1 };
  const std::unique_ptr<UniformVolume> result( reformat.GetTransformedReference( nullptr, nullptr, volumeOffset ) );
  ASSERT_TRUE( result );
  EXPECT_EQ( brain->GetDims(), result->GetDims() );
  EXPECT_EQ( brain->GetData()->GetType(), result->GetData()->GetType() );
  for ( int axis = 0; axis < 3; ++axis )
    EXPECT_NEAR( 0, volumeOffset[axis], 1e-9 );

  const UniformVolume::IndexType& dims = brain->GetDims();
  size_t compared = 0, brainVoxels = 0;
  for ( size_t n = 0; n < brain->GetNumberOfPixels(); ++n )
    {
      const UniformVolume::IndexType p = brain->GetIndexFromOffset( n );
      const bool border = ( p[0] == 0 ) || ( p[1] == 0 ) || ( p[2] == 0 ) || ( p[0] + 1 == dims[0] ) || ( p[1] + 1 == dims[1] )
                          || ( p[2] + 1 == dims[2] );
      // The outermost layer is left out of the comparison: along an axis of 10 voxels, indices 0
      // and 9 are skipped and 1 to 8 compared.
      if ( border )
        continue;
      ASSERT_EQ( brain->GetData()->ValueAt( n ), result->GetData()->ValueAt( n, -1 ) ) << n;
      ++compared;
      brainVoxels += ( brain->GetData()->ValueAt( n ) > 0 );
    }
  // Keeps the test from passing on background alone: of 1000 compared voxels, at least 201 must be
  // above 0.
  EXPECT_GT( brainVoxels, compared / 5 );
}
