#include <registration/imagepair/ImagePairNonrigidRegistrationFunctional.h>

#include <base/numerics/JointHistogramBase.h>

#include <system/DebugOutput.h>
#include <system/InternalCheck.h>
#include <system/ThreadPoolGCD.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <vector>

namespace plix
{

namespace
{

/// One task of a loop over control points: tasks take the next control point until none is left, so the result
/// of each control point does not depend on the task that computed it.
struct AdaptiveFixTaskInfo
{
  const std::function<void( size_t, size_t )>* m_Body = nullptr;
  std::atomic<size_t>* m_Next = nullptr;
  size_t m_Count = 0;
};

void
AdaptiveFixControlPointTask( void* args, const size_t, const size_t, const size_t threadIdx, const size_t )
{
  const AdaptiveFixTaskInfo& info = *static_cast<const AdaptiveFixTaskInfo*>( args );
  for ( size_t controlPoint = ( *info.m_Next )++; controlPoint < info.m_Count; controlPoint = ( *info.m_Next )++ )
    ( *info.m_Body )( controlPoint, threadIdx );
}

/// body( control point, worker index ) for every control point, on the global pool.
void
ForEachControlPoint( const size_t count, const size_t numberOfTasks, const std::function<void( size_t, size_t )>& body )
{
  if ( !count )
    return;
  std::atomic<size_t> next( 0 );
  std::vector<AdaptiveFixTaskInfo> tasks( std::min( count, numberOfTasks ) );
  for ( AdaptiveFixTaskInfo& task : tasks )
    {
      task.m_Body = &body;
      task.m_Next = &next;
      task.m_Count = count;
    }
  ThreadPoolGCD::GetGlobalThreadPool().Run( AdaptiveFixControlPointTask, tasks );
}

} // namespace

void
ImagePairNonrigidRegistrationFunctional::UpdateWarpFixedParameters()
{
  PLIX_INTERNAL_CHECK( m_Warp && ( m_WarpedVolume.size() == m_ReferenceGrid->GetNumberOfPixels() ) );

  const size_t fixedControlPoints
      = ( m_ReferenceDataClass == DATACLASS_LABEL ) ? this->FixEmptyLabelControlPoints() : this->FixUninformativeControlPoints();

  for ( size_t idx = 0; idx < m_ParamVectorDim; ++idx )
    m_StepScaleVector[idx] = m_Warp->GetParameterActive( idx ) ? this->GetParamStep( idx, 1.0 ) : 0.0;

  DebugOutput( 1 ).GetStream().printf( "Deactivated %d out of %d parameters.\n", static_cast<int>( 3 * fixedControlPoints ),
                                       static_cast<int>( m_ParamVectorDim ) );

  m_WarpNeedsFixUpdate = false;
}

void
ImagePairNonrigidRegistrationFunctional::ActivateParameters()
{
  if ( m_ActiveCoordinates )
    m_Warp->SetParametersActive( m_ActiveCoordinates->c_str() );
  else
    m_Warp->SetParametersActive();
}

size_t
ImagePairNonrigidRegistrationFunctional::FixEmptyLabelControlPoints()
{
  const double unset = std::numeric_limits<double>::infinity();
  this->ActivateParameters();

  const size_t numberOfControlPoints = m_ParamVectorDim / 3;
  std::vector<char> empty( numberOfControlPoints, 1 );
  ForEachControlPoint( numberOfControlPoints, m_NumberOfTasks, [&]( const size_t controlPoint, const size_t ) {
    const IndexRegionType range = this->GetControlPointRange( controlPoint );
    bool isEmpty = true;
    for ( long long z = range.From()[2]; isEmpty && ( z < range.To()[2] ); ++z )
      for ( long long y = range.From()[1]; isEmpty && ( y < range.To()[1] ); ++y )
        {
          long long r = range.From()[0] + m_DimsX * ( y + m_DimsY * z );
          for ( long long x = range.From()[0]; isEmpty && ( x < range.To()[0] ); ++x, ++r )
            {
              const double stored = m_WarpedVolume[r];
              isEmpty = ( m_Metric->GetSampleX( r ) == 0 ) && ( ( stored == unset ) || ( stored == 0 ) );
            }
        }
    empty[controlPoint] = isEmpty;
  } );

  size_t fixed = 0;
  for ( size_t controlPoint = 0; controlPoint < numberOfControlPoints; ++controlPoint )
    {
      if ( empty[controlPoint] )
        {
          for ( size_t param = 3 * controlPoint; param < 3 * controlPoint + 3; ++param )
            m_Warp->SetParameterInactive( param );
          ++fixed;
        }
    }
  return fixed;
}

size_t
ImagePairNonrigidRegistrationFunctional::FixUninformativeControlPoints()
{
  const double unset = std::numeric_limits<double>::infinity();

  if ( !m_ConsistencyHistogram )
    {
      const Types::Range<double> rangeX = m_Metric->GetDataRangeX();
      const Types::Range<double> rangeY = m_Metric->GetDataRangeY();
      m_ConsistencyHistogram = SmartPointer<JointHistogram<long long>>(
          new JointHistogram<long long>( JointHistogramBase::CalcNumBins( m_Metric->GetNumberOfSamplesX(), rangeX ),
                                         JointHistogramBase::CalcNumBins( m_Metric->GetNumberOfSamplesY(), rangeY ) ) );
      m_ConsistencyHistogram->SetRangeX( rangeX );
      m_ConsistencyHistogram->SetRangeY( rangeY );
    }

  // The consistency histogram is the pattern of one copy per worker.
  std::vector<JointHistogram<long long>> histograms( m_NumberOfThreads, *m_ConsistencyHistogram );
  const size_t numberOfControlPoints = m_ParamVectorDim / 3;
  std::vector<double> entropyRef( numberOfControlPoints ), entropyFlt( numberOfControlPoints );
  ForEachControlPoint( numberOfControlPoints, m_NumberOfTasks, [&]( const size_t controlPoint, const size_t threadIdx ) {
    JointHistogram<long long>& histogram = histograms[threadIdx];
    histogram.Reset();
    const IndexRegionType range = this->GetControlPointRange( controlPoint );
    for ( long long z = range.From()[2]; z < range.To()[2]; ++z )
      for ( long long y = range.From()[1]; y < range.To()[1]; ++y )
        {
          long long r = range.From()[0] + m_DimsX * ( y + m_DimsY * z );
          for ( long long x = range.From()[0]; x < range.To()[0]; ++x, ++r )
            {
              const double stored = m_WarpedVolume[r];
              if ( stored != unset )
                histogram.Increment( histogram.ValueToBinX( m_Metric->GetSampleX( r ) ), histogram.ValueToBinY( stored ) );
            }
        }
    histogram.GetMarginalEntropies( entropyRef[controlPoint], entropyFlt[controlPoint] );
  } );

  if ( !numberOfControlPoints )
    return 0;

  const auto [minRef, maxRef] = std::minmax_element( entropyRef.begin(), entropyRef.end() );
  const auto [minFlt, maxFlt] = std::minmax_element( entropyFlt.begin(), entropyFlt.end() );
  const double thresholdRef = *minRef + m_AdaptiveFixThreshFactor * ( *maxRef - *minRef );
  const double thresholdFlt = *minFlt + m_AdaptiveFixThreshFactor * ( *maxFlt - *minFlt );

  this->ActivateParameters();
  size_t fixed = 0;
  for ( size_t controlPoint = 0; controlPoint < numberOfControlPoints; ++controlPoint )
    {
      if ( ( entropyRef[controlPoint] < thresholdRef ) && ( entropyFlt[controlPoint] < thresholdFlt ) )
        {
          for ( size_t param = 3 * controlPoint; param < 3 * controlPoint + 3; ++param )
            m_Warp->SetParameterInactive( param );
          ++fixed;
        }
    }
  return fixed;
}

} // namespace plix
