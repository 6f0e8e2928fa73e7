/*
 * Fills the corrected image from several passes by weighted averaging with a Gaussian kernel, in
 * two ways. The isotropic way walks the pass pixels, maps each into the grid and spreads its value
 * over nearby grid pixels, dividing the sums at the end. The anisotropic way walks the grid
 * pixels, maps each into the passes and gathers nearby values, which lets workers share the grid.
 * Both reset the per-pixel bounds, read the passes through GetActivePasses, then record the
 * smallest and largest value reaching each pixel. The pass transformations must be set beforehand.
 */
#include <recon/VolumeInjectionReconstruction.h>

#include <base/filter/ThreadPoolLoop.h>
#include <base/numerics/DataTypeTraits.h>

#include <system/Console.h>
#include <system/ExitException.h>
#include <system/Progress.h>

#include <algorithm>
#include <cmath>

namespace plix
{

// The tolerance keeps a sample that lies exactly on the radius inside despite rounding.
double
VolumeInjectionReconstruction::SquaredRadiusLimit( const double kernelRadius )
{
  // Distances are compared squared; a negative radius admits nothing, not its mirror image.
  const double limit = kernelRadius + KernelRadiusTolerance;
  // Squaring a limit of -2 would give 4 and admit samples up to distance 2; -1 lies below any
  // squared distance, so the callers' test fails even at distance 0.
  return ( limit >= 0 ) ? limit * limit : -1.0;
}

// Starts the bounds inverted, upper at the bottom of the original range and lower at its top, so
// that the first value to arrive sets both by plain min and max. With a range of 0 to 255, a first
// value of 100 turns lower 255 and upper 0 into 100 and 100. A pixel that nothing reaches keeps
// the inverted pair.
void
VolumeInjectionReconstruction::ResetPixelBounds()
{
  const size_t numberOfPixels = m_CorrectedImage->GetNumberOfPixels();
  m_PixelUpperBounds.Resize( numberOfPixels );
  m_PixelUpperBounds.Fill( m_OriginalImageRange.m_LowerBound );
  m_PixelLowerBounds.Resize( numberOfPixels );
  m_PixelLowerBounds.Fill( m_OriginalImageRange.m_UpperBound );
}

// Returns one entry per pass with positive weight, in pass order, so an index into the result is
// not a pass number once a pass is left out. The inverse matrices take pass locations to the grid,
// as the isotropic injection needs; the forward ones take grid locations to the passes. The
// transformation is kept as a plain pointer, so m_TransformationsToPassImages must stay unchanged
// while the result is in use.
std::vector<VolumeInjectionReconstruction::PassSamples>
VolumeInjectionReconstruction::GetActivePasses( const bool inverseMatrices ) const
{
  std::vector<PassSamples> passes;
  for ( size_t pass = 0; pass < static_cast<size_t>( m_NumberOfPasses ); ++pass )
    {
      // Written as a negation so that a weight that is not a number is dropped along with zero and
      // negative ones.
      if ( !( m_PassWeights[pass] > 0 ) )
        continue;

      PassSamples samples;
      samples.m_Weight = m_PassWeights[pass];
      samples.m_Image = m_OriginalPassImages[pass];
      samples.m_Xform = m_TransformationsToPassImages[pass];
      for ( int axis = 0; axis < 3; ++axis )
        {
          samples.m_Offset[axis] = samples.m_Image->m_Offset[axis];
          samples.m_Delta[axis] = samples.m_Image->m_Delta[axis];
          samples.m_Dims[axis] = samples.m_Image->m_Dims[axis];
        }
      const AffineXform* affine = dynamic_cast<const AffineXform*>( samples.m_Xform );
      if ( affine )
        {
          samples.m_IsAffine = true;
          // A singular matrix throws here, before any pixel of this pass is touched.
          samples.m_Matrix = inverseMatrices ? affine->GetInverse()->GetMatrix() : affine->GetMatrix();
        }

      // Values as doubles with a mask, read once, so that the pixel loops make no virtual call or test per value.
      // A value that is not finite is missing data, like padding: one would make every grid pixel it reaches not a
      // number.
      const TypedArray& data = *samples.m_Image->GetData();
      const size_t numberOfPixels = samples.m_Image->GetNumberOfPixels();
      samples.m_Values.resize( numberOfPixels );
      samples.m_HasValue.resize( numberOfPixels );
      // The operand order matters: Get fills m_Values[offset] before isfinite reads it.
      for ( size_t offset = 0; offset < numberOfPixels; ++offset )
        samples.m_HasValue[offset] = ( data.Get( samples.m_Values[offset], offset ) && std::isfinite( samples.m_Values[offset] ) ) ? 1 : 0;

      passes.push_back( std::move( samples ) );
    }
  return passes;
}

// Adds one pass value to the grid pixels within the radius of u, its location in grid space. The
// cell only centres the search box; the distance test decides which pixels take part. Both sum
// arrays gather contributions across calls, and the caller divides them after the last pass.
void
VolumeInjectionReconstruction::SpreadIsotropic( const double value, const double passWeight, const Xform::SpaceVectorType& u,
                                                const long long cell[3], const long long halfWidth[3], const double radiusSquared,
                                                const double c, std::vector<double>& weightedSums, std::vector<double>& weightSums )
{
  const UniformVolume& grid = *m_CorrectedImage;
  double gridOffset[3], gridDelta[3];
  long long from[3], to[3];
  for ( int axis = 0; axis < 3; ++axis )
    {
      // Subtracting u here makes gridOffset + index * gridDelta the signed distance from the
      // sample. With grid offset 0, spacing 2 and u = 5, pixel 3 gives -5 + 6 = 1.
      gridOffset[axis] = grid.m_Offset[axis] - u[axis];
      gridDelta[axis] = grid.m_Delta[axis];
      // Half-open range clipped to the grid: cell 1 with half width 2 on an axis of 10 pixels
      // gives from = max(-1, 0) = 0 and to = min(4, 10) = 4, so pixels 0 to 3.
      from[axis] = std::max<long long>( cell[axis] - halfWidth[axis], 0 );
      to[axis] = std::min<long long>( cell[axis] + halfWidth[axis] + 1, grid.m_Dims[axis] );
    }

  const long long nextJ = grid.m_Dims[0], nextK = grid.m_Dims[0] * grid.m_Dims[1];
  for ( long long k = from[2]; k < to[2]; ++k )
    {
      const double dz = gridOffset[2] + k * gridDelta[2];
      for ( long long j = from[1]; j < to[1]; ++j )
        {
          const double dy = gridOffset[1] + j * gridDelta[1];
          const double dyz = dy * dy + dz * dz;
          size_t offset = from[0] + nextJ * j + nextK * k;
          for ( long long i = from[0]; i < to[0]; ++i, ++offset )
            {
              const double dx = gridOffset[0] + i * gridDelta[0];
              const double distanceSquared = dx * dx + dyz;
              if ( distanceSquared <= radiusSquared )
                {
                  // c is negative, so the weight falls with distance: for sigma 1, c is -0.5 and a
                  // pixel at distance 1 gets about 0.607 times the pass weight.
                  const double weight = passWeight * std::exp( c * distanceSquared );
                  weightedSums[offset] += value * weight;
                  weightSums[offset] += weight;
                  // The bounds are addressed from 1, the sums from 0.
                  m_PixelLowerBounds( offset + 1 ) = std::min( m_PixelLowerBounds( offset + 1 ), value );
                  m_PixelUpperBounds( offset + 1 ) = std::max( m_PixelUpperBounds( offset + 1 ), value );
                }
            }
        }
    }
}

// Sigma and radius are in the units of the grid spacing here, whereas VolumeInjectionAnisotropic
// counts them in grid pixels. Neighbouring samples add to the same grid pixels, so this loop
// cannot be split over threads without separate sums and bounds.
void
VolumeInjectionReconstruction::VolumeInjectionIsotropic( const double kernelSigma, const double kernelRadius )
{
  UniformVolume& grid = *m_CorrectedImage;
  const size_t numberOfPixels = grid.GetNumberOfPixels();
  grid.GetData()->ClearArray();
  this->ResetPixelBounds();

  long long halfWidth[3];
  // The extra cell allows for the position of a sample inside its cell. With radius 2.5 and
  // spacing 1 the half width is 3: a sample at 4.9, in cell 4, reaches pixel 7 at distance 2.1,
  // which a half width of 2 would miss.
  for ( int axis = 0; axis < 3; ++axis )
    {
      // Limited to the grid: a box never reaches further, and a huge radius must not overflow the cast.
      const double cells
          = std::min<double>( std::trunc( kernelRadius / grid.m_Delta[axis] ) + 1, static_cast<double>( grid.m_Dims[axis] ) );
      halfWidth[axis] = static_cast<long long>( cells );
    }
  const double radiusSquared = SquaredRadiusLimit( kernelRadius );
  const double c = -1.0 / ( 2 * kernelSigma * kernelSigma );

  std::vector<double> weightedSums( numberOfPixels, 0.0 );
  std::vector<double> weightSums( numberOfPixels, 0.0 );

  Progress::Begin( 0, static_cast<double>( m_NumberOfPasses ), 1, "Isotropic Volume Injection" );
  try
    {
      // Index into passes, which has no entry for a pass without positive weight. With weights 1,
      // 0 and 2 it holds two entries, and pass 2 reads passes[1]. The weight test in the loop must
      // match the one in GetActivePasses, or samples would be paired with the wrong pass.
      size_t activePass = 0;
      // Called inside the try block because a singular matrix throws, and the progress begun above
      // must then be ended.
      const std::vector<PassSamples> passes = this->GetActivePasses( true /*inverseMatrices*/ );
      for ( long long pass = 0; pass < m_NumberOfPasses; ++pass )
        {
          Progress::SetProgress( static_cast<double>( pass ) );
          if ( !( m_PassWeights[pass] > 0 ) )
            continue;

          const PassSamples& samples = passes[activePass++];
          const UniformVolume& image = *samples.m_Image;
          // Steps in the header of the innermost loop, so a continue in the body keeps it in line
          // with pi, pj and pk.
          size_t passOffset = 0;
          for ( long long pk = 0; pk < image.m_Dims[2]; ++pk )
            for ( long long pj = 0; pj < image.m_Dims[1]; ++pj )
              for ( long long pi = 0; pi < image.m_Dims[0]; ++pi, ++passOffset )
                {
                  if ( !samples.m_HasValue[passOffset] )
                    continue;

                  Xform::SpaceVectorType passLocation;
                  passLocation[0] = image.m_Offset[0] + pi * image.m_Delta[0];
                  passLocation[1] = image.m_Offset[1] + pj * image.m_Delta[1];
                  passLocation[2] = image.m_Offset[2] + pk * image.m_Delta[2];
                  Xform::SpaceVectorType u;
                  if ( samples.m_IsAffine )
                    {
                      u = passLocation * samples.m_Matrix;
                    }
                  else if ( !samples.m_Xform->ApplyInverse( passLocation, u, 0.01 ) )
                    {
                      // One location that cannot be inverted stops the whole reconstruction; the
                      // exception leaves through the handler below.
                      StdErr
                          << "ERROR: failed to apply inverse transformation in VolumeInjectionReconstruction::VolumeInjectionIsotropic\n";
                      throw ExitException( 1 );
                    }

                  // A pixel a rounding error below the first grid plane lies on it.
                  Xform::SpaceVectorType cellLocation = u;
                  for ( int axis = 0; axis < 3; ++axis )
                    if ( cellLocation[axis] < grid.m_Offset[axis] && cellLocation[axis] >= grid.m_Offset[axis] - KernelRadiusTolerance )
                      cellLocation[axis] = grid.m_Offset[axis];
                  long long cell[3];
                  // Only this search uses the snapped location; SpreadIsotropic measures distances
                  // from u itself. A sample for which no cell is found contributes nothing.
                  if ( !grid.FindVoxel( cellLocation, cell ) )
                    continue;
                  this->SpreadIsotropic( samples.m_Values[passOffset], samples.m_Weight, u, cell, halfWidth, radiusSquared, c, weightedSums,
                                         weightSums );
                }
        }
    }
  catch ( ... )
    {
      Progress::Done();
      throw;
    }

  float* corrected = static_cast<float*>( grid.GetData()->GetDataPtr( 0 ) );
  // Dividing by the weight that arrived means the pass weights need not add up to 1. A pixel whose
  // weight sum is 0 keeps the cleared value.
  for ( size_t offset = 0; offset < numberOfPixels; ++offset )
    if ( weightSums[offset] > 0 )
      corrected[offset] = static_cast<float>( weightedSums[offset] / weightSums[offset] );

  Progress::Done();
}

// Computes one grid pixel as the weighted mean of the pass values around it, and returns true when
// it had to write padding instead. It writes only the entries of its own offset, in the image and
// in the bounds, and leaves the passes unchanged, so calls for different offsets can run at the
// same time.
bool
VolumeInjectionReconstruction::InjectAnisotropic( const size_t offset, const std::vector<PassSamples>& passes, const double c,
                                                  const double radiusSquared, const long long pixelRadius, float* corrected )
{
  const UniformVolume& grid = *m_CorrectedImage;
  // Splits the offset with x running fastest: on a grid of 10 x 8 x 5, offset 123 gives 123 % 10 =
  // 3, 12 % 8 = 4 and 123 / 80 = 1.
  const long long gridIndex[3]
      = { static_cast<long long>( offset ) % grid.m_Dims[0], ( static_cast<long long>( offset ) / grid.m_Dims[0] ) % grid.m_Dims[1],
          static_cast<long long>( offset ) / ( grid.m_Dims[0] * grid.m_Dims[1] ) };
  Xform::SpaceVectorType gridLocation;
  double gridDelta[3];
  for ( int axis = 0; axis < 3; ++axis )
    {
      gridDelta[axis] = grid.m_Delta[axis];
      gridLocation[axis] = grid.m_Offset[axis] + gridIndex[axis] * gridDelta[axis];
    }

  double weightedSum = 0, weightSum = 0;
  double lower = m_PixelLowerBounds( offset + 1 ), upper = m_PixelUpperBounds( offset + 1 );
  for ( const PassSamples& samples : passes )
    {
      const Xform::SpaceVectorType transformed
          = samples.m_IsAffine ? gridLocation * samples.m_Matrix : samples.m_Xform->Apply( gridLocation );
      const double t[3] = { transformed[0], transformed[1], transformed[2] };

      long long from[3], to[3];
      bool boxEmpty = false;
      for ( int axis = 0; axis < 3; ++axis )
        {
          // In double first: a location far outside (or not a number) must not reach the integer cast. The slack
          // keeps a location a rounding error below a pass pixel in the box of that pixel.
          const double index = std::floor( ( t[axis] - samples.m_Offset[axis] ) / samples.m_Delta[axis] + KernelRadiusTolerance );
          if ( !( index >= -pixelRadius - 1 && index <= samples.m_Dims[axis] + pixelRadius ) )
            {
              boxEmpty = true;
              break;
            }
          const long long i = static_cast<long long>( index );
          // With radius 2 and 10 pixels, index 4 gives pixels 2 to 6. The outermost accepted
          // indices, -3 and 12, give from = to, so the loops below do nothing.
          from[axis] = std::max<long long>( i - pixelRadius, 0 );
          to[axis] = std::min<long long>( i + pixelRadius + 1, samples.m_Dims[axis] );
        }
      if ( boxEmpty )
        continue;

      const double* values = samples.m_Values.data();
      const unsigned char* hasValue = samples.m_HasValue.data();
      for ( long long k = from[2]; k < to[2]; ++k )
        {
          // Dividing by the grid spacing measures distance in grid pixels, so the kernel stretches
          // with the grid: with spacing 1 in x and 3 in z, a sample 3 away in z weighs as much as
          // one 1 away in x.
          const double ez = ( samples.m_Offset[2] + k * samples.m_Delta[2] - t[2] ) / gridDelta[2];
          for ( long long j = from[1]; j < to[1]; ++j )
            {
              const double ey = ( samples.m_Offset[1] + j * samples.m_Delta[1] - t[1] ) / gridDelta[1];
              const double eyz = ey * ey + ez * ez;
              size_t passOffset = from[0] + samples.m_Dims[0] * ( j + samples.m_Dims[1] * k );
              for ( long long i = from[0]; i < to[0]; ++i, ++passOffset )
                {
                  if ( !hasValue[passOffset] )
                    continue;
                  const double ex = ( samples.m_Offset[0] + i * samples.m_Delta[0] - t[0] ) / gridDelta[0];
                  const double distanceSquared = ex * ex + eyz;
                  if ( distanceSquared <= radiusSquared )
                    {
                      const double value = values[passOffset];
                      const double weight = samples.m_Weight * std::exp( c * distanceSquared );
                      weightedSum += value * weight;
                      weightSum += weight;
                      lower = std::min( lower, value );
                      upper = std::max( upper, value );
                    }
                }
            }
        }
    }

  m_PixelLowerBounds( offset + 1 ) = lower;
  m_PixelUpperBounds( offset + 1 ) = upper;
  if ( weightSum > 0 )
    {
      corrected[offset] = static_cast<float>( weightedSum / weightSum );
      return false;
    }
  corrected[offset] = DataTypeTraits<float>::ChoosePaddingValue();
  return true;
}

// The bounds and the passes must be ready before the workers start, since InjectAnisotropic reads
// both.
void
VolumeInjectionReconstruction::VolumeInjectionAnisotropic( const double kernelSigma, const double kernelRadius )
{
  const double c = -1.0 / ( 2 * kernelSigma * kernelSigma );
  const size_t numberOfPixels = m_CorrectedImage->GetNumberOfPixels();
  this->ResetPixelBounds();
  // Truncated like the radius of the box; no pass reaches further than its own size.
  long long pixelRadius = 0;
  // A radius of 2.7 gives 2 pass pixels to either side; a radius that is zero, negative or not a
  // number leaves 0. The cap keeps the cast in range.
  if ( kernelRadius > 0 )
    pixelRadius = static_cast<long long>( std::min<double>( kernelRadius, static_cast<double>( 1LL << 40 ) ) );

  const double radiusSquared = SquaredRadiusLimit( kernelRadius );
  // Done before Progress::Begin, so a singular matrix throws while no progress is open.
  const std::vector<PassSamples> passes = this->GetActivePasses( false /*inverseMatrices*/ );
  float* corrected = static_cast<float*>( m_CorrectedImage->GetData()->GetDataPtr( 0 ) );
  // Whether a worker left a pixel without value; the padding value is declared once, after the workers.
  std::vector<unsigned char> paddedByWorker( ThreadPoolLoop::GetNumberOfWorkers(), 0 );

  // Grid pixels are independent, so they are shared out over the workers in runs of consecutive offsets; the
  // progress steps on the calling thread between chunks.
  const size_t progressStep = 100000;
  const size_t itemLength = 1024;
  Progress::Begin( 0, static_cast<double>( numberOfPixels ), static_cast<double>( progressStep ), "Anisotropic Volume Injection" );
  for ( size_t chunk = 0; chunk < numberOfPixels; chunk += progressStep )
    {
      Progress::SetProgress( static_cast<double>( chunk ) );
      const size_t chunkEnd = std::min( chunk + progressStep, numberOfPixels );
      // Rounds up so that the tail gets an item: 100000 pixels make 98 items, the last of which
      // starts at 99328 and is cut to 672 pixels by itemEnd.
      const size_t numberOfItems = ( chunkEnd - chunk + itemLength - 1 ) / itemLength;
      ThreadPoolLoop::ForEach( numberOfItems, [&]( const size_t item, const size_t worker ) {
        const size_t itemEnd = std::min( chunk + ( item + 1 ) * itemLength, chunkEnd );
        for ( size_t offset = chunk + item * itemLength; offset < itemEnd; ++offset )
          if ( this->InjectAnisotropic( offset, passes, c, radiusSquared, pixelRadius, corrected ) )
            paddedByWorker[worker] = 1;
      } );
    }
  // Each worker sets only its own byte, so no lock is needed; the packed bits of a vector of bool
  // would be shared between workers.
  if ( std::find( paddedByWorker.begin(), paddedByWorker.end(), 1 ) != paddedByWorker.end() )
    m_CorrectedImage->GetData()->SetPaddingValue( DataTypeTraits<float>::ChoosePaddingValue() );
  Progress::Done();
}

} // namespace plix
