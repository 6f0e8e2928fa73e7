/*
 * Scores a reconstruction against its measured pass images and refines it by bounded minimisation
 * over its pixels. Both methods rest on state prepared earlier: the error needs one interpolated
 * image per pass, and Optimize needs an objective and the bounds left by an injection. Optimize
 * copies the corrected image into a one-based vector, minimises over that and copies it back on
 * success, so the image is both starting point and result.
 */
#include <recon/InverseInterpolationVolumeReconstructionBase.h>

#include <base/numerics/LbfgsbMinimize.h>

#include <system/Console.h>
#include <system/Exception.h>
#include <system/InternalCheck.h>
#include <system/Progress.h>

#include <cmath>
#include <limits>
#include <string>

namespace plix
{

double
InverseInterpolationVolumeReconstructionBase::ComputeApproximationError()
{
  m_MeanError = m_MaximumError = 0;
  m_DifferencePassImages.clear();

  // Derived classes fill one interpolated image per pass, on that pass image's grid.
  PLIX_INTERNAL_CHECK( m_InterpolatedPassImages.size() == static_cast<size_t>( m_NumberOfPasses ) );

  double total = 0;
  size_t count = 0;
  for ( long long pass = 0; pass < m_NumberOfPasses; ++pass )
    {
      const UniformVolume& interpolated = *m_InterpolatedPassImages[pass];
      const UniformVolume& measured = *m_OriginalPassImages[pass];
      // One offset addresses both images below, so their pixel counts have to agree.
      PLIX_INTERNAL_CHECK( interpolated.GetNumberOfPixels() == measured.GetNumberOfPixels() );

      UniformVolume::SmartPtr difference = interpolated.CloneGrid();
      TypedArray& differenceData = *difference->CreateDataArray( TYPE_FLOAT, true /*setToZero*/ );
      for ( size_t offset = 0; offset < interpolated.GetNumberOfPixels(); ++offset )
        {
          double value;
          if ( !interpolated.GetDataAt( value, offset ) )
            {
              differenceData.SetPaddingAt( offset );
              continue;
            }

          const double d = value - measured.GetDataAt( offset, 0.0 );
          differenceData.Set( d, offset );
          // A difference of -2 adds 4, or 16 with fourth powers; the sign drops out either way.
          // The maximum is kept as an absolute difference and does not depend on this choice.
          total += m_FourthOrderError ? d * d * d * d : d * d;
          m_MaximumError = std::max( m_MaximumError, std::fabs( d ) );
          ++count;
        }
      m_DifferencePassImages.push_back( difference );
    }

  // The mean pools the counted pixels of all passes, so a pass with more pixels has more
  // influence; pass weights are not applied. No root is taken.
  m_MeanError = count ? total / count : 0.0;
  return m_MeanError;
}

void
InverseInterpolationVolumeReconstructionBase::Optimize( const int numberOfIterations )
{
  if ( !m_FunctionAndGradient )
    throw Exception( "ERROR: inverse interpolation has no objective to minimise" );

  const size_t numberOfPixels = m_CorrectedImage->GetNumberOfPixels();
  // The minimiser numbers its variables with int.
  if ( numberOfPixels > static_cast<size_t>( std::numeric_limits<int>::max() ) )
    throw Exception( "ERROR: inverse interpolation cannot optimise " + std::to_string( numberOfPixels ) + " pixels, at most "
                     + std::to_string( std::numeric_limits<int>::max() ) );
  if ( m_PixelLowerBounds.Size() != numberOfPixels || m_PixelUpperBounds.Size() != numberOfPixels )
    throw Exception( "ERROR: inverse interpolation starts from a volume injection, which has not run" );

  const TypedArray& corrected = *m_CorrectedImage->GetData();
  // The minimiser works on this copy, with offset 0 at x( 1 ), so stopping early leaves the image
  // untouched.
  OneBasedArray<double> x( numberOfPixels );
  for ( size_t offset = 0; offset < numberOfPixels; ++offset )
    x( offset + 1 ) = corrected.ValueAt( offset, 0.0 );

  const OneBasedArray<int> boundKinds( numberOfPixels, m_UseBounds ? LBFGSB_BOUNDED : LBFGSB_UNBOUNDED );
  for ( size_t j = 1; j <= numberOfPixels; ++j )
    {
      // Crossed bounds mark a pixel without a contributing value and would leave the minimiser an
      // empty interval. The replacements are stored in the members, so a second run finds them in
      // order.
      if ( m_PixelLowerBounds( j ) > m_PixelUpperBounds( j ) )
        {
          m_PixelLowerBounds( j ) = m_OriginalImageRange.m_LowerBound;
          m_PixelUpperBounds( j ) = m_OriginalImageRange.m_UpperBound;
        }
    }

  int status = 0;
  Progress::Begin( 0, numberOfIterations, 1, "Inverse Interpolation" );
  try
    {
      status = LbfgsbMinimize( *m_FunctionAndGradient, static_cast<int>( numberOfPixels ), 5 /*correction pairs*/, x, 1e-10, 1e-10, 1e-10,
                               numberOfIterations, boundKinds, m_PixelLowerBounds, m_PixelUpperBounds );
    }
  catch ( ... )
    {
      // Progress has to be closed on the failing path too before the exception travels on.
      Progress::Done();
      throw;
    }
  Progress::Done();

  if ( status < 0 )
    {
      StdErr << "ERROR: lbfgsbminimize returned status code " << status << "\n";
      return;
    }

  TypedArray& result = *m_CorrectedImage->GetData();
  for ( size_t offset = 0; offset < numberOfPixels; ++offset )
    result.Set( x( offset + 1 ), offset );
}

} // namespace plix
