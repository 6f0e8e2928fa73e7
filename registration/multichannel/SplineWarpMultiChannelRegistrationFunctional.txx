#include <registration/multichannel/SplineWarpMultiChannelRegistrationFunctional.h>

#include <base/filter/ThreadPoolLoop.h>
#include <base/numerics/Histogram.h>

#include <system/Console.h>
#include <system/DebugOutput.h>
#include <system/ExitException.h>
#include <system/InternalCheck.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace plix
{

template <class TMetricFunctional>
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::SplineWarpMultiChannelRegistrationFunctional()
    : m_NumberOfThreads( ThreadPoolLoop::GetNumberOfWorkers() )
{}

template <class TMetricFunctional>
void
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::InitTransformation( const Vector3D& domain, const double gridSpacing,
                                                                                     const bool exact )
{
  if ( this->m_ReferenceChannels.empty() )
    {
      StdErr
          << "ERROR: call to SplineWarpMultiChannelRegistrationFunctional::InitTransformation() before reference channel image was set.\n";
      throw ExitException( 1 );
    }

  this->m_Transformation.Init( domain, gridSpacing, &m_InitialAffineXform, exact );
  m_ThreadTransformations.resize( m_NumberOfThreads );
  for ( SplineWarpXform::SmartPtr& warp : m_ThreadTransformations )
    warp = SplineWarpXform::SmartPtr( new SplineWarpXform( domain, gridSpacing, &m_InitialAffineXform, exact ) );

  this->UpdateTransformationData();
}

template <class TMetricFunctional>
void
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::RefineTransformation()
{
  this->m_Transformation.Refine();
  for ( SplineWarpXform::SmartPtr& warp : m_ThreadTransformations )
    warp->Refine();

  this->UpdateTransformationData();
}

template <class TMetricFunctional>
UniformVolume::CoordinateRegionType
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::GetReferenceDomain() const
{
  const UniformVolume& reference = *this->m_ReferenceChannels[0];
  return UniformVolume::CoordinateRegionType( reference.m_Offset, reference.m_Offset + reference.m_Size );
}

template <class TMetricFunctional>
void
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::UpdateTransformationData()
{
  // Before the first reference channel there is no grid to bind, and an empty warp has nothing to bind it to.
  if ( this->m_ReferenceChannels.empty() )
    return;

  const UniformVolume& reference = *this->m_ReferenceChannels[0];
  if ( this->m_Transformation.ParamVectorDim() )
    this->m_Transformation.RegisterVolume( reference );
  for ( SplineWarpXform::SmartPtr& warp : m_ThreadTransformations )
    if ( warp->ParamVectorDim() )
      warp->RegisterVolume( reference );

  m_StepScaleVector.resize( this->VariableParamVectorDim() );
  for ( size_t idx = 0; idx < m_StepScaleVector.size(); ++idx )
    m_StepScaleVector[idx] = this->GetParamStep( idx, 1.0 );

  const UniformVolume::CoordinateRegionType domain = this->GetReferenceDomain();
  m_VolumeOfInfluenceArray.resize( this->m_Transformation.ParamVectorDim() / 3 );
  for ( size_t c = 0; c < m_VolumeOfInfluenceArray.size(); ++c )
    m_VolumeOfInfluenceArray[c] = reference.GetGridRange( this->m_Transformation.GetVolumeOfInfluence( 3 * c, domain ) );

  m_UpdateTransformationFixedControlPointsRequired = true;
}

template <class TMetricFunctional>
void
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::AllocateReformattedFloatingChannels()
{
  const size_t numberOfVoxels = this->m_ReferenceChannels.empty() ? 0 : this->m_ReferenceChannels[0]->GetNumberOfPixels();
  m_ReformattedFloatingChannels.assign( this->m_FloatingChannels.size(),
                                        std::vector<float>( numberOfVoxels, std::numeric_limits<float>::quiet_NaN() ) );
}

template <class TMetricFunctional>
void
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::ClearAllChannels()
{
  this->ClearReformattedFloatingChannels();
  this->Superclass::ClearAllChannels();
}

template <class TMetricFunctional>
void
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::GetFloatingValueFactors( const SplineWarpXform&, double* const factors,
                                                                                          const long long, const long long, const long long,
                                                                                          const size_t n ) const
{
  std::fill( factors, factors + n, 1.0 );
}

template <class TMetricFunctional>
template <bool TStore>
void
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::SampleVoxel( MetricData& data, double* const sample,
                                                                              const size_t referenceIndex, const Vector3D& floatingLocation,
                                                                              const double factor, std::vector<double>* const journal )
{
  if ( !this->GetReferenceSample( sample, referenceIndex ) )
    return;

  const size_t numberOfFloatingChannels = this->m_FloatingInterpolators.size();
  double* const floating = sample + this->m_ReferenceValues.size();
  bool valid = this->GetFloatingSample( floating, floatingLocation );
  for ( size_t c = 0; valid && ( c < numberOfFloatingChannels ); ++c )
    {
      const float value = static_cast<float>( factor * floating[c] );
      valid = std::isfinite( value );
      floating[c] = value;
    }

  if constexpr ( TStore )
    {
      for ( size_t c = 0; c < numberOfFloatingChannels; ++c )
        m_ReformattedFloatingChannels[c][referenceIndex]
            = valid ? static_cast<float>( floating[c] ) : std::numeric_limits<float>::quiet_NaN();
    }

  if ( valid )
    {
      if ( journal )
        journal->insert( journal->end(), sample, sample + this->m_NumberOfChannels );
      else
        data.Add( sample );
    }
}

template <class TMetricFunctional>
template <bool TStore>
void
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::SampleRow( const SplineWarpXform& warp, MetricData& data,
                                                                            WorkerScratch& scratch, const long long x, const size_t n,
                                                                            const long long y, const long long z,
                                                                            std::vector<double>* const journal )
{
  this->GetFloatingValueFactors( warp, scratch.m_Factors.data(), x, y, z, n );
  const size_t rowOffset = static_cast<size_t>( x + this->m_ReferenceDims[0] * ( y + this->m_ReferenceDims[1] * z ) );
  for ( size_t i = 0; i < n; ++i )
    this->SampleVoxel<TStore>( data, scratch.m_Sample.data(), rowOffset + i, scratch.m_Locations[i], scratch.m_Factors[i], journal );
}

template <class TMetricFunctional>
template <bool TStore>
void
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::SampleAt( MetricData& data, const size_t referenceIndex,
                                                                           const Vector3D& floatingLocation )
{
  const long long dimX = this->m_ReferenceDims[0];
  const long long dimY = this->m_ReferenceDims[1];
  const long long index = static_cast<long long>( referenceIndex );

  double factor;
  this->GetFloatingValueFactors( this->m_Transformation, &factor, index % dimX, ( index / dimX ) % dimY, index / ( dimX * dimY ), 1 );
  std::vector<double> sample( this->m_NumberOfChannels );
  this->SampleVoxel<TStore>( data, sample.data(), referenceIndex, floatingLocation, factor );
}

template <class TMetricFunctional>
void
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::ContinueMetric( MetricData& data, const size_t referenceIndex,
                                                                                 const Vector3D& floatingLocation )
{
  this->SampleAt<false>( data, referenceIndex, floatingLocation );
}

template <class TMetricFunctional>
void
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::ContinueMetricStoreReformatted( MetricData& data,
                                                                                                 const size_t referenceIndex,
                                                                                                 const Vector3D& floatingLocation )
{
  if ( m_ReformattedFloatingChannels.size() != this->m_FloatingChannels.size() )
    this->AllocateReformattedFloatingChannels();
  this->SampleAt<true>( data, referenceIndex, floatingLocation );
}

template <class TMetricFunctional>
void
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::PrepareScratch( WorkerScratch& scratch )
{
  const size_t rowLength = static_cast<size_t>( this->m_ReferenceDims[0] );
  scratch.m_Sample.resize( this->m_NumberOfChannels );
  scratch.m_Locations.resize( rowLength );
  scratch.m_Factors.resize( rowLength );
  scratch.m_Local.Init( this );
  scratch.m_Work.Init( this );
}

template <class TMetricFunctional>
double
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::EvaluateComplete( double& constraint )
{
  constraint = 0;
  this->m_MetricData.Init( this );
  if ( this->m_ReferenceChannels.empty() )
    return this->GetMetric( this->m_MetricData );

  // The warp must be set up (InitTransformation) before it can be evaluated.
  PLIX_INTERNAL_CHECK( this->m_Transformation.GetGridTables().IsRegistered() );

  const size_t numberOfVoxels = this->m_ReferenceChannels[0]->GetNumberOfPixels();
  if ( m_ReformattedFloatingChannels.size() != this->m_FloatingChannels.size()
       || ( !m_ReformattedFloatingChannels.empty() && m_ReformattedFloatingChannels[0].size() != numberOfVoxels ) )
    this->AllocateReformattedFloatingChannels();

  m_WorkerScratch.resize( m_NumberOfThreads );
  for ( WorkerScratch& scratch : m_WorkerScratch )
    this->PrepareScratch( scratch );

  const UniformVolume::IndexType& dims = this->m_ReferenceDims;
  const size_t numberOfBlocks = this->GetNumberOfPlaneBlocks( dims[2] );
  m_BlockMetricData.resize( numberOfBlocks );
  for ( MetricData& data : m_BlockMetricData )
    data.Init( this );

  ThreadPoolLoop::ForEach( numberOfBlocks, [&]( const size_t block, const size_t worker ) {
    WorkerScratch& scratch = m_WorkerScratch[worker];
    long long from, to;
    this->GetPlaneBlock( block, numberOfBlocks, 0, dims[2], from, to );
    for ( long long z = from; z < to; ++z )
      for ( long long y = 0; y < dims[1]; ++y )
        {
          this->m_Transformation.GetTransformedGridRow( static_cast<int>( dims[0] ), scratch.m_Locations.data(), 0, static_cast<int>( y ),
                                                        static_cast<int>( z ) );
          this->SampleRow<true>( this->m_Transformation, m_BlockMetricData[block], scratch, 0, dims[0], y, z );
        }
  } );

  for ( const MetricData& data : m_BlockMetricData )
    this->m_MetricData += data;

  double value = this->GetMetric( this->m_MetricData );
  if ( m_JacobianConstraintWeight > 0 )
    {
      constraint = this->m_Transformation.GetJacobianConstraint();
      value -= m_JacobianConstraintWeight * constraint;
    }
  return value;
}

template <class TMetricFunctional>
typename SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::ReturnType
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::Evaluate()
{
  double constraint;
  return this->EvaluateComplete( constraint );
}

template <class TMetricFunctional>
template <bool TRemove>
void
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::Backtrace( MetricData& data, const VoxelRegionType& region,
                                                                            double* const sample ) const
{
  const long long dimX = this->m_ReferenceDims[0];
  const long long dimY = this->m_ReferenceDims[1];
  const size_t numberOfReferenceChannels = this->m_ReferenceValues.size();

  for ( long long z = region.From()[2]; z < region.To()[2]; ++z )
    for ( long long y = region.From()[1]; y < region.To()[1]; ++y )
      for ( long long x = region.From()[0]; x < region.To()[0]; ++x )
        {
          const size_t referenceIndex = static_cast<size_t>( x + dimX * ( y + dimY * z ) );
          if ( !this->GetReferenceSample( sample, referenceIndex ) )
            continue;

          bool valid = true;
          for ( size_t c = 0; valid && ( c < m_ReformattedFloatingChannels.size() ); ++c )
            {
              const float value = m_ReformattedFloatingChannels[c][referenceIndex];
              valid = std::isfinite( value );
              sample[numberOfReferenceChannels + c] = value;
            }
          if ( valid )
            {
              if constexpr ( TRemove )
                data.Remove( sample );
              else
                data.Add( sample );
            }
        }
}

template <class TMetricFunctional>
void
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::BacktraceMetric( MetricData& data, const VoxelRegionType& region )
{
  std::vector<double> sample( this->m_NumberOfChannels );
  this->Backtrace<true>( data, region, sample.data() );
}

template <class TMetricFunctional>
void
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::SampleRegion( const SplineWarpXform& warp, MetricData& data,
                                                                               const VoxelRegionType& region, WorkerScratch& scratch,
                                                                               std::vector<double>* const journal )
{
  const long long fromX = region.From()[0];
  const long long width = region.To()[0] - fromX;
  if ( width > 0 )
    {
      for ( long long z = region.From()[2]; z < region.To()[2]; ++z )
        for ( long long y = region.From()[1]; y < region.To()[1]; ++y )
          {
            warp.GetTransformedGridRow( static_cast<int>( width ), scratch.m_Locations.data(), static_cast<int>( fromX ),
                                        static_cast<int>( y ), static_cast<int>( z ) );
            this->SampleRow<false>( warp, data, scratch, fromX, width, y, z, journal );
          }
    }
}

template <class TMetricFunctional>
double
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::Incremental( const SplineWarpXform& warp, MetricData& data,
                                                                              const VoxelRegionType& region, WorkerScratch& scratch )
{
  this->SampleRegion( warp, data, region, scratch );
  return this->GetMetric( data );
}

template <class TMetricFunctional>
typename SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::ReturnType
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::EvaluateIncremental( const SplineWarpXform& warp, MetricData& data,
                                                                                      const VoxelRegionType& region )
{
  WorkerScratch scratch;
  this->PrepareScratch( scratch );
  return this->Incremental( warp, data, region, scratch );
}

template <class TMetricFunctional>
typename SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::ReturnType
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::EvaluateWithGradient( ParameterVectorType& v, ParameterVectorType& g,
                                                                                       const double step )
{
  this->SetParamVector( v );
  double constraint;
  const double current = this->EvaluateComplete( constraint );

  if ( m_UpdateTransformationFixedControlPointsRequired )
    this->UpdateTransformationFixedControlPoints();

  const size_t numberOfTasks = this->GetNumberOfTasks();
  if ( !this->m_ReferenceChannels.empty() && !m_VolumeOfInfluenceArray.empty() )
    {
      ThreadPoolLoop::ForEach( numberOfTasks, [&]( const size_t task, const size_t worker ) {
        this->GradientTask( v, g, step, current, constraint, task, numberOfTasks, worker );
      } );
    }
  return current;
}

template <class TMetricFunctional>
double
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::Trial( SplineWarpXform& warp, const size_t param, const double value,
                                                                        const VoxelRegionType& region, WorkerScratch& scratch )
{
  warp.SetParameter( param, value );
  if constexpr ( MetricData::ExactRemoval )
    {
      // Gather the region's samples and let the metric add them to the local record without changing it: cheaper
      // than a copy of a large record, and than adding and taking out sample by sample.
      scratch.m_Journal.clear();
      this->SampleRegion( warp, scratch.m_Local, region, scratch, &scratch.m_Journal );
      return scratch.m_Local.GetMetricWithSamples( scratch.m_Journal.data(), scratch.m_Journal.size() / this->m_NumberOfChannels );
    }
  else
    {
      scratch.m_Work = scratch.m_Local;
      return this->Incremental( warp, scratch.m_Work, region, scratch );
    }
}

template <class TMetricFunctional>
void
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::GradientTask( const ParameterVectorType& v, ParameterVectorType& g,
                                                                               const double step, const double current,
                                                                               const double constraint, const size_t task,
                                                                               const size_t numberOfTasks, const size_t worker )
{
  SplineWarpXform& warp = *m_ThreadTransformations[worker];
  warp.SetParamVector( v );
  WorkerScratch& scratch = m_WorkerScratch[worker];
  if constexpr ( MetricData::ExactRemoval )
    scratch.m_Local = this->m_MetricData;

  // The region form of the constraint derivative gives changes of the region's mean; as a share of the whole grid
  // they are changes of the warp's constraint, which is then compared like with like against the current value.
  const double numberOfGridPoints = static_cast<double>( this->m_ReferenceChannels[0]->GetNumberOfPixels() );

  for ( size_t c = task; c < m_VolumeOfInfluenceArray.size(); c += numberOfTasks )
    {
      // A fixed control point needs no backtrace.
      if ( !( m_StepScaleVector[3 * c] > 0 || m_StepScaleVector[3 * c + 1] > 0 || m_StepScaleVector[3 * c + 2] > 0 ) )
        {
          g[3 * c] = g[3 * c + 1] = g[3 * c + 2] = 0;
          continue;
        }

      const VoxelRegionType& region = m_VolumeOfInfluenceArray[c];
      if constexpr ( !MetricData::ExactRemoval )
        scratch.m_Local = this->m_MetricData;
      this->Backtrace<true>( scratch.m_Local, region, scratch.m_Sample.data() );

      for ( size_t param = 3 * c; param < 3 * c + 3; ++param )
        {
          if ( !( m_StepScaleVector[param] > 0 ) )
            {
              g[param] = 0;
              continue;
            }

          const double old = warp.GetParameter( param );
          const double delta = step * m_StepScaleVector[param];
          double upper = this->Trial( warp, param, old + delta, region, scratch );
          double lower = this->Trial( warp, param, old - delta, region, scratch );
          warp.SetParameter( param, old );

          if ( m_JacobianConstraintWeight > 0 )
            {
              double lowerChange, upperChange;
              warp.GetJacobianConstraintDerivative( lowerChange, upperChange, static_cast<int>( param ), region, delta );
              const double share = region.Size() / numberOfGridPoints;
              upper -= m_JacobianConstraintWeight * ( constraint + share * upperChange );
              lower -= m_JacobianConstraintWeight * ( constraint + share * lowerChange );
            }

          if ( std::isfinite( upper ) && std::isfinite( lower ) && ( ( upper > current ) || ( lower > current ) ) )
            g[param] = upper - lower;
          else
            g[param] = 0;
        }

      if constexpr ( MetricData::ExactRemoval )
        this->Backtrace<false>( scratch.m_Local, region, scratch.m_Sample.data() );
    }
}

template <class TMetricFunctional>
std::vector<char>
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::GetControlPointsActiveByContent() const
{
  const size_t numberOfControlPoints = this->m_Transformation.ParamVectorDim() / 3;
  std::vector<char> active( numberOfControlPoints, 1 );
  if ( !( m_AdaptiveFixThreshFactor > 0 ) || this->m_ReferenceChannels.empty() )
    return active;

  PLIX_INTERNAL_CHECK( m_VolumeOfInfluenceArray.size() == numberOfControlPoints );

  // Every channel as one list of values with one range: reference data first, then the floating values kept by
  // the last full evaluation (none before the first).
  const size_t numberOfVoxels = this->m_ReferenceChannels[0]->GetNumberOfPixels();
  std::vector<const float*> values;
  std::vector<Types::Range<double>> ranges;
  for ( size_t c = 0; c < this->m_ReferenceChannels.size(); ++c )
    {
      values.push_back( this->m_ReferenceValues[c].data() );
      ranges.push_back( this->m_ReferenceChannels[c]->GetData() ? this->m_ReferenceChannels[c]->GetData()->GetRange()
                                                                : Types::Range<double>( 0, 0 ) );
    }
  for ( size_t c = 0; c < this->m_FloatingChannels.size(); ++c )
    {
      const bool kept = ( c < m_ReformattedFloatingChannels.size() ) && ( m_ReformattedFloatingChannels[c].size() == numberOfVoxels );
      values.push_back( kept ? m_ReformattedFloatingChannels[c].data() : nullptr );
      ranges.push_back( this->m_FloatingChannels[c]->GetData() ? this->m_FloatingChannels[c]->GetData()->GetRange()
                                                               : Types::Range<double>( 0, 0 ) );
    }
  const size_t numberOfChannels = values.size();

  const long long dimX = this->m_ReferenceDims[0];
  const long long dimY = this->m_ReferenceDims[1];
  const auto forEachValue = [&]( const VoxelRegionType& region, const size_t channel, const auto& visit ) {
    const float* const channelValues = values[channel];
    if ( !channelValues )
      return;
    for ( long long z = region.From()[2]; z < region.To()[2]; ++z )
      for ( long long y = region.From()[1]; y < region.To()[1]; ++y )
        for ( long long x = region.From()[0]; x < region.To()[0]; ++x )
          {
            const float value = channelValues[x + dimX * ( y + dimY * z )];
            if ( std::isfinite( value ) && !visit( value ) )
              return;
          }
  };

  if ( m_AdaptiveFixEntropyThreshold )
    {
      const UniformVolume& reference = *this->m_ReferenceChannels[0];
      const UniformVolume::CoordinateRegionType domain = this->GetReferenceDomain();
      const size_t numberOfBins = 128;

      std::vector<double> entropy( numberOfControlPoints * numberOfChannels );
      std::vector<Histogram<unsigned int>> histograms( ThreadPoolLoop::GetNumberOfWorkers(), Histogram<unsigned int>( numberOfBins ) );
      ThreadPoolLoop::ForEach( numberOfControlPoints, [&]( const size_t cp, const size_t worker ) {
        const VoxelRegionType region = reference.GetGridRange( this->m_Transformation.GetVolumeOfInfluence( 3 * cp, domain, false ) );
        Histogram<unsigned int>& histogram = histograms[worker];
        for ( size_t channel = 0; channel < numberOfChannels; ++channel )
          {
            histogram.Reset();
            histogram.SetRange( ranges[channel] );
            // A channel without range puts all its values into the first bin.
            const bool flat = !( ranges[channel].Width() > 0 );
            forEachValue( region, channel, [&]( const float value ) {
              histogram.Increment( flat ? 0 : histogram.Histogram<unsigned int>::ValueToBin( value ) );
              return true;
            } );
            entropy[cp * numberOfChannels + channel] = histogram.GetEntropy();
          }
      } );

      // Per channel, the threshold between the lowest and the highest entropy of any control point; control points
      // without a value in a channel have no entropy there and stay below every threshold.
      std::vector<double> thresholds( numberOfChannels, std::numeric_limits<double>::quiet_NaN() );
      for ( size_t channel = 0; channel < numberOfChannels; ++channel )
        {
          double lowest = std::numeric_limits<double>::infinity(), highest = -std::numeric_limits<double>::infinity();
          for ( size_t cp = 0; cp < numberOfControlPoints; ++cp )
            {
              const double e = entropy[cp * numberOfChannels + channel];
              if ( std::isfinite( e ) )
                {
                  lowest = std::min( lowest, e );
                  highest = std::max( highest, e );
                }
            }
          if ( lowest <= highest )
            thresholds[channel] = lowest + m_AdaptiveFixThreshFactor * ( highest - lowest );
        }

      for ( size_t cp = 0; cp < numberOfControlPoints; ++cp )
        {
          active[cp] = 0;
          for ( size_t channel = 0; channel < numberOfChannels && !active[cp]; ++channel )
            active[cp] = entropy[cp * numberOfChannels + channel] > thresholds[channel];
        }
    }
  else
    {
      std::vector<double> thresholds( numberOfChannels );
      for ( size_t channel = 0; channel < numberOfChannels; ++channel )
        thresholds[channel] = ranges[channel].m_LowerBound + m_AdaptiveFixThreshFactor * ranges[channel].Width();

      ThreadPoolLoop::ForEach( numberOfControlPoints, [&]( const size_t cp, const size_t ) {
        bool found = false;
        for ( size_t channel = 0; channel < numberOfChannels && !found; ++channel )
          forEachValue( m_VolumeOfInfluenceArray[cp], channel, [&]( const float value ) {
            found = value > thresholds[channel];
            return !found;
          } );
        active[cp] = found;
      } );
    }
  return active;
}

template <class TMetricFunctional>
void
SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>::UpdateTransformationFixedControlPoints()
{
  m_UpdateTransformationFixedControlPointsRequired = false;

  const std::vector<char> active = this->GetControlPointsActiveByContent();
  const size_t numberOfControlPoints = active.size();
  m_StepScaleVector.resize( 3 * numberOfControlPoints );

  int inactive = 0;
  for ( size_t cp = 0; cp < numberOfControlPoints; ++cp )
    {
      for ( size_t param = 3 * cp; param < 3 * cp + 3; ++param )
        {
          if ( active[cp] )
            {
              this->m_Transformation.SetParameterActive( param );
              m_StepScaleVector[param] = this->GetParamStep( param, 1.0 );
            }
          else
            {
              this->m_Transformation.SetParameterInactive( param );
              m_StepScaleVector[param] = 0;
              ++inactive;
            }
        }
    }

  for ( const int dimension : m_FixedCoordinateDimensions )
    {
      for ( size_t cp = 0; cp < numberOfControlPoints; ++cp )
        {
          const size_t param = 3 * cp + dimension;
          this->m_Transformation.SetParameterInactive( param );
          m_StepScaleVector[param] = 0;
          if ( active[cp] )
            ++inactive;
        }
    }

  DebugOutput( 1 ).GetStream().printf( "Deactivated %d out of %d control points.\n", inactive / 3,
                                       static_cast<int>( this->ParamVectorDim() / 3 ) );
}

} // namespace plix
