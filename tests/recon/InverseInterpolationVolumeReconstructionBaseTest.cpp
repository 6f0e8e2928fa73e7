/*
 * Exercises the error measure and the bounded minimisation of the reconstruction base class with
 * inputs whose results can be worked out by hand. A small derived class opens the protected state,
 * and a quadratic objective with known targets stands in for a real one. The error test supplies
 * interpolated images directly and reads back the differences and the maximum. The optimisation
 * tests inject the passes first, since this supplies the starting image and the bounds, then set
 * the objective and compare the corrected image with targets, bounds or injected values.
 */
#include <recon/InverseInterpolationVolumeReconstructionBase.h>

#include <system/Exception.h>

#include <tests/common/StreamCapture.h>
#include <tests/recon/ReconTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

using plix::InverseInterpolationVolumeReconstructionBase;
using plix::OneBasedArray;
using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::InjectionTestValue;
using plix::Testing::InjectionTestVolume;

namespace
{

/// The sum of squared distances of the pixels from targets: its minimum is the targets, or the nearest bound.
class InverseInterpolationTestObjective : public plix::FunctionAndGradient
{
public:
  // Takes a copy of the targets, so the caller's vector may change or go away afterwards.
  explicit InverseInterpolationTestObjective( const std::vector<double>& targets ) : m_Targets( targets ) {}

  // The arrays x and g count from 1 while the targets count from 0, hence the shifted index. A
  // pixel of 21 with a target of 20 adds 1 to f and gets the gradient 2.
  void Evaluate( const OneBasedArray<double>& x, double& f, OneBasedArray<double>& g ) override
  {
    f = 0;
    for ( size_t i = 1; i <= x.Size(); ++i )
      {
        const double d = x( i ) - m_Targets[i - 1];
        f += d * d;
        g( i ) = 2 * d;
      }
    // Replaces only the function value; the gradient has already been filled with finite numbers.
    if ( m_ReturnNotANumber )
      f = std::numeric_limits<double>::quiet_NaN();
  }

  // Public so that a test can switch it on after the objective has been handed to a
  // reconstruction.
  bool m_ReturnNotANumber = false;

private:
  std::vector<double> m_Targets;
};

/// A derived reconstruction as the base expects one: it fills the interpolated images and sets the objective.
class InverseInterpolationTestReconstruction : public InverseInterpolationVolumeReconstructionBase
{
public:
  using InverseInterpolationVolumeReconstructionBase::InverseInterpolationVolumeReconstructionBase;

  // Receives a plain pointer to an object that the tests keep on the stack, so that object has to
  // be alive whenever Optimize runs.
  void SetObjective( plix::FunctionAndGradient* objective ) { m_FunctionAndGradient = objective; }
  void SetUseBounds( const bool flag ) { m_UseBounds = flag; }
  void SetFourthOrderError( const bool flag ) { m_FourthOrderError = flag; }
  // Returns a non-const reference because the tests assign whole sets of images through it.
  std::vector<UniformVolume::SmartPtr>& InterpolatedPassImages() { return m_InterpolatedPassImages; }
  const std::vector<UniformVolume::SmartPtr>& DifferencePassImages() const { return m_DifferencePassImages; }
  double GetMaximumError() const { return m_MaximumError; }
  const plix::Types::Range<double>& OriginalRange() const { return m_OriginalImageRange; }
};

/// Pass images of a known value per pixel, some of them padding, on the grids of the given passes.
UniformVolume::SmartPtr
InverseInterpolationTestPassImage( const UniformVolume& pass, const std::vector<double>& values )
{
  UniformVolume::SmartPtr image = pass.CloneGrid();
  image->CreateDataArray( plix::TYPE_FLOAT );
  for ( size_t offset = 0; offset < values.size(); ++offset )
    {
      // NaN in the list stands for padding. It is tested with isnan because NaN compares unequal
      // even to itself.
      if ( std::isnan( values[offset] ) )
        image->GetData()->SetPaddingAt( offset );
      else
        image->SetDataAt( values[offset], offset );
    }
  return image;
}

const double InverseInterpolationTestMissing = std::numeric_limits<double>::quiet_NaN();

} // namespace

TEST( InverseInterpolationVolumeReconstructionBaseTest, ApproximationErrorCountsMeasuredPaddingAsZeroAndSkipsInterpolatedPadding )
{
  // Two passes of one pixel row each (2 x 1 x 2 grid split along z).
  const double missing = InverseInterpolationTestMissing;
  std::vector<UniformVolume::SmartPtr> measured
      = { InverseInterpolationTestPassImage( UniformVolume( Dims( 2, 1, 1 ), 1, 1, 1 ), { 1.0, missing } ),
          InverseInterpolationTestPassImage( UniformVolume( Dims( 2, 1, 1 ), 1, 1, 1 ), { 4.0, 2.0 } ) };
  const UniformVolume grid( Dims( 2, 1, 2 ), 1, 1, 1 );
  InverseInterpolationTestReconstruction recon( &grid, measured );
  // The four pixels cover the possible pairings that matter: both present, only the measured one
  // missing, both present with a negative difference, and only the interpolated one missing. Three
  // of them count, so the sum is divided by 3 and not by 4.
  recon.InterpolatedPassImages() = { InverseInterpolationTestPassImage( *measured[0], { 3.0, 5.0 } ),
                                     InverseInterpolationTestPassImage( *measured[1], { 1.0, missing } ) };

  // Differences 2, 5 (measured padding is 0), -3; the interpolated padding neither counts nor has a difference.
  EXPECT_DOUBLE_EQ( ( 4.0 + 25.0 + 9.0 ) / 3, recon.ComputeApproximationError() );
  EXPECT_EQ( 5.0, recon.GetMaximumError() );
  ASSERT_EQ( 2u, recon.DifferencePassImages().size() );
  double value;
  // GetDataAt returns false for a padding pixel, which is how a pixel without a difference is told
  // from one whose difference is zero.
  EXPECT_TRUE( recon.DifferencePassImages()[0]->GetDataAt( value, 1 ) );
  EXPECT_EQ( 5.0, value );
  EXPECT_FALSE( recon.DifferencePassImages()[1]->GetDataAt( value, 1 ) );

  // The same differences are now raised to the fourth power, and the divisor stays 3.
  recon.SetFourthOrderError( true );
  EXPECT_DOUBLE_EQ( ( 16.0 + 625.0 + 81.0 ) / 3, recon.ComputeApproximationError() );

  // Nothing interpolated: no error at all.
  recon.InterpolatedPassImages() = { InverseInterpolationTestPassImage( *measured[0], { missing, missing } ),
                                     InverseInterpolationTestPassImage( *measured[1], { missing, missing } ) };
  // With no counted pixel the mean would be 0 / 0, so zero is required instead. The maximum must
  // also drop back from the earlier 5.
  EXPECT_EQ( 0.0, recon.ComputeApproximationError() );
  EXPECT_EQ( 0.0, recon.GetMaximumError() );
}

TEST( InverseInterpolationVolumeReconstructionBaseTest, OptimizeStaysWithinTheInjectionBounds )
{
  // Pass 1 takes no part, so its planes get no bounds from the injection and fall back to the value range.
  const UniformVolume::SmartPtr original = InjectionTestVolume( Dims( 3, 3, 8 ), InjectionTestValue );
  const size_t numberOfPixels = 72;
  // The target depends on the column: the first lies far below the image values, the second far
  // above, and the third runs from 30.2 at offset 2 to 37.1 at offset 71.
  std::vector<double> targets( numberOfPixels );
  for ( size_t offset = 0; offset < numberOfPixels; ++offset )
    targets[offset] = ( offset % 3 == 0 ) ? -1000.0 : ( offset % 3 == 1 ) ? 1000.0 : 30.0 + 0.1 * offset;
  InverseInterpolationTestObjective objective( targets );

  for ( const bool useBounds : { true, false } )
    {
      InverseInterpolationTestReconstruction recon( original, 4, 2 );
      // The weight has to be set before the injection, which is the step that leaves this pass
      // out.
      recon.SetPassWeight( 1, 0.0 );
      recon.VolumeInjectionAnisotropic( 1.0, 0.0 );
      recon.SetObjective( &objective );
      recon.SetUseBounds( useBounds );
      recon.Optimize( 100 );

      const plix::Types::Range<double> range = recon.OriginalRange();
      // The range has to enclose the targets of the third column, so that clamping to it changes
      // only the first two columns.
      ASSERT_LT( range.m_LowerBound, 30.0 );
      ASSERT_GT( range.m_UpperBound, 30.0 + 0.1 * numberOfPixels );
      const UniformVolume& result = *recon.GetCorrectedImage();
      for ( size_t offset = 0; offset < numberOfPixels; ++offset )
        {
          const long long k = static_cast<long long>( offset ) / 9;
          double expected = targets[offset];
          // With 4 passes over 8 planes, pass 1 owns planes 1 and 5. In plane 1, offset 9 ends at
          // the lower end of the range, offset 10 at the upper end, and offset 11 reaches its
          // target of 31.1.
          if ( useBounds && k % 4 == 1 )
            expected = std::min( std::max( expected, range.m_LowerBound ), range.m_UpperBound );
          else if ( useBounds )
            expected = InjectionTestValue( offset % 3, ( offset / 3 ) % 3, k );
          // Elsewhere the bounds leave no room to move: offset 0 keeps its injected 10 although
          // its target is -1000. Without bounds every pixel reaches its target. The tolerance
          // grows with the value, about 0.1 for 1000 and 0.002 for 20.
          EXPECT_NEAR( expected, result.GetDataAt( offset ), 1e-4 * ( 1 + std::fabs( expected ) ) ) << useBounds << " offset " << offset;
        }
    }
}

TEST( InverseInterpolationVolumeReconstructionBaseTest, FailedMinimisationIsReportedAndKeepsTheImage )
{
  const UniformVolume::SmartPtr original = InjectionTestVolume( Dims( 3, 3, 4 ), InjectionTestValue );
  InverseInterpolationTestReconstruction recon( original, 2, 2 );
  // No objective has been set yet, which is reported by an exception, unlike the failed
  // minimisation further down.
  EXPECT_THROW( recon.Optimize( 10 ), plix::Exception );

  InverseInterpolationTestObjective objective( std::vector<double>( 36, 20.0 ) );
  recon.SetObjective( &objective );
  // Before any injection there is neither a starting image nor bounds.
  EXPECT_THROW( recon.Optimize( 10 ), plix::Exception );

  recon.VolumeInjectionAnisotropic( 1.0, 0.0 );
  // Takes effect although the objective was handed over earlier, because the reconstruction works
  // with the same object.
  objective.m_ReturnNotANumber = true;
  plix::Testing::StreamCapture errors( std::cerr );
  recon.Optimize( 10 );
  // The searched text ends with the minus sign, so any negative status code is accepted.
  EXPECT_NE( std::string::npos, errors.GetText().find( "ERROR: lbfgsbminimize returned status code -" ) ) << errors.GetText();
  // Compared without a tolerance: the injected values are small whole numbers, which float holds
  // exactly, and a failed run must leave them untouched.
  for ( size_t offset = 0; offset < 36; ++offset )
    EXPECT_EQ( InjectionTestValue( offset % 3, ( offset / 3 ) % 3, offset / 9 ), recon.GetCorrectedImage()->GetDataAt( offset ) );
}
