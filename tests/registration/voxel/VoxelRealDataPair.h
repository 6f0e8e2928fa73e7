#pragma once

#include <base/filter/ReformatVolume.h>
#include <base/image/UniformVolume.h>
#include <base/xform/AffineXform.h>

#include <io/image/VolumeIO.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace plix
{
namespace Testing
{

/// A real brain (the skull-stripped template of the mricron-data package) and a copy on a grid of (by default)
/// twice its spacing whose content is rotated by 5 degrees and shifted by (3, -2, 1) mm: the registration from the brain to
/// the copy must recover the inverse of that motion. Used by the tests (downsampled) and the benchmark.
class VoxelRealDataPair
{
public:
  /// The brain averaged down by the factor (1: as read), and its moved copy on a grid of floatingSpacingFactor
  /// times the brain's largest spacing.
  explicit VoxelRealDataPair( const long long downsample = 1, const double floatingSpacingFactor = 2 )
  {
    UniformVolume::SmartPtr brain = VolumeIO::ReadOriented( "/usr/share/mricron/templates/ch2bet.nii.gz" );
    if ( downsample > 1 )
      brain = UniformVolume::SmartPtr( brain->GetDownsampledAndAveraged( downsample ) );
    m_Reference = brain;

    Vector<double> motion( 15, 0.0 );
    motion[0] = 3;
    motion[1] = -2;
    motion[2] = 1;
    motion[3] = 5;
    motion[6] = motion[7] = motion[8] = 1;
    const UniformVolume::CoordinateVectorType center = brain->GetCenterCropRegion();
    for ( int i = 0; i < 3; ++i )
      motion[12 + i] = center[i];
    m_Motion = AffineXform::SmartPtr( new AffineXform );
    m_Motion->SetParamVector( motion );

    ReformatVolume reformat;
    reformat.SetInterpolation( Interpolators::LINEAR );
    reformat.SetReferenceVolume( UniformVolume::SmartPtr( brain->GetResampled( floatingSpacingFactor * brain->GetMaxDelta() ) ) );
    reformat.SetFloatingVolume( brain );
    reformat.SetAffineXform( m_Motion );
    m_Floating = reformat.PlainReformat();

    // Bounding box of the brain voxels in grid-frame coordinates.
    const DataGrid::IndexType& dims = brain->GetDims();
    long long lower[3] = { dims[0], dims[1], dims[2] }, upper[3] = { -1, -1, -1 };
    size_t offset = 0;
    for ( long long k = 0; k < dims[2]; ++k )
      for ( long long j = 0; j < dims[1]; ++j )
        for ( long long i = 0; i < dims[0]; ++i, ++offset )
          {
            double value;
            if ( brain->GetDataAt( value, offset ) && value > 0 )
              {
                const long long index[3] = { i, j, k };
                for ( int d = 0; d < 3; ++d )
                  {
                    lower[d] = std::min( lower[d], index[d] );
                    upper[d] = std::max( upper[d], index[d] );
                  }
              }
          }
    for ( int corner = 0; corner < 8; ++corner )
      m_Corners[corner] = brain->GetGridLocation( ( corner & 1 ) ? upper[0] : lower[0], ( corner & 2 ) ? upper[1] : lower[1],
                                                  ( corner & 4 ) ? upper[2] : lower[2] );
  }

  /// The largest distance, over the corners of the brain's bounding box, between where a registration result
  /// maps the corner and where the inverse motion maps it.
  double MaxCornerError( const AffineXform& result ) const
  {
    const AffineXform::SmartPtr inverse( m_Motion->MakeInverse() );
    double error = 0;
    for ( const UniformVolume::CoordinateVectorType& corner : m_Corners )
      error = std::max( error, ( result.Apply( corner ) - inverse->Apply( corner ) ).RootSumOfSquares() );
    return error;
  }

  UniformVolume::SmartPtr m_Reference;
  UniformVolume::SmartPtr m_Floating;
  AffineXform::SmartPtr m_Motion;
  UniformVolume::CoordinateVectorType m_Corners[8];
};

} // namespace Testing
} // namespace plix
