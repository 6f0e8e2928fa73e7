/*
 * Finds the value and the local gradient of a stack-entropy metric by trying small moves of single
 * warp parameters on the template pixels they can affect. The value is taken first, because the
 * gradient tasks read the resampled image values and kernel indices held by the functional. Tasks
 * then divide the control points, and a worker moves parameters in its own clones of the warps, so
 * the shared warps are only read. Changing the grid or the warps empties the per-worker stores,
 * and the next gradient builds them again.
 */
#include <registration/groupwise/SplineWarpCongealingFunctional.h>

#include <base/numerics/MathUtil.h>

#include <system/DebugOutput.h>
#include <system/InternalCheck.h>
#include <system/ThreadPoolGCD.h>

#include <algorithm>
#include <cstdlib>

namespace plix
{

// Emptying the list makes its size differ from the number of workers, which is the test
// EvaluateWithGradient uses to decide between refreshing the stores and building them.
void
SplineWarpCongealingFunctional::SetTemplateGrid( const UniformVolume::SmartPtr& templateGrid, const int downsample,
                                                 const bool useTemplateData )
{
  Superclass::SetTemplateGrid( templateGrid, downsample, useTemplateData );
  m_StaticThreadStorage.clear();
}

void
SplineWarpCongealingFunctional::InitializeXformsFromAffine( const double gridSpacing, const AffineXformVectorType& initialAffineXforms,
                                                            const bool exactSpacing )
{
  Superclass::InitializeXformsFromAffine( gridSpacing, initialAffineXforms, exactSpacing );
  m_StaticThreadStorage.clear();
}

// After a refinement the clones would still have the old control point grid, so copying the
// refined parameters into them could not work. They have to be cloned again.
void
SplineWarpCongealingFunctional::RefineTransformationGrids()
{
  Superclass::RefineTransformationGrids();
  m_StaticThreadStorage.clear();
}

// The order matters: UpdateActiveControlPoints judges stacks by m_StandardDeviationByPixel and
// must see the new indices.
void
SplineWarpCongealingFunctional::UpdateStandardDeviationByPixel()
{
  Superclass::UpdateStandardDeviationByPixel();
  this->UpdateActiveControlPoints();
}

// Starts from the flags the base leaves and only switches further control points off. The size
// tests skip the search while the flags or the kernel indices do not fit the current grid, and the
// base flags then stand.
void
SplineWarpCongealingFunctional::UpdateActiveControlPoints()
{
  Superclass::UpdateActiveControlPoints();

  const size_t numberOfControlPoints = m_VolumeOfInfluenceArray.size();
  // The kernel indices are per template pixel; before the first evaluation there are none to judge by.
  if ( m_DeactivateUninformativeMode && ( m_ActiveControlPointFlags.size() == numberOfControlPoints )
       && ( m_StandardDeviationByPixel.size() == m_TemplateNumberOfPixels ) )
    {
      const DataGrid::IndexType& dims = m_TemplateGrid->GetDims();
      for ( size_t c = 0; c < numberOfControlPoints; ++c )
        {
          if ( !m_ActiveControlPointFlags[c] )
            continue;

          bool informative = false;
          const DataGrid::RegionType& voi = m_VolumeOfInfluenceArray[c];
          // One pixel with a nonzero index is enough, so all three loops stop there. An empty
          // region leaves the control point off.
          for ( long long z = voi.From()[2]; ( z < voi.To()[2] ) && !informative; ++z )
            for ( long long y = voi.From()[1]; ( y < voi.To()[1] ) && !informative; ++y )
              {
                // Pixels are stored with x running fastest: with dims 10 and 20, y = 3 and z = 2,
                // the row starts at 10 * (3 + 20 * 2) = 430.
                const size_t row = dims[0] * ( y + dims[1] * z );
                for ( long long x = voi.From()[0]; ( x < voi.To()[0] ) && !informative; ++x )
                  informative = ( m_StandardDeviationByPixel[row + x] != 0 );
              }
          m_ActiveControlPointFlags[c] = informative;
        }
    }

  m_NumberOfActiveControlPoints = std::count( m_ActiveControlPointFlags.begin(), m_ActiveControlPointFlags.end(), true );
  if ( m_DeactivateUninformativeMode )
    DebugOutput( 2 ) << "Enabled " << m_NumberOfActiveControlPoints << "/" << m_ParametersPerXform / 3
                     << " control points as informative.\n";

  // Must follow the last change of the flags: the gradient looks at the steps alone and never
  // reads the flags.
  this->UpdateParamStepArray();
}

SplineWarpCongealingFunctional::ReturnType
SplineWarpCongealingFunctional::Evaluate()
{
  m_EntropyByPixel.resize( m_TemplateNumberOfPixels );
  return this->EvaluateStacks( ThreadPoolGCD::GetGlobalThreadPool().GetNumberOfThreads(), m_EntropyByPixel.data() );
}

// Sums and counts use entry 3 * k + d for warp k and coordinate d. The row buffers take the
// longest row of any volume of influence, so they need no resizing between control points.
void
SplineWarpCongealingFunctional::StaticThreadStorage::Initialize( const Self& functional )
{
  const size_t numberOfXforms = functional.m_XformVector.size();
  m_EntropyChangeUp.resize( 3 * numberOfXforms );
  m_EntropyChangeDown.resize( 3 * numberOfXforms );
  m_CountUp.resize( 3 * numberOfXforms );
  m_CountDown.resize( 3 * numberOfXforms );

  m_Xforms.resize( numberOfXforms );
  for ( size_t k = 0; k < numberOfXforms; ++k )
    m_Xforms[k] = functional.GetWarp( k ).Clone();

  const size_t rowLength = functional.m_MaximumNumberOfPixelsPerLineVOI;
  m_VectorList.resize( rowLength );
  m_PixelCount.resize( rowLength );
  m_RowSampleCount.resize( rowLength );
  m_RowHistograms.resize( rowLength );
  for ( HistogramType& histogram : m_RowHistograms )
    histogram.Resize( functional.GetWorkingHistogramBins(), false );

  m_NeedToCopyXformParameters = true;
}

// The value at v must come before the tasks, which compare moved images with the pixel values in
// m_Data and use the kernel indices that belong to them.
SplineWarpCongealingFunctional::ReturnType
SplineWarpCongealingFunctional::EvaluateWithGradient( ParameterVectorType& v, ParameterVectorType& g, const double step )
{
  ThreadPoolGCD& threadPool = ThreadPoolGCD::GetGlobalThreadPool();
  const size_t numberOfThreads = threadPool.GetNumberOfThreads();
  m_ThreadHistograms.resize( numberOfThreads );

  const ReturnType value = this->EvaluateAt( v );

  // A refinement or new warps leave the step array behind until the kernel indices are taken again.
  if ( m_ParamStepArray.size() != this->ParamVectorDim() )
    this->UpdateActiveControlPoints();

  PLIX_INTERNAL_CHECK( g.Dim() >= this->ParamVectorDim() );
  m_ControlPointIndexLast = m_ParametersPerXform / 3;

  if ( m_StaticThreadStorage.size() == numberOfThreads )
    {
      // The clones still hold the parameters of the previous gradient. Setting the flag leaves the
      // copying to the workers, where it runs in parallel.
      for ( StaticThreadStorage& storage : m_StaticThreadStorage )
        storage.m_NeedToCopyXformParameters = true;
    }
  else
    {
      // Empty stores are assigned first and then initialized one by one. Assigning copies of a
      // filled store would make the workers share the clones behind its smart pointers.
      m_StaticThreadStorage.assign( numberOfThreads, StaticThreadStorage() );
      for ( StaticThreadStorage& storage : m_StaticThreadStorage )
        storage.Initialize( *this );
    }

  // About four tasks per worker even out the load, since control points differ in cost: 8 workers
  // get 29 tasks and a single worker gets 1.
  std::vector<EvaluateLocalGradientThreadParameters> params( 4 * numberOfThreads - 3 );
  for ( EvaluateLocalGradientThreadParameters& param : params )
    {
      param.m_ThisObject = this;
      param.m_Step = step;
      param.m_Gradient = g.GetElements();
    }
  threadPool.Run( EvaluateLocalGradientThreadFunc, params );

  this->FinishLocalGradient( g );
  return value;
}

void
SplineWarpCongealingFunctional::EvaluateLocalGradientThreadFunc( void* args, const size_t taskIdx, const size_t taskCnt,
                                                                 const size_t threadIdx, const size_t )
{
  const EvaluateLocalGradientThreadParameters& param = *static_cast<const EvaluateLocalGradientThreadParameters*>( args );
  const Self& self = *param.m_ThisObject;

  StaticThreadStorage& storage = param.m_ThisObject->m_StaticThreadStorage[threadIdx];
  // A worker may run several tasks of one gradient, but copies the parameters only in its first.
  // This relies on EvaluateControlPointGradient putting back each parameter it moves.
  if ( storage.m_NeedToCopyXformParameters )
    {
      for ( size_t k = 0; k < storage.m_Xforms.size(); ++k )
        storage.m_Xforms[k]->CopyParamVector( self.m_XformVector[k].GetConstPtr() );
      storage.m_NeedToCopyXformParameters = false;
    }
  // The bin count may have changed since the store was made.
  for ( HistogramType& histogram : storage.m_RowHistograms )
    histogram.Resize( self.GetWorkingHistogramBins(), false );

  for ( size_t c = taskIdx; c < self.m_ControlPointIndexLast; c += taskCnt )
    self.EvaluateControlPointGradient( c, storage, param.m_Step, param.m_Gradient );
}

double
SplineWarpCongealingFunctional::GetEntropyChange( const HistogramType& histogram, const double total, const ByteType kernelIndex,
                                                  const ByteType a, const ByteType b ) const
{
  const HistogramBinType* kernel = m_HistogramKernel[kernelIndex].data();
  const long long reach = static_cast<long long>( m_HistogramKernelRadius[kernelIndex] );

  double change = 0;
  // Covers the bins that either kernel reaches. For a = 10, b = 12 and reach 3 these are bins 8 to
  // 14, and bin 11 is skipped below because it is at distance 1 from both.
  const long long from = std::min( a, b ) - reach + 1;
  const long long to = std::max( a, b ) + reach;
  for ( long long j = from; j < to; ++j )
    {
      const long long distanceA = std::llabs( j - a );
      const long long distanceB = std::llabs( j - b );
      const double weightA = ( distanceA < reach ) ? kernel[distanceA] : 0;
      const double weightB = ( distanceB < reach ) ? kernel[distanceB] : 0;
      if ( weightA == weightB )
        continue;

      const double count = histogram[j];
      // The total stays the same, because one kernel replaces another of the same shape. Only the
      // bins whose weight differs need their p ln p term exchanged.
      change += MathUtil::plogp( ( count - weightA + weightB ) / total ) - MathUtil::plogp( count / total );
    }
  return change;
}

// Accumulates changes row by row for all active warps, then turns them into gradient components.
// Tasks write to g without a lock because no two of them handle the same control point.
void
SplineWarpCongealingFunctional::EvaluateControlPointGradient( const size_t c, StaticThreadStorage& storage, const double step,
                                                              double* const g ) const
{
  const size_t numberOfXforms = m_XformVector.size();
  std::fill( storage.m_EntropyChangeUp.begin(), storage.m_EntropyChangeUp.end(), 0.0 );
  std::fill( storage.m_EntropyChangeDown.begin(), storage.m_EntropyChangeDown.end(), 0.0 );
  std::fill( storage.m_CountUp.begin(), storage.m_CountUp.end(), 0u );
  std::fill( storage.m_CountDown.begin(), storage.m_CountDown.end(), 0u );

  // A warp whose image is not active has no values in the stacks: its gradient stays 0.
  const size_t firstXform = std::min( m_ActiveImagesFrom, numberOfXforms );
  const size_t lastXform = std::min( m_ActiveImagesTo, numberOfXforms );
  const size_t fullCount = this->GetFullStackCount();
  const DataGrid::IndexType& dims = m_TemplateGrid->GetDims();
  const DataGrid::RegionType& voi = m_VolumeOfInfluenceArray[c];
  const long long xFrom = voi.From()[0];
  // An empty region gives length 0 here; a negative difference cast to size_t would become a huge
  // length.
  const size_t length = static_cast<size_t>( std::max( 0LL, voi.To()[0] - xFrom ) );

  for ( long long z = voi.From()[2]; z < voi.To()[2]; ++z )
    for ( long long y = voi.From()[1]; y < voi.To()[1]; ++y )
      {
        // The stack histograms of the row serve every warp, coordinate and direction.
        const size_t rowOffset = xFrom + dims[0] * ( y + dims[1] * z );
        for ( size_t i = 0; i < length; ++i )
          {
            storage.m_PixelCount[i] = this->AddStackToHistogram( storage.m_RowHistograms[i], rowOffset + i, rowOffset + i, false );
            storage.m_RowSampleCount[i] = storage.m_RowHistograms[i].SampleCount();
          }

        for ( size_t k = firstXform; k < lastXform; ++k )
          {
            SplineWarpXform& warp = *storage.m_Xforms[k];
            const UniformVolume& image = *m_ImageVector[k];
            const ByteType* imageData = static_cast<const ByteType*>( image.GetData()->GetDataPtr() );
            const ByteType* current = m_Data[k].data() + rowOffset;
            for ( size_t d = 0; d < 3; ++d )
              {
                const size_t q = 3 * c + d;
                const double delta = m_ParamStepArray[k * m_ParametersPerXform + q] * step;
                // Written as a negation so that a NaN step is skipped along with zero and negative
                // ones. The counts then stay 0 and so does the component.
                if ( !( delta > 0 ) )
                  continue;

                const double x0 = warp.GetParameter( q );
                for ( int up = 0; up < 2; ++up )
                  {
                    warp.SetParameter( q, up ? x0 + delta : x0 - delta );
                    warp.GetTransformedGridRow( static_cast<int>( length ), storage.m_VectorList.data(), static_cast<int>( xFrom ),
                                                static_cast<int>( y ), static_cast<int>( z ) );

                    double& change = ( up ? storage.m_EntropyChangeUp : storage.m_EntropyChangeDown )[3 * k + d];
                    unsigned int& count = ( up ? storage.m_CountUp : storage.m_CountDown )[3 * k + d];
                    for ( size_t i = 0; i < length; ++i )
                      {
                        const ByteType a = current[i];
                        // The value 255 marks a missing sample. Only stacks with a value from
                        // every image are used, and the moved image must have one both before and
                        // after the step.
                        if ( ( storage.m_PixelCount[i] != fullCount ) || ( a == 255 ) )
                          continue;

                        ByteType b;
                        if ( !image.ProbeData( b, imageData, storage.m_VectorList[i] ) || ( b == 255 ) )
                          continue;

                        // A stack whose value does not change still counts, with a change of 0, so
                        // that the mean is taken over all usable stacks.
                        ++count;
                        if ( b != a )
                          change += this->GetEntropyChange( storage.m_RowHistograms[i], storage.m_RowSampleCount[i],
                                                            m_StandardDeviationByPixel[rowOffset + i], a, b );
                      }
                  }
                // Puts back the saved value itself; undoing the step by arithmetic could leave a
                // rounding error in the clone.
                warp.SetParameter( q, x0 );
              }
          }
      }

  for ( size_t k = 0; k < numberOfXforms; ++k )
    for ( size_t d = 0; d < 3; ++d )
      {
        const size_t e = 3 * k + d;
        double& component = g[k * m_ParametersPerXform + 3 * c + d];
        component = 0;
        if ( storage.m_CountUp[e] && storage.m_CountDown[e] )
          {
            const double up = storage.m_EntropyChangeUp[e] / storage.m_CountUp[e];
            const double down = storage.m_EntropyChangeDown[e] / storage.m_CountDown[e];
            // Gains of 0.02 up and -0.01 down give 0.03. Gains of -0.01 and -0.03 give 0, because
            // neither direction improves on the current position.
            if ( ( up > 0 ) || ( down > 0 ) )
              component = up - down;
          }
      }
}

} // namespace plix
