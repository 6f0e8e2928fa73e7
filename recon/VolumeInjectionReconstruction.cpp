/*
 * Prepares what the injections and the iterative reconstructions share, and evaluates the
 * histogram and smoothness terms on candidate pixel vectors. The constructors check their
 * arguments, then fix the value range, the smoothed original histogram and the kernel against
 * which later candidates are compared. The Laplacian norm leaves its Laplacians in a member that
 * the gradient reads, so the norm has to be computed first, for the same vector. The candidate
 * histogram and the Laplacians are overwritten on each evaluation, so one object cannot evaluate
 * two candidates at the same time.
 */
#include <recon/VolumeInjectionReconstruction.h>

#include <base/numerics/TypedArrayNoiseEstimatorNaiveGaussian.h>

#include <system/Exception.h>

#include <cmath>
#include <string>

namespace plix
{

VolumeInjectionReconstruction::VolumeInjectionReconstruction( const UniformVolume* originalImage, const long long numberOfPasses,
                                                              const int interleaveAxis )
    : m_NumberOfPasses( numberOfPasses ), m_OriginalImageRange( 0, 0 )
{
  // Checked before the count is converted to size_t below, where a negative number would turn into
  // a huge one.
  if ( numberOfPasses < 1 )
    throw Exception( "ERROR: volume injection needs at least one pass, not " + std::to_string( numberOfPasses ) );
  if ( interleaveAxis < 0 || interleaveAxis > 2 )
    throw Exception( "ERROR: interleave axis must be 0, 1 or 2, not " + std::to_string( interleaveAxis ) );
  if ( !originalImage || !originalImage->GetData() )
    throw Exception( "ERROR: interleaved volume injection needs an image with data" );

  m_PassWeights.assign( static_cast<size_t>( numberOfPasses ), 1.0 );
  // Both histograms must exist before SetupHistogramKernels, which sets their ranges through these
  // pointers.
  m_OriginalImageHistogram = Histogram<double>::SmartPtr( new Histogram<double>( NumberOfHistogramBins ) );
  m_CorrectedImageHistogram = Histogram<double>::SmartPtr( new Histogram<double>( NumberOfHistogramBins ) );
  this->SetupHistogramKernels( originalImage->GetData() );
  this->InitializeCorrectedImage( *originalImage );

  for ( long long pass = 0; pass < numberOfPasses; ++pass )
    m_OriginalPassImages.push_back(
        UniformVolume::SmartPtr( originalImage->GetInterleavedSubVolume( interleaveAxis, numberOfPasses, pass ) ) );
  // A separate object per pass, so that changing one transformation in place does not move the
  // other passes.
  for ( long long pass = 0; pass < numberOfPasses; ++pass )
    m_TransformationsToPassImages.push_back( Xform::SmartPtr( new AffineXform ) );
}

VolumeInjectionReconstruction::VolumeInjectionReconstruction( const UniformVolume* reconstructionGrid,
                                                              std::vector<UniformVolume::SmartPtr>& images )
    : m_NumberOfPasses( static_cast<long long>( images.size() ) ), m_OriginalImageRange( 0, 0 ), m_OriginalPassImages( images )
{
  if ( images.empty() )
    throw Exception( "ERROR: volume injection needs at least one pass image" );
  if ( !reconstructionGrid )
    throw Exception( "ERROR: volume injection needs a reconstruction grid" );
  for ( const UniformVolume::SmartPtr& image : images )
    if ( !image || !image->GetData() )
      throw Exception( "ERROR: every pass image of volume injection needs data" );

  m_PassWeights.assign( images.size(), 1.0 );
  m_OriginalImageHistogram = Histogram<double>::SmartPtr( new Histogram<double>( NumberOfHistogramBins ) );
  m_CorrectedImageHistogram = Histogram<double>::SmartPtr( new Histogram<double>( NumberOfHistogramBins ) );
  // The range found here also bounds the pixels without a contributing value in the later
  // optimisation. Without grid data it comes from the first image alone, whatever values the other
  // images hold.
  if ( reconstructionGrid->GetData() )
    this->SetupHistogramKernels( reconstructionGrid->GetData() );
  else
    this->SetupHistogramKernels( images[0]->GetData() );
  this->InitializeCorrectedImage( *reconstructionGrid );

  for ( size_t pass = 0; pass < images.size(); ++pass )
    m_TransformationsToPassImages.push_back( Xform::SmartPtr( new AffineXform ) );
}

void
VolumeInjectionReconstruction::InitializeCorrectedImage( const UniformVolume& grid )
{
  m_CorrectedImage = grid.CloneGrid();
  m_CorrectedImage->CreateDataArray( TYPE_FLOAT );
}

int
VolumeInjectionReconstruction::GuessInterleaveAxis( const UniformVolume* image, const int defaultAxis )
{
  // Dimensions 256, 256, 40 give axis 2, and 256, 40, 256 give axis 1. If all three agree or all
  // three differ, none of these tests matches and the pixel sizes decide.
  const DataGrid::IndexType& dims = image->m_Dims;
  if ( dims[0] == dims[1] && dims[1] != dims[2] )
    return 2;
  if ( dims[0] == dims[2] && dims[1] != dims[2] )
    return 1;
  if ( dims[1] == dims[2] && dims[1] != dims[0] )
    return 0;

  // Exact comparison: pixel sizes of one acquisition come from one header and are equal bit for bit.
  const UniformVolume::CoordinateVectorType& delta = image->m_Delta;
  // A cube of 128 pixels per side with pixel sizes 1, 1, 3 gives axis 2 here; sizes 1, 1, 1 or 1,
  // 2, 3 fall through to the default.
  if ( delta[0] == delta[1] && delta[1] != delta[2] )
    return 2;
  if ( delta[0] == delta[2] && delta[1] != delta[2] )
    return 1;
  if ( delta[1] == delta[2] && delta[1] != delta[0] )
    return 0;

  return defaultAxis;
}

void
VolumeInjectionReconstruction::SetupHistogramKernels( const TypedArray* originalData )
{
  m_OriginalImageRange = originalData->GetRange();
  const double rangeWidth = m_OriginalImageRange.Width();
  if ( rangeWidth > 0 )
    {
      m_OriginalImageHistogram->SetRange( m_OriginalImageRange );
      m_CorrectedImageHistogram->SetRange( m_OriginalImageRange );
    }
  else
    {
      // A histogram over a range of width 0 would divide by a bin width of 0. Bins of width 1 with the single
      // value at the start of a middle bin keep it apart from every other value.
      const double value = m_OriginalImageRange.m_LowerBound;
      // With 64 bins this is bin 31. A value of 100 gives the range 69 to 132, which is 63 wide,
      // so 63 steps of width 1 separate the starts of the first and last bins.
      const double middleBin = NumberOfHistogramBins / 2 - 1;
      const Types::Range<double> unitBins( value - middleBin, value + ( NumberOfHistogramBins - 1 - middleBin ) );
      m_OriginalImageHistogram->SetRange( unitBins );
      m_CorrectedImageHistogram->SetRange( unitBins );
    }
  // Called to fill the histogram; the returned entropy is not used. This fill has no kernel,
  // because the search for empty bins below needs the unsmoothed counts.
  originalData->GetEntropy( *m_OriginalImageHistogram, true /*fractional*/ );

  const double noiseSigma = TypedArrayNoiseEstimatorNaiveGaussian( *originalData, NumberOfHistogramBins ).GetNoiseLevelSigma();
  // The noise level in units of bins: sigma 20 over a range of 640 gives 20 * 64 / 640 = 2 bins,
  // and so a kernel of 2 * 2 + 1 = 5 entries. A range of width 0 yields no usable number here and
  // is sorted out by the next test.
  const double kernelSigma = noiseSigma * NumberOfHistogramBins / rangeWidth;

  // A single value (zero width) or a noise-free image (zero sigma) gives no kernel width: the Gaussian formula
  // would fill the kernel with 0/0, so such data keep the plain one-entry kernel.
  const bool kernelWidthDefined = ( rangeWidth > 0 ) && ( kernelSigma > 0 ) && std::isfinite( kernelSigma );

  size_t kernelLength = kernelWidthDefined ? static_cast<size_t>( 2 * kernelSigma + 1 ) : 1;
  if ( kernelWidthDefined )
    {
      // Widen the kernel to bridge the longest run of empty bins, so that no bin of the smoothed original
      // histogram is left empty inside the range (that would make every divergence infinite). A run starting at
      // bin 0 counts one more.
      size_t emptyRun = 1;
      for ( size_t bin = 0; bin < NumberOfHistogramBins; ++bin )
        {
          if ( ( *m_OriginalImageHistogram )[bin] == 0 )
            {
              ++emptyRun;
              // Three empty bins between filled bins 4 and 8 require at least 3 entries. These
              // span two bins to either side of the centre, so bin 4 reaches 5 and 6, and bin 8
              // reaches 7 and 6.
              if ( emptyRun > kernelLength )
                kernelLength = emptyRun;
            }
          else
            {
              emptyRun = 0;
            }
        }
    }

  m_HistogramKernel.resize( kernelLength );
  // A sigma of 0.3 bins gives 1.6, cut to length 1 if no empty run lengthens it. The formula's
  // single entry would then be about 1.33 and scale the counts; the unit entry leaves them as they
  // are.
  if ( kernelLength >= 2 )
    {
      for ( size_t i = 0; i < kernelLength; ++i )
        {
          // The distance from the centre in units of sigma. For a sigma of 2, entry 0 is about
          // 0.199 and entry 2 about 0.121. Widening only adds tail entries and does not change
          // sigma.
          const double x = i / kernelSigma;
          m_HistogramKernel[i] = std::exp( -x * x / 2 ) / ( std::sqrt( 2 * M_PI ) * kernelSigma );
        }
    }
  else
    {
      m_HistogramKernel[0] = 1.0;
    }

  // Fills the original histogram again, now with the kernel, so that both sides of the divergence
  // are smoothed alike.
  originalData->GetEntropy( *m_OriginalImageHistogram, m_HistogramKernel.data(), m_HistogramKernel.size() );
}

void
VolumeInjectionReconstruction::SetTransformationsToPassImages( std::vector<Xform::SmartPtr>& transformations )
{
  // Both checks precede the assignment, so a rejected list leaves the present transformations in
  // place.
  if ( transformations.size() != static_cast<size_t>( m_NumberOfPasses ) )
    throw Exception( "ERROR: volume injection has " + std::to_string( m_NumberOfPasses ) + " passes but was given "
                     + std::to_string( transformations.size() ) + " transformations" );
  for ( size_t pass = 0; pass < transformations.size(); ++pass )
    if ( !transformations[pass] )
      throw Exception( "ERROR: no transformation for pass " + std::to_string( pass ) + " of volume injection" );

  m_TransformationsToPassImages = transformations;
}

void
VolumeInjectionReconstruction::SetPassWeight( const size_t pass, const double weight )
{
  // The index is unsigned, so a negative pass number converted on the way in becomes very large
  // and is rejected here too.
  if ( pass >= m_PassWeights.size() )
    throw Exception( "ERROR: pass weight given for pass " + std::to_string( pass ) + ", but there are only "
                     + std::to_string( m_PassWeights.size() ) + " passes" );
  m_PassWeights[pass] = weight;
}

double
VolumeInjectionReconstruction::GetOriginalToCorrectedImageKLD( const OneBasedArray<double>& pixels )
{
  Histogram<double>& candidate = *m_CorrectedImageHistogram;
  // The histogram is reused between calls, and without the reset the previous candidate's counts
  // would be added to this one's. Its range was set together with the original's, so the bins of
  // the two correspond.
  candidate.Reset();
  // Whole bins for the candidate (the original was filled at fractional positions): cheaper inside an
  // optimiser's loop, and the kernel smooths away most of the difference.
  for ( size_t i = 1; i <= pixels.Size(); ++i )
    candidate.AddWeightedSymmetricKernel( candidate.ValueToBin( pixels( i ) ), m_HistogramKernel.size(), m_HistogramKernel.data(), 1.0 );

  return candidate.GetKullbackLeiblerDivergence( *m_OriginalImageHistogram );
}

void
VolumeInjectionReconstruction::GetLaplacianNeighbours( const size_t offset, size_t neighbours[6] ) const
{
  const DataGrid::IndexType& dims = m_CorrectedImage->m_Dims;
  // On a grid of 4 x 3 x 2, offset 17 is x = 1, y = 1, z = 1, and the steps are 1, 4 and 12. Its
  // neighbours are 16 and 18, 13 and 21, then 5 twice, because z = 1 is the last plane.
  const long long index[3] = { static_cast<long long>( offset ) % dims[0], ( static_cast<long long>( offset ) / dims[0] ) % dims[1],
                               static_cast<long long>( offset ) / ( dims[0] * dims[1] ) };
  const size_t steps[3] = { 1, static_cast<size_t>( dims[0] ), static_cast<size_t>( dims[0] * dims[1] ) };
  for ( int axis = 0; axis < 3; ++axis )
    {
      // Mirroring keeps both offsets inside the grid as long as the axis has two pixels; with a
      // single one, the step would leave its row, column or stack.
      const size_t below = ( index[axis] > 0 ) ? offset - steps[axis] : offset + steps[axis];
      const size_t above = ( index[axis] + 1 < dims[axis] ) ? offset + steps[axis] : offset - steps[axis];
      neighbours[2 * axis] = below;
      neighbours[2 * axis + 1] = above;
    }
}

double
VolumeInjectionReconstruction::ComputeCorrectedImageLaplacianNorm( const OneBasedArray<double>& pixels )
{
  const size_t numberOfPixels = m_CorrectedImage->GetNumberOfPixels();
  // The old contents need no clearing, since the loop overwrites each entry. The gradient later
  // takes its pixel count from this size.
  m_CorrectedImageLaplacians.resize( numberOfPixels );

  double sumOfSquares = 0;
  size_t neighbours[6];
  for ( size_t offset = 0; offset < numberOfPixels; ++offset )
    {
      this->GetLaplacianNeighbours( offset, neighbours );
      // The centre counts -6 against six neighbours of weight 1, so a constant region gives 0 and
      // a lone 1 among zeros gives -6.
      double laplacian = -6 * pixels( offset + 1 );
      for ( int n = 0; n < 6; ++n )
        laplacian += pixels( neighbours[n] + 1 );
      m_CorrectedImageLaplacians[offset] = laplacian;
      sumOfSquares += laplacian * laplacian;
    }

  return numberOfPixels ? sumOfSquares / numberOfPixels : 0.0;
}

void
VolumeInjectionReconstruction::AddLaplacianGradientImage( OneBasedArray<double>& gradient, const OneBasedArray<double>&,
                                                          const double weight ) const
{
  // Scattered from each Laplacian to the pixels it reads, so that border pixels, which a mirrored neighbour
  // reads twice, get the true derivative of the norm; inside the grid this is the Laplacian of the Laplacians.
  const size_t numberOfPixels = m_CorrectedImageLaplacians.size();
  // The derivative of the mean of squares is 2 / N times each Laplacian times that Laplacian's own
  // derivative, which is -6 for its centre and 1 for each neighbour read. If no Laplacians are
  // stored, the loop does not run and the gradient stays unchanged.
  const double factor = 2 * weight / numberOfPixels;
  size_t neighbours[6];
  for ( size_t offset = 0; offset < numberOfPixels; ++offset )
    {
      this->GetLaplacianNeighbours( offset, neighbours );
      const double share = factor * m_CorrectedImageLaplacians[offset];
      // Added to what the gradient already holds, so other terms of the objective are kept. A
      // share of 1.5 takes 9 from the centre and gives 1.5 to each of six neighbours; the sum is
      // 0, as shifting all pixels equally does not change the norm.
      gradient( offset + 1 ) -= 6 * share;
      for ( int n = 0; n < 6; ++n )
        gradient( neighbours[n] + 1 ) += share;
    }
}

} // namespace plix
