#include <recon/VolumeInjectionReconstruction.h>

#include <base/xform/AffineXform.h>

#include <system/Exception.h>

#include <tests/common/CentralDifference.h>
#include <tests/recon/ReconTestHelpers.h>
#include <tests/registration/voxel/VoxelTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using plix::AffineXform;
using plix::OneBasedArray;
using plix::UniformVolume;
using plix::VolumeInjectionReconstruction;
using plix::Xform;
using plix::Testing::Dims;
using plix::Testing::InjectionTestValue;
using plix::Testing::InjectionTestVolume;

namespace
{

/// Opens the protected state that the injections fill, for checking.
class InjectionTestReconstruction : public VolumeInjectionReconstruction
{
public:
  using VolumeInjectionReconstruction::VolumeInjectionReconstruction;

  const OneBasedArray<double>& LowerBounds() const { return m_PixelLowerBounds; }
  const OneBasedArray<double>& UpperBounds() const { return m_PixelUpperBounds; }
  const plix::Types::Range<double>& OriginalRange() const { return m_OriginalImageRange; }
  const std::vector<double>& Kernel() const { return m_HistogramKernel; }
  const plix::Histogram<double>& OriginalHistogram() const { return *m_OriginalImageHistogram; }
  const std::vector<double>& Laplacians() const { return m_CorrectedImageLaplacians; }
  const std::vector<Xform::SmartPtr>& Transformations() const { return m_TransformationsToPassImages; }
};

/// The corrected image's value at a pixel, NaN where it holds padding.
double
InjectionTestResult( const UniformVolume& volume, const long long i, const long long j, const long long k )
{
  double value;
  return volume.GetDataAt( value, i, j, k ) ? value : std::numeric_limits<double>::quiet_NaN();
}

} // namespace

TEST( VolumeInjectionReconstructionTest, GuessesTheAxisWhoseDimensionOrPixelSizeDiffers )
{
  struct Case
  {
    long long m_Dims[3];
    double m_Delta[3];
    int m_Expected;
  };
  const Case cases[] = {
    { { 256, 256, 30 }, { 1, 1, 1 }, 2 }, { { 256, 30, 256 }, { 1, 1, 1 }, 1 }, { { 30, 256, 256 }, { 1, 1, 1 }, 0 },
    { { 64, 64, 64 }, { 1, 1, 3 }, 2 },   { { 64, 64, 64 }, { 1, 3, 1 }, 1 },   { { 64, 64, 64 }, { 3, 1, 1 }, 0 },
    { { 64, 64, 64 }, { 1, 1, 1 }, 1 },   { { 10, 20, 30 }, { 1, 2, 3 }, 1 },
  };
  for ( const Case& c : cases )
    {
      const UniformVolume grid( Dims( c.m_Dims[0], c.m_Dims[1], c.m_Dims[2] ), c.m_Delta[0], c.m_Delta[1], c.m_Delta[2] );
      EXPECT_EQ( c.m_Expected, VolumeInjectionReconstruction::GuessInterleaveAxis( &grid, 1 ) )
          << c.m_Dims[0] << "x" << c.m_Dims[1] << "x" << c.m_Dims[2] << " " << c.m_Delta[2];
    }
}

TEST( VolumeInjectionReconstructionTest, InterleavedPassesReproduceTheOriginalWithRadiusZero )
{
  const UniformVolume::SmartPtr original = InjectionTestVolume( Dims( 5, 6, 9 ), InjectionTestValue );
  for ( const bool isotropic : { false, true } )
    {
      InjectionTestReconstruction recon( original, 4, 2 );
      if ( isotropic )
        recon.VolumeInjectionIsotropic( 1.0, 0.0 );
      else
        recon.VolumeInjectionAnisotropic( 1.0, 0.0 );

      const UniformVolume& result = *recon.GetCorrectedImage();
      ASSERT_EQ( plix::TYPE_FLOAT, result.GetData()->GetType() );
      size_t offset = 0;
      for ( long long k = 0; k < 9; ++k )
        for ( long long j = 0; j < 6; ++j )
          for ( long long i = 0; i < 5; ++i, ++offset )
            {
              // A pass pixel on the last grid plane of an axis lies in the last cell, so isotropic injection
              // keeps it too.
              const double expected = InjectionTestValue( i, j, k );
              EXPECT_EQ( expected, InjectionTestResult( result, i, j, k ) ) << isotropic << " " << i << "," << j << "," << k;
              EXPECT_EQ( expected, recon.LowerBounds()( offset + 1 ) );
              EXPECT_EQ( expected, recon.UpperBounds()( offset + 1 ) );
            }
    }
}

TEST( VolumeInjectionReconstructionTest, SymmetricKernelKeepsALinearRampInside )
{
  // Every pass pixel lies on a grid point, so each inner grid pixel sees its six neighbours at distance 1 and
  // itself; a symmetric weighting of a linear function returns the centre value.
  const auto ramp = []( long long i, long long j, long long k ) { return 3.0 * i - 2.0 * j + 5.0 * k + 7; };
  const UniformVolume::SmartPtr original = InjectionTestVolume( Dims( 6, 6, 12 ), ramp );
  for ( const bool isotropic : { false, true } )
    {
      InjectionTestReconstruction recon( original, 3, 2 );
      if ( isotropic )
        recon.VolumeInjectionIsotropic( 0.8, 1.0 );
      else
        recon.VolumeInjectionAnisotropic( 0.8, 1.0 );

      const UniformVolume& result = *recon.GetCorrectedImage();
      // Inner: all six neighbours inside the grid.
      size_t inner = 0;
      for ( long long k = 1; k < 10; ++k )
        for ( long long j = 1; j < 4; ++j )
          for ( long long i = 1; i < 4; ++i, ++inner )
            {
              EXPECT_NEAR( ramp( i, j, k ), InjectionTestResult( result, i, j, k ), 1e-4 ) << isotropic << " " << i << "," << j << "," << k;
              const size_t index = result.GetOffsetFromIndex( i, j, k ) + 1;
              // The bounds span the neighbours along z, the steepest axis.
              EXPECT_EQ( ramp( i, j, k - 1 ), recon.LowerBounds()( index ) );
              EXPECT_EQ( ramp( i, j, k + 1 ), recon.UpperBounds()( index ) );
            }
      ASSERT_EQ( 81u, inner );

      // At the lower face of x the neighbour below is missing, so the mean leans upward.
      EXPECT_GT( InjectionTestResult( result, 0, 2, 5 ), ramp( 0, 2, 5 ) );
    }
}

TEST( VolumeInjectionReconstructionTest, PassTransformationMapsTheGridIntoThePassImage )
{
  // The pass image is the original from (2, 1, 3) on, stored at offset 0; its transformation from grid to pass
  // coordinates is the translation by -(2, 1, 3).
  const long long shift[3] = { 2, 1, 3 };
  const UniformVolume::SmartPtr grid = InjectionTestVolume( Dims( 7, 5, 8 ), InjectionTestValue );
  std::vector<UniformVolume::SmartPtr> passes
      = { InjectionTestVolume( Dims( 7 - shift[0], 5 - shift[1], 8 - shift[2] ), [&]( long long i, long long j, long long k ) {
          return InjectionTestValue( i + shift[0], j + shift[1], k + shift[2] );
        } ) };

  // Also with the rounding errors that a change of space leaves in a transformation: pass pixels that lie
  // exactly on grid pixels must still count with radius 0.
  for ( const double rounding : { 0.0, 1e-12, -1e-12 } )
    for ( const bool isotropic : { false, true } )
      {
        AffineXform::SmartPtr xform( new AffineXform );
        xform->SetXlate( -shift[0] + rounding, -shift[1] - rounding, -shift[2] + rounding );
        std::vector<Xform::SmartPtr> xforms = { xform };

        InjectionTestReconstruction recon( grid, passes );
        recon.SetTransformationsToPassImages( xforms );
        if ( isotropic )
          recon.VolumeInjectionIsotropic( 1.0, 0.0 );
        else
          recon.VolumeInjectionAnisotropic( 1.0, 0.0 );

        const UniformVolume& result = *recon.GetCorrectedImage();
        for ( long long k = 0; k < 8; ++k )
          for ( long long j = 0; j < 5; ++j )
            for ( long long i = 0; i < 7; ++i )
              {
                const double value = InjectionTestResult( result, i, j, k );
                const bool covered = i >= shift[0] && j >= shift[1] && k >= shift[2];
                // A pass pixel mapped onto the last plane, or a rounding error beyond or below it, lies in the last
                // cell.
                if ( covered )
                  EXPECT_EQ( InjectionTestValue( i, j, k ), value ) << isotropic << " " << rounding << " " << i << "," << j << "," << k;
                else if ( isotropic )
                  EXPECT_EQ( 0, value ) << i << "," << j << "," << k;
                else
                  EXPECT_TRUE( std::isnan( value ) ) << "expected padding at " << i << "," << j << "," << k;
              }
      }
}

TEST( VolumeInjectionReconstructionTest, RoundingBelowTheFirstGridPlaneKeepsItsPixels )
{
  const UniformVolume::SmartPtr grid = InjectionTestVolume( Dims( 4, 5, 6 ), InjectionTestValue );
  std::vector<UniformVolume::SmartPtr> passes = { grid };
  AffineXform::SmartPtr xform( new AffineXform );
  xform->SetXlate( 1e-12, 1e-12, 1e-12 );
  std::vector<Xform::SmartPtr> xforms = { xform };
  for ( const bool isotropic : { false, true } )
    {
      InjectionTestReconstruction recon( grid, passes );
      recon.SetTransformationsToPassImages( xforms );
      if ( isotropic )
        recon.VolumeInjectionIsotropic( 1.0, 0.0 );
      else
        recon.VolumeInjectionAnisotropic( 1.0, 0.0 );
      for ( long long k = 0; k < 5; ++k )
        for ( long long j = 0; j < 4; ++j )
          for ( long long i = 0; i < 3; ++i )
            EXPECT_EQ( InjectionTestValue( i, j, k ), InjectionTestResult( *recon.GetCorrectedImage(), i, j, k ) )
                << isotropic << " " << i << "," << j << "," << k;
    }
}

TEST( VolumeInjectionReconstructionTest, PassesWithoutPositiveWeightTakeNoPart )
{
  const UniformVolume::SmartPtr original = InjectionTestVolume( Dims( 4, 4, 8 ), InjectionTestValue );
  struct Case
  {
    std::vector<double> m_Weights;
  };
  const Case cases[] = { { { 1, 0, 1, -1 } }, { { 0, 0, 0, 0 } } };
  for ( const Case& c : cases )
    for ( const bool isotropic : { false, true } )
      {
        InjectionTestReconstruction recon( original, 4, 2 );
        for ( size_t pass = 0; pass < 4; ++pass )
          recon.SetPassWeight( pass, c.m_Weights[pass] );
        if ( isotropic )
          recon.VolumeInjectionIsotropic( 1.0, 0.0 );
        else
          recon.VolumeInjectionAnisotropic( 1.0, 0.0 );

        const UniformVolume& result = *recon.GetCorrectedImage();
        size_t offset = 0;
        for ( long long k = 0; k < 8; ++k )
          for ( long long j = 0; j < 4; ++j )
            for ( long long i = 0; i < 4; ++i, ++offset )
              {
                const double value = InjectionTestResult( result, i, j, k );
                if ( c.m_Weights[k % 4] > 0 )
                  {
                    EXPECT_EQ( InjectionTestValue( i, j, k ), value ) << isotropic << " " << i << "," << j << "," << k;
                    continue;
                  }
                if ( isotropic )
                  EXPECT_EQ( 0, value );
                else
                  EXPECT_TRUE( std::isnan( value ) ) << "expected padding at " << i << "," << j << "," << k;
                // Untouched bounds keep their empty state: the upper below the lower.
                EXPECT_EQ( recon.OriginalRange().m_LowerBound, recon.UpperBounds()( offset + 1 ) );
                EXPECT_EQ( recon.OriginalRange().m_UpperBound, recon.LowerBounds()( offset + 1 ) );
              }
      }
}

TEST( VolumeInjectionReconstructionTest, PassValuesThatAreNotFiniteAreMissingData )
{
  // Three pass pixels that are not numbers or infinite, inside the grid and away from its last planes.
  const long long missing[3][3] = { { 2, 2, 5 }, { 3, 1, 7 }, { 1, 3, 2 } };
  const auto value = [&]( long long i, long long j, long long k ) {
    for ( int m = 0; m < 3; ++m )
      if ( i == missing[m][0] && j == missing[m][1] && k == missing[m][2] )
        return ( m == 2 ) ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    return InjectionTestValue( i, j, k );
  };
  const UniformVolume::SmartPtr original = InjectionTestVolume( Dims( 6, 6, 12 ), value );
  const auto isMissing = [&]( long long i, long long j, long long k ) { return !std::isfinite( value( i, j, k ) ); };

  for ( const double radius : { 0.0, 1.0 } )
    for ( const bool isotropic : { false, true } )
      {
        InjectionTestReconstruction recon( original, 3, 2 );
        if ( isotropic )
          recon.VolumeInjectionIsotropic( 0.8, radius );
        else
          recon.VolumeInjectionAnisotropic( 0.8, radius );

        const UniformVolume& result = *recon.GetCorrectedImage();
        size_t notFinite = 0;
        for ( long long k = 0; k < 12; ++k )
          for ( long long j = 0; j < 6; ++j )
            for ( long long i = 0; i < 6; ++i )
              {
                const double reconstructed = InjectionTestResult( result, i, j, k );
                if ( !std::isfinite( reconstructed ) )
                  {
                    ++notFinite;
                    continue;
                  }
                // Radius 0: every other pixel is its own pass pixel, and nothing reaches a missing one (isotropic
                // injection leaves 0 there).
                if ( radius == 0 )
                  {
                    EXPECT_EQ( isMissing( i, j, k ) ? 0.0 : value( i, j, k ), reconstructed )
                        << isotropic << " " << i << "," << j << "," << k;
                  }
              }
        // Missing data leave at most their own pixels without value, and only where nothing else reaches.
        EXPECT_EQ( ( radius == 0 && !isotropic ) ? 3u : 0u, notFinite ) << "radius " << radius << " isotropic " << isotropic;
      }
}

TEST( VolumeInjectionReconstructionTest, RejectsPassIndicesAndTransformationListsThatDoNotFit )
{
  const UniformVolume::SmartPtr original = InjectionTestVolume( Dims( 4, 4, 8 ), InjectionTestValue );
  VolumeInjectionReconstruction recon( original, 4, 2 );
  EXPECT_NO_THROW( recon.SetPassWeight( 3, 0.5 ) );
  EXPECT_THROW( recon.SetPassWeight( 4, 0.5 ), plix::Exception );
  EXPECT_THROW( recon.SetPassWeight( static_cast<size_t>( -1 ), 0.5 ), plix::Exception );

  std::vector<Xform::SmartPtr> tooFew( 3, Xform::SmartPtr( new AffineXform ) );
  EXPECT_THROW( recon.SetTransformationsToPassImages( tooFew ), plix::Exception );
  std::vector<Xform::SmartPtr> withNull( 4, Xform::SmartPtr( new AffineXform ) );
  withNull[2] = Xform::SmartPtr::Null();
  EXPECT_THROW( recon.SetTransformationsToPassImages( withNull ), plix::Exception );

  EXPECT_THROW( VolumeInjectionReconstruction( original, 0, 2 ), plix::Exception );
  EXPECT_THROW( VolumeInjectionReconstruction( original, 2, 3 ), plix::Exception );
  std::vector<UniformVolume::SmartPtr> none;
  EXPECT_THROW( VolumeInjectionReconstruction( original, none ), plix::Exception );
}

TEST( VolumeInjectionReconstructionTest, ImageOfOneValueGetsTheOneEntryKernel )
{
  const UniformVolume::SmartPtr constant = InjectionTestVolume( Dims( 4, 4, 4 ), []( long long, long long, long long ) { return 42.0; } );
  InjectionTestReconstruction recon( constant, 2, 2 );
  ASSERT_EQ( 1u, recon.Kernel().size() );
  EXPECT_EQ( 1.0, recon.Kernel()[0] );

  EXPECT_EQ( 42.0, recon.OriginalRange().m_LowerBound );
  EXPECT_EQ( 42.0, recon.OriginalRange().m_UpperBound );

  OneBasedArray<double> pixels( 64, 42.0 );
  EXPECT_EQ( 0.0, recon.GetOriginalToCorrectedImageKLD( pixels ) );
  pixels( 5 ) = 43.0;
  EXPECT_EQ( std::numeric_limits<double>::infinity(), recon.GetOriginalToCorrectedImageKLD( pixels ) );
}

TEST( VolumeInjectionReconstructionTest, DivergenceIsFiniteForTheOriginalAndInfiniteForAnEmptyOriginalBin )
{
  // Values at both ends of the range: the kernel cannot bridge the gap between them, so the middle bins of the
  // original histogram stay empty. (The maximum alone would leave the last bin empty: its fractional kernel
  // reaches beyond the range and is dropped; 99 fills that bin.)
  const double values[3] = { 0.0, 99.0, 100.0 };
  const UniformVolume::SmartPtr original
      = InjectionTestVolume( Dims( 6, 6, 6 ), [&]( long long i, long long j, long long k ) { return values[( i + j + k ) % 3]; } );
  InjectionTestReconstruction recon( original, 2, 2 );
  ASSERT_GE( recon.Kernel().size(), 2u );
  ASSERT_EQ( 0.0, recon.OriginalHistogram()[31] );

  OneBasedArray<double> pixels( 216 );
  for ( size_t offset = 0; offset < 216; ++offset )
    pixels( offset + 1 ) = original->GetDataAt( offset );
  const double divergence = recon.GetOriginalToCorrectedImageKLD( pixels );
  EXPECT_TRUE( std::isfinite( divergence ) ) << divergence;
  EXPECT_GE( divergence, 0.0 );

  pixels( 100 ) = 50.0;
  EXPECT_EQ( std::numeric_limits<double>::infinity(), recon.GetOriginalToCorrectedImageKLD( pixels ) );
}

TEST( VolumeInjectionReconstructionTest, LaplacianNormHasItsClosedForms )
{
  // Constant: every Laplacian is 0, and so is the gradient.
  const UniformVolume::SmartPtr grid = InjectionTestVolume( Dims( 3, 4, 5 ), InjectionTestValue );
  InjectionTestReconstruction recon( grid, 1, 2 );
  OneBasedArray<double> constant( 60, 3.5 );
  EXPECT_EQ( 0.0, recon.ComputeCorrectedImageLaplacianNorm( constant ) );
  OneBasedArray<double> gradient( 60, 0.0 );
  recon.AddLaplacianGradientImage( gradient, constant, 2.0 );
  for ( size_t i = 1; i <= 60; ++i )
    EXPECT_EQ( 0.0, gradient( i ) );

  // On 2 x 2 x 2 pixels both neighbours along an axis are the same pixel.
  const UniformVolume::SmartPtr cube = InjectionTestVolume( Dims( 2, 2, 2 ), InjectionTestValue );
  InjectionTestReconstruction cubeRecon( cube, 1, 2 );
  OneBasedArray<double> x( 8 );
  for ( size_t i = 1; i <= 8; ++i )
    x( i ) = i * i;
  double sumOfSquares = 0;
  const double norm = cubeRecon.ComputeCorrectedImageLaplacianNorm( x );
  for ( size_t offset = 0; offset < 8; ++offset )
    {
      const double expected = 2 * ( x( ( offset ^ 1 ) + 1 ) + x( ( offset ^ 2 ) + 1 ) + x( ( offset ^ 4 ) + 1 ) ) - 6 * x( offset + 1 );
      EXPECT_EQ( expected, cubeRecon.Laplacians()[offset] );
      sumOfSquares += expected * expected;
    }
  EXPECT_DOUBLE_EQ( sumOfSquares / 8, norm );
}

TEST( VolumeInjectionReconstructionTest, LaplacianGradientMatchesCentralDifferencesAlsoAtTheBorders )
{
  const UniformVolume::SmartPtr grid = InjectionTestVolume( Dims( 3, 4, 5 ), InjectionTestValue );
  InjectionTestReconstruction recon( grid, 1, 2 );
  std::mt19937 random( 17 );
  std::uniform_real_distribution<double> uniform( -1, 1 );
  OneBasedArray<double> x( 60 );
  for ( size_t i = 1; i <= 60; ++i )
    x( i ) = uniform( random );

  const double weight = 0.7;
  recon.ComputeCorrectedImageLaplacianNorm( x );
  OneBasedArray<double> gradient( 60, 0.0 );
  recon.AddLaplacianGradientImage( gradient, x, weight );

  // The norm is quadratic, so the central difference is exact up to rounding.
  for ( size_t i = 1; i <= 60; ++i )
    {
      const double numeric = plix::Testing::CentralDifferenceOfParameter(
          [&]( const double value ) { x( i ) = value; }, [&]() { return weight * recon.ComputeCorrectedImageLaplacianNorm( x ); }, x( i ),
          1e-3 );
      EXPECT_NEAR( numeric, gradient( i ), 1e-8 * ( 1 + std::fabs( numeric ) ) ) << "pixel " << i - 1;
    }
}

TEST( VolumeInjectionReconstructionTest, RegistrationRecoversTheShiftOfAPassAndKeepsTheReferenceIdentity )
{
  // The reference is the grid and pass 0; pass 1 holds the phantom at its grid frame plus the shift, in 3 mm
  // slices, so its transformation from grid to pass coordinates is the translation by -shift.
  using plix::Testing::V;
  const plix::Testing::Vec3 shift = V( 1.5, -1, 2 );
  const UniformVolume::SmartPtr reference = plix::Testing::VoxelTestPhantomVolume( Dims( 41, 37, 29 ), V( 1, 1, 1 ) );
  std::vector<UniformVolume::SmartPtr> passes
      = { reference, plix::Testing::MakeFilledVolume( Dims( 41, 37, 10 ), V( 1, 1, 3 ), V( 0, 0, 0 ), plix::TYPE_SHORT,
                                                      [&]( long long i, long long j, long long k ) {
                                                        return std::round( plix::Testing::VoxelTestPhantom( V( i, j, 3.0 * k ) + shift ) );
                                                      } ) };
  InjectionTestReconstruction recon( reference, passes );
  recon.ComputeTransformationsToPassImages( 0 );
  ASSERT_EQ( 2u, recon.Transformations().size() );

  for ( const plix::Testing::Vec3& point : { V( 10, 10, 8 ), V( 30, 26, 20 ), V( 20, 18, 14 ) } )
    {
      EXPECT_EQ( point, recon.Transformations()[0]->Apply( point ) );
      EXPECT_LT( plix::Testing::Distance( point - shift, recon.Transformations()[1]->Apply( point ) ), 0.3 ) << point;
    }
}
