#pragma once

#include <base/filter/ReformatVolume.h>
#include <base/image/UniformVolume.h>
#include <base/xform/SplineWarpXform.h>

#include <io/image/VolumeIO.h>

#include <registration/voxel/ElasticRegistration.h>

#include <cmath>
#include <cstddef>

namespace plix
{
namespace Testing
{

/// A real brain with a known smooth deformation: the skull-stripped template of the mricron-data package averaged
/// down by a whole factor, and as reference that brain pulled through a warp on a 40 mm grid whose control points
/// move along waves of 2.3 mm per axis (160 mm long), so that no point moves further than 4 mm. Registering the
/// reference to the brain must find the warp. Used by the test (8 mm) and the benchmark (3 mm).
class ElasticRealBrainDeformation
{
public:
  explicit ElasticRealBrainDeformation( const long long downsample )
  {
    const UniformVolume::SmartPtr full = VolumeIO::ReadOriented( "/usr/share/mricron/templates/ch2bet.nii.gz" );
    m_Brain = UniformVolume::SmartPtr( full->GetDownsampledAndAveraged( downsample ) );

    m_Truth = SplineWarpXform::SmartPtr( new SplineWarpXform( m_Brain->m_Size, 40 ) );
    const double amplitude = 2.3, wave = 2 * M_PI / 160;
    for ( size_t point = 0; point < m_Truth->GetNumberOfControlPoints(); ++point )
      {
        const SplineWarpXform::SpaceVectorType at = m_Truth->GetOriginalControlPointPositionByOffset( point );
        const double shift[3] = { amplitude * std::sin( wave * at[1] + 0.5 ), amplitude * std::cos( wave * at[2] ),
                                  amplitude * std::sin( wave * at[0] + 1.0 ) };
        for ( int axis = 0; axis < 3; ++axis )
          m_Truth->SetParameter( 3 * point + axis, at[axis] + shift[axis] );
      }

    ReformatVolume reformat;
    reformat.SetInterpolation( Interpolators::LINEAR );
    reformat.SetReferenceVolume( m_Brain );
    reformat.SetFloatingVolume( m_Brain );
    reformat.SetWarpXform( m_Truth );
    m_Deformed = reformat.PlainReformat();
  }

  /// The settings the test and the benchmark share: the deformed brain as reference, the brain as floating image,
  /// a 20 mm control-point grid, no callback.
  void Configure( ElasticRegistration& registration ) const
  {
    registration.SetVolume_1( m_Deformed );
    registration.SetVolume_2( m_Brain );
    registration.SetCallback( RegistrationCallback::SmartPtr() );
    registration.SetAlgorithm( 3 );
    registration.SetGridSpacing( 20 );
    registration.SetAccuracy( 0.5 );
  }

  /// How far a registration result lies from the known warp over the reference's brain voxels (those above 0).
  struct Error
  {
    /// Mean distance between where the identity and where the known warp map a brain voxel, in mm.
    double m_Before = 0;
    /// Mean distance between where the result and where the known warp map a brain voxel, in mm.
    double m_After = 0;
    /// Brain voxels where the result's Jacobian determinant is not positive.
    size_t m_Folded = 0;
    size_t m_BrainVoxels = 0;
  };

  Error Measure( const SplineWarpXform& result ) const
  {
    Error error;
    for ( size_t offset = 0; offset < m_Deformed->GetNumberOfPixels(); ++offset )
      {
        double value;
        if ( !m_Deformed->GetDataAt( value, offset ) || !( value > 0 ) )
          continue;
        const UniformVolume::CoordinateVectorType x = m_Deformed->GetGridLocation( offset );
        const UniformVolume::CoordinateVectorType expected = m_Truth->Apply( x );
        error.m_Before += ( x - expected ).RootSumOfSquares();
        error.m_After += ( result.Apply( x ) - expected ).RootSumOfSquares();
        error.m_Folded += ( result.GetJacobianDeterminant( x ) <= 0 ) ? 1 : 0;
        ++error.m_BrainVoxels;
      }
    if ( error.m_BrainVoxels )
      {
        error.m_Before /= error.m_BrainVoxels;
        error.m_After /= error.m_BrainVoxels;
      }
    return error;
  }

  UniformVolume::SmartPtr m_Brain;
  UniformVolume::SmartPtr m_Deformed;
  SplineWarpXform::SmartPtr m_Truth;
};

} // namespace Testing
} // namespace plix
