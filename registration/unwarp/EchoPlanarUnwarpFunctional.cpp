/*
 * Estimates one displacement per pixel that brings two oppositely distorted images into agreement,
 * then derives corrected images, Jacobian maps and a deformation field from it. Optimize drives
 * the work: at each smoothing level it refreshes the pixel copies and hands m_Deformation to the
 * minimiser, which calls back through FunctionAndGradient into EvaluateWithGradient. Each
 * evaluation overwrites the shared unwarped, corrected and gradient vectors, so Optimize fills the
 * corrected ones once more at the end. The penalty weights start at 0 and must be set before
 * Optimize to take part in it. Displacements are one-based and image vectors zero-based, hence the
 * + 1 offsets.
 */
#include <registration/unwarp/EchoPlanarUnwarpFunctional.h>

#include <registration/unwarp/UnwarpInterpolationWeights.h>

#include <base/filter/UniformVolumeGaussianFilter.h>
#include <base/numerics/LbfgsbMinimize.h>
#include <base/numerics/TypedArray.h>

#include <system/Console.h>
#include <system/DebugOutput.h>
#include <system/Exception.h>
#include <system/ExitException.h>
#include <system/Progress.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace plix
{

// The order of the steps matters: InitShiftCentersOfMass reads m_Dims, m_Increment and the pixel
// copies and writes m_Deformation, so all of them must be ready before it is called.
EchoPlanarUnwarpFunctional::EchoPlanarUnwarpFunctional( const UniformVolume::SmartConstPtr& imageFwd,
                                                        const UniformVolume::SmartConstPtr& imageRev,
                                                        const unsigned char phaseEncodeDirection, const bool initShiftCentersOfMass )
    : m_ImageFwd( imageFwd ), m_ImageRev( imageRev ), m_SmoothImageFwd( imageFwd ), m_SmoothImageRev( imageRev ),
      m_PhaseEncodeDirection( phaseEncodeDirection ), m_SmoothnessConstraintWeight( 0 ), m_FoldingConstraintWeight( 0 )
{
  if ( !imageFwd || !imageRev || !imageFwd->GetData() || !imageRev->GetData() )
    throw Exception( "EchoPlanarUnwarpFunctional: forward and reverse-encoded image must both hold data" );
  if ( phaseEncodeDirection > 2 )
    throw Exception( "EchoPlanarUnwarpFunctional: phase-encode direction " + std::to_string( phaseEncodeDirection )
                     + " is not an axis (0, 1 or 2)" );

  m_ImageGrid = imageFwd->CloneGrid();
  if ( !imageFwd->GridMatches( *imageRev ) )
    {
      StdErr << "ERROR: forward and reverse-encoded image must have same grids.\n";
      throw ExitException( 1 );
    }

  m_Dims = m_ImageGrid->GetDims();
  // Offset steps with x fastest: dims 4 x 5 x 6 give 1, 4 and 20, so pixel (1, 2, 3) lies at 1 + 8
  // + 60 = 69.
  m_Increment[0] = 1;
  m_Increment[1] = m_Dims[0];
  m_Increment[2] = m_Dims[0] * m_Dims[1];
  // The data term is a mean over the pixels between the first and the last plane along pe.
  if ( m_Dims[phaseEncodeDirection] < 3 )
    throw Exception( "EchoPlanarUnwarpFunctional: " + std::to_string( m_Dims[phaseEncodeDirection] )
                     + " pixels along the phase-encode axis, at least 3 needed" );

  m_SmoothPixelsFwd = GetPixels( *imageFwd );
  m_SmoothPixelsRev = GetPixels( *imageRev );

  const size_t nPixels = m_ImageGrid->GetNumberOfPixels();
  // The minimiser counts its variables in int.
  if ( nPixels > static_cast<size_t>( std::numeric_limits<int>::max() ) )
    throw Exception( "EchoPlanarUnwarpFunctional: " + std::to_string( nPixels ) + " pixels are more than the minimiser can take" );
  m_Deformation.Resize( nPixels, 0.0 );
  if ( initShiftCentersOfMass )
    this->InitShiftCentersOfMass();

  m_UnwarpImageFwd.resize( nPixels );
  m_UnwarpImageRev.resize( nPixels );
  m_CorrectedImageFwd.resize( nPixels );
  m_CorrectedImageRev.resize( nPixels );
}

void
EchoPlanarUnwarpFunctional::SetSmoothnessConstraintWeight( const double weight )
{
  // With a single plane the count of z differences, nPixels / 1 * 0, would be 0, and
  // EvaluateWithGradient divides by that count.
  if ( weight > 0 && m_Dims[2] < 2 )
    throw Exception( "EchoPlanarUnwarpFunctional: a smoothness constraint needs at least 2 planes along z, the image has "
                     + std::to_string( m_Dims[2] ) );
  m_SmoothnessConstraintWeight = weight;
}

EchoPlanarUnwarpFunctional::PixelArray
EchoPlanarUnwarpFunctional::GetPixels( const UniformVolume& image )
{
  PixelArray pixels( image.GetNumberOfPixels() );
  for ( size_t o = 0; o < pixels.size(); ++o )
    pixels[o] = image.GetDataAt( o, 0.0 );
  return pixels;
}

void
EchoPlanarUnwarpFunctional::SetSmoothingKernelWidth( const Units::GaussianSigma& sigma, const double maxError )
{
  // The negated test also sends a width that is not a number to the unsmoothed branch.
  if ( !( sigma.Value() > 0 ) )
    {
      m_SmoothImageFwd = m_ImageFwd;
      m_SmoothImageRev = m_ImageRev;
    }
  else
    {
      // Filtering starts from the original image at every call, so the widths of successive levels
      // do not add up.
      UniformVolume::SmartPtr smoothFwd = m_ImageGrid->CloneGrid();
      smoothFwd->SetData( UniformVolumeGaussianFilter( m_ImageFwd ).GetFiltered1D( m_PhaseEncodeDirection, sigma, maxError ) );
      m_SmoothImageFwd = smoothFwd;

      UniformVolume::SmartPtr smoothRev = m_ImageGrid->CloneGrid();
      smoothRev->SetData( UniformVolumeGaussianFilter( m_ImageRev ).GetFiltered1D( m_PhaseEncodeDirection, sigma, maxError ) );
      m_SmoothImageRev = smoothRev;
    }
  // The evaluation reads only these flat copies, so a change of the smoothed images has no effect
  // until they are refreshed.
  m_SmoothPixelsFwd = GetPixels( *m_SmoothImageFwd );
  m_SmoothPixelsRev = GetPixels( *m_SmoothImageRev );
}

bool
EchoPlanarUnwarpFunctional::SplitPosition( const double q, long long& base, double& fraction ) const
{
  // Also keeps a displacement the minimiser tries far outside the image (or not finite) from reaching the
  // integer conversion.
  const long long last = m_Dims[m_PhaseEncodeDirection] - 1;
  // With last = 9 this accepts q above -4 and below 13, wide enough that the base - 1 and base + 1
  // lookups of MakeGradientImage lose no sample in reach. Comparisons with a NaN are false, so the
  // negations reject it.
  if ( !( q > -InterpolationKernelRadius - 2 ) || !( q < last + InterpolationKernelRadius + 2 ) )
    return false;
  // Rounding down rather than towards zero keeps the fraction in [0, 1) left of the image too: q =
  // -0.25 gives base -1 and fraction 0.75.
  const double baseQ = std::floor( q );
  base = static_cast<long long>( baseQ );
  fraction = q - baseQ;
  return true;
}

double
EchoPlanarUnwarpFunctional::Interpolate1D( const PixelArray& source, const long long lineOffset, const long long base,
                                           const double weights[4] ) const
{
  const int pe = m_PhaseEncodeDirection;
  const long long last = m_Dims[pe] - 1;
  // Starts the kernel no earlier than pixel 0 of the line: base 0 starts at i = 0, and base -1 at
  // i = 1, which again reads pixel 0. Reading further back would fetch values of another line or
  // from before the array.
  const long long from = -std::min<long long>( InterpolationKernelRadius, base );
  const long long to = std::min<long long>( InterpolationKernelRadius, last - base );

  double sum = 0, weightSum = 0;
  for ( long long i = from; i < to; ++i )
    {
      const double w = weights[i + InterpolationKernelRadius];
      sum += w * source[lineOffset + ( base + i ) * m_Increment[pe]];
      weightSum += w;
    }
  // Dividing by the weights actually used makes up for those cut off at the border, so a line of
  // constant value 7 still yields 7 there. An empty loop leaves weightSum at 0 and gives 0.
  return ( weightSum > 0 ) ? sum / weightSum : 0;
}

double
EchoPlanarUnwarpFunctional::GetPartialJacobian( const OneBasedArray<double>& u, const FixedVector<3, long long>& index ) const
{
  const int pe = m_PhaseEncodeDirection;
  // The end planes lack a neighbour on one side; the offset step would lead into another line or
  // out of the array.
  if ( index[pe] <= 0 || index[pe] >= m_Dims[pe] - 1 )
    return 0;
  const long long o = index[0] + m_Increment[1] * index[1] + m_Increment[2] * index[2];
  // Neighbours displaced by 2 and 5 pixels give 0.5 * (5 - 2) = 1.5.
  return 0.5 * ( u( o + m_Increment[pe] + 1 ) - u( o - m_Increment[pe] + 1 ) );
}

void
EchoPlanarUnwarpFunctional::ComputeDeformedImage( const OneBasedArray<double>& u, const int direction, const PixelArray& source,
                                                  std::vector<double>& unwarped, std::vector<double>& corrected ) const
{
  DebugOutput( 9 ) << "Computing deformed image\n";
  const int pe = m_PhaseEncodeDirection;
  FixedVector<3, long long> idx;
  size_t o = 0;
  for ( idx[2] = 0; idx[2] < m_Dims[2]; ++idx[2] )
    for ( idx[1] = 0; idx[1] < m_Dims[1]; ++idx[1] )
      for ( idx[0] = 0; idx[0] < m_Dims[0]; ++idx[0], ++o )
        {
          // Removing the pixel's own pe coordinate gives the offset of the first pixel on its
          // line, from which Interpolate1D counts.
          const long long lineOffset = o - idx[pe] * m_Increment[pe];
          long long base;
          double fraction, weights[4];
          unwarped[o] = 0;
          // The two images are sampled on opposite sides: at pixel 10 with u = 1.5 the forward
          // image is read at 11.5 and the reverse one at 8.5. A rejected position keeps the 0
          // stored above.
          if ( this->SplitPosition( idx[pe] + direction * u( o + 1 ), base, fraction ) )
            {
              UnwarpInterpolationWeights( fraction, weights );
              unwarped[o] = this->Interpolate1D( source, lineOffset, base, weights );
            }
          // Stretching and compression change the intensity in opposite senses: a du/dpe of 0.2
          // scales the forward sample by 1.2 and the reverse one by 0.8.
          corrected[o] = unwarped[o] * ( 1 + direction * this->GetPartialJacobian( u, idx ) );
        }
}

// Gives the change of a corrected pixel with its own displacement, without the sign of direction:
// half the difference of the samples one pixel ahead and one behind, times the Jacobian factor.
// EvaluateWithGradient accounts for the missing sign by adding the forward and reverse results.
void
EchoPlanarUnwarpFunctional::MakeGradientImage( const OneBasedArray<double>& u, const int direction, const PixelArray& source,
                                               std::vector<double>& gradient ) const
{
  DebugOutput( 9 ) << "Making gradient image\n";
  gradient.resize( source.size() );
  const int pe = m_PhaseEncodeDirection;
  FixedVector<3, long long> idx;
  size_t o = 0;
  for ( idx[2] = 0; idx[2] < m_Dims[2]; ++idx[2] )
    for ( idx[1] = 0; idx[1] < m_Dims[1]; ++idx[1] )
      for ( idx[0] = 0; idx[0] < m_Dims[0]; ++idx[0], ++o )
        {
          const long long lineOffset = o - idx[pe] * m_Increment[pe];
          // q + 1 and q - 1 share the fraction of q, and so the weights.
          long long base;
          double fraction, weights[4];
          gradient[o] = 0;
          if ( this->SplitPosition( idx[pe] + direction * u( o + 1 ), base, fraction ) )
            {
              UnwarpInterpolationWeights( fraction, weights );
              gradient[o] = 0.5
                            * ( this->Interpolate1D( source, lineOffset, base + 1, weights )
                                - this->Interpolate1D( source, lineOffset, base - 1, weights ) )
                            * ( 1 + direction * this->GetPartialJacobian( u, idx ) );
            }
        }
}

void
EchoPlanarUnwarpFunctional::FunctionAndGradient::Evaluate( const OneBasedArray<double>& x, double& f, OneBasedArray<double>& g )
{
  m_Functional->EvaluateWithGradient( x, f, g );
}

// Builds the value and the gradient together. The data term writes g first, then each penalty with
// a positive weight adds its share to f and g.
void
EchoPlanarUnwarpFunctional::EvaluateWithGradient( const OneBasedArray<double>& u, double& f, OneBasedArray<double>& g )
{
  const size_t nPixels = m_ImageGrid->GetNumberOfPixels();
  // The data term skips the end planes along pe and the penalties only add, so leftovers from an
  // earlier call would otherwise survive in g.
  g.Fill( 0.0 );

  this->ComputeDeformedImage( u, +1, m_SmoothPixelsFwd, m_UnwarpImageFwd, m_CorrectedImageFwd );
  this->ComputeDeformedImage( u, -1, m_SmoothPixelsRev, m_UnwarpImageRev, m_CorrectedImageRev );
  this->MakeGradientImage( u, +1, m_SmoothPixelsFwd, m_GradientImageFwd );
  this->MakeGradientImage( u, -1, m_SmoothPixelsRev, m_GradientImageRev );

  // Products of the intensity difference with the summed unwarped images: the derivative of a pixel's squared
  // difference by the displacement of its neighbours along pe, through its Jacobian factor.
  std::vector<double> difference( nPixels ), product( nPixels );
  for ( size_t o = 0; o < nPixels; ++o )
    {
      difference[o] = m_CorrectedImageFwd[o] - m_CorrectedImageRev[o];
      product[o] = difference[o] * ( m_UnwarpImageFwd[o] + m_UnwarpImageRev[o] );
    }

  const int pe = m_PhaseEncodeDirection;
  const long long incPe = m_Increment[pe];
  // Dims 4 x 5 x 6 with pe = 1 give 120 / 5 * 3 = 72 inner pixels. The division is exact, and the
  // constructor's minimum of 3 pixels along pe keeps the count above 0.
  const double nInner = static_cast<double>( nPixels / m_Dims[pe] * ( m_Dims[pe] - 2 ) );

  double msd = 0;
  FixedVector<3, long long> idx;
  size_t o = 0;
  for ( idx[2] = 0; idx[2] < m_Dims[2]; ++idx[2] )
    for ( idx[1] = 0; idx[1] < m_Dims[1]; ++idx[1] )
      for ( idx[0] = 0; idx[0] < m_Dims[0]; ++idx[0], ++o )
        {
          // Besides limiting the mean to the inner region, this keeps o - incPe and o + incPe on
          // the pixel's own line.
          if ( idx[pe] < 1 || idx[pe] > m_Dims[pe] - 2 )
            continue;
          msd += difference[o] * difference[o];
          // The first part is the pixel's own squared difference: the reverse image moves against
          // u, so its derivative enters the difference with a plus. The two products come from the
          // neighbours, whose central differences contain this u with factors +0.5 and -0.5; the 2
          // of the square cancels the one half.
          g( o + 1 ) = ( 2 * difference[o] * ( m_GradientImageFwd[o] + m_GradientImageRev[o] ) + product[o - incPe] - product[o + incPe] )
                       / nInner;
        }
  msd /= nInner;
  f = msd;

  // Sum of squared first differences along one axis, its gradient added with the given factor.
  auto firstDifferences = [&]( const int axis, const double gradientFactor ) {
    double sum = 0;
    const long long inc = m_Increment[axis];
    FixedVector<3, long long> i;
    size_t offset = 0;
    for ( i[2] = 0; i[2] < m_Dims[2]; ++i[2] )
      for ( i[1] = 0; i[1] < m_Dims[1]; ++i[1] )
        for ( i[0] = 0; i[0] < m_Dims[0]; ++i[0], ++offset )
          {
            // The first pixel along the axis has no predecessor, so n pixels on a line give n - 1
            // differences.
            if ( i[axis] == 0 )
              continue;
            const double delta = u( offset + 1 ) - u( offset + 1 - inc );
            sum += delta * delta;
            // A difference depends on two displacements with opposite signs, so its derivative is
            // added to one and subtracted from the other. Weight 0.5 and count 100 give a factor
            // of 0.01, and a delta of 3 then contributes 0.03 to each side.
            const double h = gradientFactor * delta;
            g( offset + 1 ) += h;
            g( offset + 1 - inc ) -= h;
          }
    return sum;
  };

  double smooth = 0;
  if ( m_SmoothnessConstraintWeight > 0 )
    {
      // The value divides the differences of all axes by the count along z, so the gradient does too.
      const double nZ = static_cast<double>( nPixels / m_Dims[2] * ( m_Dims[2] - 1 ) );
      // The factor already holds the weight and the count because g is updated inside the call,
      // while the returned sum is scaled afterwards. Both scalings must stay in step, or value and
      // gradient would disagree.
      for ( int axis = 0; axis < 3; ++axis )
        smooth += firstDifferences( axis, 2 * m_SmoothnessConstraintWeight / nZ );
      smooth /= nZ;
      f += m_SmoothnessConstraintWeight * smooth;
    }

  double fold = 0;
  if ( m_FoldingConstraintWeight > 0 )
    {
      // This penalty is a true mean: it covers a single axis and divides by the number of
      // differences along that axis.
      const double nPe = static_cast<double>( nPixels / m_Dims[pe] * ( m_Dims[pe] - 1 ) );
      fold = firstDifferences( pe, 2 * m_FoldingConstraintWeight / nPe ) / nPe;
      f += m_FoldingConstraintWeight * fold;
    }

  DebugOutput( 5 ) << "f " << f << " msd " << msd << " smooth " << smooth << " fold " << fold << "\n";
}

// Goes from coarse to fine, so that wide smoothing settles large displacements before finer detail
// is matched. A schedule of 3 down to 1 in steps of 1 runs three levels.
void
EchoPlanarUnwarpFunctional::Optimize( const int numberOfIterations, const Units::GaussianSigma& smoothMax,
                                      const Units::GaussianSigma& smoothMin, const Units::GaussianSigma& smoothDiff )
{
  if ( !( smoothDiff.Value() > 0 ) )
    throw Exception( "EchoPlanarUnwarpFunctional: smoothing step " + std::to_string( smoothDiff.Value() )
                     + " is not positive, the smoothing schedule would never end" );

  // The constructor has rejected grids with more pixels than an int can hold, so this cast keeps
  // the count.
  const int nPixels = static_cast<int>( m_ImageGrid->GetNumberOfPixels() );
  const OneBasedArray<int> boundKinds( nPixels, LBFGSB_UNBOUNDED );
  // Every variable is marked unbounded, so this empty array stands in for both the lower and the
  // upper bounds.
  const OneBasedArray<double> noBounds;

  for ( Units::GaussianSigma sigma = smoothMax; !( sigma < smoothMin ); sigma = sigma - smoothDiff )
    {
      DebugOutput( 4 ) << "Setting image smoothing kernel sigma=" << sigma.Value() << "\n";
      this->SetSmoothingKernelWidth( sigma, 1e-5 );

      Progress::Begin( 0, numberOfIterations, 1, "EPI Unwarping" );
      FunctionAndGradient functionAndGradient( this );
      // m_Deformation is passed as the variable vector and carries the result from level to level.
      const int info = LbfgsbMinimize( functionAndGradient, nPixels, 5, m_Deformation, 1e-10, 1e-10, 1e-10, numberOfIterations, boundKinds,
                                       noBounds, noBounds );
      Progress::Done();
      // A negative status is only reported; the schedule goes on with m_Deformation as the
      // minimiser left it.
      if ( info < 0 )
        StdErr << "ERROR: lbfgsbminimize returned status code " << info << "\n";
    }

  // The vectors still hold images from the last evaluation, which may have been smoothed and need
  // not belong to the final displacement. This pass replaces them with what GetCorrectedImage
  // hands out.
  this->ComputeDeformedImage( m_Deformation, +1, GetPixels( *m_ImageFwd ), m_UnwarpImageFwd, m_CorrectedImageFwd );
  this->ComputeDeformedImage( m_Deformation, -1, GetPixels( *m_ImageRev ), m_UnwarpImageRev, m_CorrectedImageRev );
}

// Gives each line along pe one constant displacement that makes the centres of mass of its two
// images coincide. Being constant along pe, it leaves the Jacobian factor at 1.
void
EchoPlanarUnwarpFunctional::InitShiftCentersOfMass()
{
  DebugOutput( 9 ) << "Initializing by shifting rows according to centers of mass.\n";
  const int pe = m_PhaseEncodeDirection;
  // The two axes across pe, in increasing order.
  const int across0 = ( pe == 0 ) ? 1 : 0;
  // The pair is (1, 2) for pe = 0, (0, 2) for pe = 1 and (0, 1) for pe = 2.
  const int across1 = ( pe == 2 ) ? 1 : 2;
  for ( long long j = 0; j < m_Dims[across1]; ++j )
    for ( long long i = 0; i < m_Dims[across0]; ++i )
      {
        const long long lineOffset = i * m_Increment[across0] + j * m_Increment[across1];
        double sumFwd = 0, momentFwd = 0, sumRev = 0, momentRev = 0;
        for ( long long k = 0; k < m_Dims[pe]; ++k )
          {
            const size_t o = lineOffset + k * m_Increment[pe];
            sumFwd += m_SmoothPixelsFwd[o];
            momentFwd += k * m_SmoothPixelsFwd[o];
            sumRev += m_SmoothPixelsRev[o];
            momentRev += k * m_SmoothPixelsRev[o];
          }
        // Centres at 12 in the forward and 8 in the reverse line give a shift of 2, and both are
        // then sampled from position 10. A line that is all zero in either image has moment 0 and
        // gets no shift, which avoids dividing 0 by 0.
        const double shift = ( momentFwd > 0 && momentRev > 0 ) ? ( momentFwd / sumFwd - momentRev / sumRev ) / 2 : 0.0;
        for ( long long k = 0; k < m_Dims[pe]; ++k )
          m_Deformation( lineOffset + k * m_Increment[pe] + 1 ) = shift;
      }
}

// Copies what Optimize left behind; before Optimize has run the vectors hold the zeros from the
// constructor.
UniformVolume::SmartPtr
EchoPlanarUnwarpFunctional::GetCorrectedImage( const int direction ) const
{
  UniformVolume::SmartPtr corrected = m_ImageFwd->CloneGrid();
  corrected->CreateDataArray( TYPE_FLOAT );
  const std::vector<double>& source = ( direction > 0 ) ? m_CorrectedImageFwd : m_CorrectedImageRev;
  for ( size_t o = 0; o < source.size(); ++o )
    corrected->SetDataAt( source[o], o );
  return corrected;
}

// Computed afresh from m_Deformation, so it follows the current displacement. The direction is
// used as a factor, not just for its sign, so +1 and -1 give the maps matching the two images.
UniformVolume::SmartPtr
EchoPlanarUnwarpFunctional::GetJacobianMap( const int direction ) const
{
  UniformVolume::SmartPtr jacobian = m_ImageGrid->CloneGrid();
  jacobian->CreateDataArray( TYPE_DOUBLE );
  FixedVector<3, long long> idx;
  size_t o = 0;
  for ( idx[2] = 0; idx[2] < m_Dims[2]; ++idx[2] )
    for ( idx[1] = 0; idx[1] < m_Dims[1]; ++idx[1] )
      for ( idx[0] = 0; idx[0] < m_Dims[0]; ++idx[0], ++o )
        jacobian->SetDataAt( 1 + direction * this->GetPartialJacobian( m_Deformation, idx ), o );
  return jacobian;
}

DeformationField::SmartPtr
EchoPlanarUnwarpFunctional::GetDeformationField( const int direction ) const
{
  DeformationField::SmartPtr field( new DeformationField( *m_ImageGrid ) );
  const int pe = m_PhaseEncodeDirection;
  // Turns pixels into mm: with 2.5 mm spacing and direction -1, a displacement of 1.5 pixels
  // becomes -3.75 mm.
  const double scale = direction * m_ImageGrid->Deltas()[pe];
  double* displacements = field->GetDisplacements();
  for ( size_t j = 0; j < m_Deformation.Size(); ++j )
    {
      // The field stores three components per pixel side by side; all are cleared first, then the
      // one along pe is set.
      displacements[3 * j] = displacements[3 * j + 1] = displacements[3 * j + 2] = 0;
      displacements[3 * j + pe] = scale * m_Deformation( j + 1 );
    }
  return field;
}

} // namespace plix
