#pragma once

// Member definitions of ImagePairNonrigidRegistrationFunctionalTemplate, included only where its instances are
// compiled.

#include <registration/imagepair/ImagePairFloatingSampler.h>
#include <registration/imagepair/ImagePairNonrigidRegistrationFunctionalTemplate.h>

#include <base/numerics/TypedArrayFunctionHistogramMatching.h>

#include <system/InternalCheck.h>
#include <system/ThreadPoolGCD.h>

#include <algorithm>
#include <limits>
#include <type_traits>

namespace plix
{

template <class VM>
ImagePairNonrigidRegistrationFunctionalTemplate<VM>::ImagePairNonrigidRegistrationFunctionalTemplate(
    const UniformVolume::SmartConstPtr& refVolume, const UniformVolume::SmartConstPtr& fltVolume,
    const Interpolators::InterpolationEnum interpolation )
    : Superclass( refVolume, fltVolume ), m_NextCompleteBlock( 0 ), m_NextGradientControlPoint( 0 )
{
  m_InfoTaskGradient.resize( m_NumberOfTasks );
  m_InfoTaskComplete.resize( m_NumberOfTasks );

  VM* metric = new VM( refVolume, fltVolume, interpolation );
  m_Metric = ImagePairSimilarityMeasure::SmartPtr( metric );
  m_MetricThread.assign( m_NumberOfThreads, *metric );
  m_MetricThreadChanged.assign( m_NumberOfThreads * MaximumControlPointChanges, *metric );
  m_MetricBlock.assign( m_NumberOfTasks, *metric );
  m_ThreadCoordinateCache.assign( m_NumberOfThreads, std::vector<double>( MaximumControlPointChanges * m_DimsX ) );
  static_assert( MaximumControlPointChanges <= SplineWarpGridTables::MaximumRowChanges );
}

template <class VM>
void
ImagePairNonrigidRegistrationFunctionalTemplate<VM>::SetForceOutside( const bool flag, const double value )
{
  Superclass::SetForceOutside( flag, value );
}

template <class VM>
void
ImagePairNonrigidRegistrationFunctionalTemplate<VM>::SetWarpXform( const SplineWarpXform::SmartPtr& warp )
{
  this->BindWarpXform( warp );
}

template <class VM>
double
ImagePairNonrigidRegistrationFunctionalTemplate<VM>::EvaluateAt( ParameterVectorType& v )
{
  m_ThreadWarp[0]->SetParamVector( v );
  return this->Evaluate();
}

template <class VM>
double
ImagePairNonrigidRegistrationFunctionalTemplate<VM>::Evaluate()
{
  VM& metric = this->GetMutableMetric();
  metric.Reset();

  // Voxels outside the crop region are never sampled: they keep "no sample" from the start.
  if ( m_WarpedVolume.empty() )
    m_WarpedVolume.assign( m_DimsX * m_DimsY * m_DimsZ, std::numeric_limits<double>::infinity() );

  // The rows are cut into blocks as they would be into tasks, each with its own accumulator, added in block order:
  // the result does not depend on which worker took a block, and workers take blocks until none is left.
  const long long rows = std::max<long long>( 0, m_ReferenceCropRegion.To()[1] - m_ReferenceCropRegion.From()[1] )
                         * std::max<long long>( 0, m_ReferenceCropRegion.To()[2] - m_ReferenceCropRegion.From()[2] );
  m_NumberOfCompleteBlocks = std::min<size_t>( m_NumberOfTasks, rows );
  const size_t numberOfTasks = std::min<size_t>( m_NumberOfThreads, m_NumberOfCompleteBlocks );
  for ( size_t block = 0; block < m_NumberOfCompleteBlocks; ++block )
    m_MetricBlock[block].Reset();

  if ( numberOfTasks )
    {
      m_NextCompleteBlock.store( 0 );
      VisitImagePairFloatingSampler( metric.GetFloatingInterpolator(), [&]( const auto& sampler ) {
        typedef std::decay_t<decltype( sampler )> SamplerType;
        for ( size_t task = 0; task < numberOfTasks; ++task )
          {
            m_InfoTaskComplete[task].m_ThisObject = this;
            m_InfoTaskComplete[task].m_Sampler = &sampler;
          }
        ThreadPoolGCD::GetGlobalThreadPool().Run( EvaluateCompleteThread<SamplerType>, m_InfoTaskComplete, numberOfTasks );
      } );
    }

  for ( size_t block = 0; block < m_NumberOfCompleteBlocks; ++block )
    metric.Add( m_MetricBlock[block] );

  return this->WeightedTotal( metric.Get(), *m_ThreadWarp[0] );
}

template <class VM>
template <class TSampler>
void
ImagePairNonrigidRegistrationFunctionalTemplate<VM>::EvaluateCompleteThread( void* args, const size_t, const size_t, const size_t threadIdx,
                                                                             const size_t )
{
  const EvaluateCompleteTaskInfo& info = *static_cast<const EvaluateCompleteTaskInfo*>( args );
  Self& me = *info.m_ThisObject;
  const TSampler& sampler = *static_cast<const TSampler*>( info.m_Sampler );
  for ( size_t block = me.m_NextCompleteBlock++; block < me.m_NumberOfCompleteBlocks; block = me.m_NextCompleteBlock++ )
    me.EvaluateCompleteBlock( sampler, block, threadIdx );
}

template <class VM>
template <class TSampler>
void
ImagePairNonrigidRegistrationFunctionalTemplate<VM>::EvaluateCompleteBlock( const TSampler& sampler, const size_t block,
                                                                            const size_t threadIdx )
{
  const SplineWarpXform& warp = *m_ThreadWarp[0];
  const VM& metric = this->GetTypedMetric();
  VM& blockMetric = m_MetricBlock[block];
  SpaceVectorType* const rowBuffer = m_ThreadVectorCache[threadIdx].data();
  double* const warpedVolume = m_WarpedVolume.data();
  const UniformVolume& floating = *m_FloatingGrid;
  const SpaceVectorType inverseDelta = m_FloatingInverseDelta;

  const bool forceOutside = m_ForceOutsideFlag;
  const double forceOutsideValue = m_ForceOutsideValueRescaled;
  const double unset = forceOutside ? forceOutsideValue : std::numeric_limits<double>::infinity();

  // Rows of the crop region, y fastest, in blocks of equal size; the last block takes what the division leaves.
  const IndexRegionType& crop = m_ReferenceCropRegion;
  const long long fromX = crop.From()[0], rowLength = crop.To()[0] - crop.From()[0];
  const long long cropRowsY = crop.To()[1] - crop.From()[1];
  const long long rows = cropRowsY * ( crop.To()[2] - crop.From()[2] );
  const long long blocks = static_cast<long long>( m_NumberOfCompleteBlocks ), index = static_cast<long long>( block );
  const long long rowsPerBlock = rows / blocks;
  const long long rowFrom = rowsPerBlock * index;
  const long long rowTo = ( index + 1 == blocks ) ? rows : rowsPerBlock * ( index + 1 );

  for ( long long row = rowFrom; row < rowTo; ++row )
    {
      const long long y = crop.From()[1] + row % cropRowsY, z = crop.From()[2] + row / cropRowsY;
      warp.GetTransformedGridRow( static_cast<int>( rowLength ), rowBuffer, static_cast<int>( fromX ), static_cast<int>( y ),
                                  static_cast<int>( z ) );
      long long r = fromX + m_DimsX * ( y + m_DimsY * z );
      for ( long long x = 0; x < rowLength; ++x, ++r )
        {
          long long cell[3];
          double fraction[3];
          double refValue;
          if ( floating.FindVoxelByIndex( ComponentMultiply( rowBuffer[x], inverseDelta ), cell, fraction ) )
            {
              const double value = sampler( cell, fraction );
              warpedVolume[r] = value;
              if ( metric.GetSampleX( refValue, r ) )
                blockMetric.Increment( refValue, value );
            }
          else
            {
              warpedVolume[r] = unset;
              if ( forceOutside && metric.GetSampleX( refValue, r ) )
                blockMetric.Increment( refValue, forceOutsideValue );
            }
        }
    }
}

template <class VM>
double
ImagePairNonrigidRegistrationFunctionalTemplate<VM>::EvaluateIncremental( const SplineWarpXform& warp, VM& localMetric,
                                                                          const IndexRegionType& voi, SpaceVectorType* rowBuffer ) const
{
  double result = 0;
  VisitImagePairFloatingSampler( m_Metric->GetFloatingInterpolator(), [&]( const auto& sampler ) {
    result = this->EvaluateIncrementalWith( sampler, warp, localMetric, voi, rowBuffer );
  } );
  return result;
}

template <class VM>
template <class TSampler>
double
ImagePairNonrigidRegistrationFunctionalTemplate<VM>::EvaluateIncrementalWith( const TSampler& sampler, const SplineWarpXform& warp,
                                                                              VM& localMetric, const IndexRegionType& voi,
                                                                              SpaceVectorType* rowBuffer ) const
{
  const VM& metric = this->GetTypedMetric();
  localMetric = metric;

  // Voxels whose stored sample is the force-outside value were counted with it, and are taken out with it.
  const double unset = std::numeric_limits<double>::infinity();
  const UniformVolume& floating = *m_FloatingGrid;
  const double* const warpedVolume = m_WarpedVolume.data();

  const long long fromX = voi.From()[0], toX = voi.To()[0];
  for ( long long z = voi.From()[2]; z < voi.To()[2]; ++z )
    for ( long long y = voi.From()[1]; y < voi.To()[1]; ++y )
      {
        warp.GetTransformedGridRow( static_cast<int>( toX - fromX ), rowBuffer, static_cast<int>( fromX ), static_cast<int>( y ),
                                    static_cast<int>( z ) );
        long long r = fromX + m_DimsX * ( y + m_DimsY * z );
        for ( long long x = fromX; x < toX; ++x, ++r )
          {
            double refValue;
            if ( !metric.GetSampleX( refValue, r ) )
              continue;

            const double stored = warpedVolume[r];
            if ( stored != unset )
              localMetric.Decrement( refValue, stored );

            const SpaceVectorType fltIndex = ComponentMultiply( rowBuffer[x - fromX], m_FloatingInverseDelta );
            long long cell[3];
            double fraction[3];
            if ( floating.FindVoxelByIndex( fltIndex, cell, fraction ) )
              localMetric.Increment( refValue, sampler( cell, fraction ) );
            else if ( m_ForceOutsideFlag )
              localMetric.Increment( refValue, m_ForceOutsideValueRescaled );
          }
      }
  return localMetric.Get();
}

template <class VM>
double
ImagePairNonrigidRegistrationFunctionalTemplate<VM>::EvaluateWithGradient( ParameterVectorType& v, ParameterVectorType& g,
                                                                           const double step )
{
  const double value = this->EvaluateAt( v );

  if ( m_AdaptiveFixParameters && m_WarpNeedsFixUpdate )
    this->UpdateWarpFixedParameters();

  const size_t numberOfControlPoints = m_ParamVectorDim / 3;
  const size_t numberOfTasks = std::min<size_t>( m_NumberOfTasks, numberOfControlPoints );
  if ( !numberOfTasks )
    return value;

  // The neighbours' values carry the regularisation only as its change, so whether they improve on the current
  // point is judged against the current measure value; a total that could not be used stays the bar.
  const double baseValue = ( value == GetUnusableValue() ) ? value : this->GetTypedMetric().Get();

  m_NextGradientControlPoint.store( 0 );
  VisitImagePairFloatingSampler( m_Metric->GetFloatingInterpolator(), [&]( const auto& sampler ) {
    typedef std::decay_t<decltype( sampler )> SamplerType;
    for ( size_t task = 0; task < numberOfTasks; ++task )
      {
        EvaluateGradientTaskInfo& info = m_InfoTaskGradient[task];
        info.m_ThisObject = this;
        info.m_Parameters = &v;
        info.m_Step = step;
        info.m_Gradient = g.GetElements();
        info.m_BaseValue = baseValue;
        info.m_Sampler = &sampler;
      }
    ThreadPoolGCD::GetGlobalThreadPool().Run( EvaluateGradientThread<SamplerType>, m_InfoTaskGradient, numberOfTasks );
  } );

  return value;
}

template <class VM>
template <class TSampler>
void
ImagePairNonrigidRegistrationFunctionalTemplate<VM>::EvaluateGradientThread( void* args, const size_t, const size_t, const size_t threadIdx,
                                                                             const size_t )
{
  const EvaluateGradientTaskInfo& info = *static_cast<const EvaluateGradientTaskInfo*>( args );
  Self& me = *info.m_ThisObject;
  const TSampler& sampler = *static_cast<const TSampler*>( info.m_Sampler );
  me.m_ThreadWarp[threadIdx]->SetParamVector( *info.m_Parameters );

  // Every entry is computed from the same full-image measure and parameters, whichever worker takes it: the
  // gradient does not depend on how the control points were shared out.
  const size_t numberOfControlPoints = me.m_ParamVectorDim / 3;
  for ( size_t controlPoint = me.m_NextGradientControlPoint++; controlPoint < numberOfControlPoints;
        controlPoint = me.m_NextGradientControlPoint++ )
    me.EvaluateControlPointGradient( sampler, controlPoint, info, threadIdx );
}

template <class VM>
template <class TSampler>
void
ImagePairNonrigidRegistrationFunctionalTemplate<VM>::EvaluateControlPointGradient( const TSampler& sampler, const size_t controlPoint,
                                                                                   const EvaluateGradientTaskInfo& info,
                                                                                   const size_t threadIdx )
{
  SplineWarpXform& warp = *m_ThreadWarp[threadIdx];
  const size_t firstParam = 3 * controlPoint;

  // The changed warps: each active coordinate raised, then lowered.
  size_t numberOfChanges = 0;
  size_t changeParameter[MaximumControlPointChanges];
  int changeCoordinate[MaximumControlPointChanges];
  double changeValue[MaximumControlPointChanges];
  double coordinateStep[3] = {};
  for ( int c = 0; c < 3; ++c )
    {
      const double stepScale = m_StepScaleVector[firstParam + c];
      if ( !( stepScale > 0 ) )
        {
          info.m_Gradient[firstParam + c] = 0;
          continue;
        }
      const double value = warp.GetParameter( firstParam + c );
      const double step = coordinateStep[c] = info.m_Step * stepScale;
      for ( const double changedValue : { value + step, value - step } )
        {
          changeParameter[numberOfChanges] = firstParam + c;
          changeCoordinate[numberOfChanges] = c;
          changeValue[numberOfChanges++] = changedValue;
        }
    }
  if ( !numberOfChanges )
    return;

  // A voxel moves with this control point only when the point lies in the 4 x 4 x 4 support of the voxel's cell;
  // the others keep their stored samples, which are neither taken out nor put back.
  const WarpXform::ControlPointIndexType controlPointIndex = warp.GetControlPointIndex( controlPoint );
  const SplineWarpGridTables& tables = warp.GetGridTables();
  const auto moves = [&tables, &controlPointIndex]( const int axis, const long long index ) {
    const int cell = tables.GetGridIndexes( axis )[index];
    return ( cell <= controlPointIndex[axis] ) && ( controlPointIndex[axis] <= cell + 3 );
  };

  const VM& metric = this->GetTypedMetric();
  VM& remaining = m_MetricThread[threadIdx];
  VM* const changed = &m_MetricThreadChanged[threadIdx * MaximumControlPointChanges];
  const double* const warpedVolume = m_WarpedVolume.data();
  const double unset = std::numeric_limits<double>::infinity();
  const IndexRegionType& voi = m_VolumeOfInfluence[firstParam];
  const long long fromX = voi.From()[0], toX = voi.To()[0], rowLength = toX - fromX;

  // The full-image measure without the region's stored samples.
  remaining = metric;
  for ( long long z = voi.From()[2]; z < voi.To()[2]; ++z )
    for ( long long y = voi.From()[1]; y < voi.To()[1]; ++y )
      {
        if ( !moves( 1, y ) || !moves( 2, z ) )
          continue;
        long long r = fromX + m_DimsX * ( y + m_DimsY * z );
        for ( long long x = fromX; x < toX; ++x, ++r )
          {
            double refValue;
            if ( moves( 0, x ) && metric.GetSampleX( refValue, r ) && ( warpedVolume[r] != unset ) )
              remaining.Decrement( refValue, warpedVolume[r] );
          }
      }
  for ( size_t change = 0; change < numberOfChanges; ++change )
    changed[change] = remaining;

  // Each changed warp's samples of the region put in. A changed warp moves a voxel along one axis only, so the
  // other two axes of its floating cell are those of the unchanged warp; the arithmetic is FindVoxelByIndex's.
  const SpaceVectorType inverseDelta = m_FloatingInverseDelta;
  const UniformVolume::IndexType& floatingDims = m_FloatingDims;
  SpaceVectorType* const rowBuffer = m_ThreadVectorCache[threadIdx].data();
  double* const changedRows = m_ThreadCoordinateCache[threadIdx].data();
  ImagePairFloatingCellCache<TSampler> cellCache( sampler );
  for ( long long z = voi.From()[2]; z < voi.To()[2]; ++z )
    for ( long long y = voi.From()[1]; y < voi.To()[1]; ++y )
      {
        if ( !moves( 1, y ) || !moves( 2, z ) )
          continue;

        warp.GetTransformedGridRowWithChanges( static_cast<int>( rowLength ), rowBuffer, static_cast<int>( fromX ), static_cast<int>( y ),
                                               static_cast<int>( z ), changeParameter, changeValue, numberOfChanges, changedRows );

        long long r = fromX + m_DimsX * ( y + m_DimsY * z );
        for ( long long x = fromX; x < toX; ++x, ++r )
          {
            double refValue;
            if ( !moves( 0, x ) || !metric.GetSampleX( refValue, r ) )
              continue;

            const long long i = x - fromX;
            long long baseCell[3];
            double baseFraction[3];
            bool baseInside[3];
            for ( int axis = 0; axis < 3; ++axis )
              baseInside[axis] = UniformVolume::FindCellOnAxis( rowBuffer[i][axis] * inverseDelta[axis], floatingDims[axis], baseCell[axis],
                                                                baseFraction[axis] );

            for ( size_t change = 0; change < numberOfChanges; ++change )
              {
                const int c = changeCoordinate[change];
                long long cell[3] = { baseCell[0], baseCell[1], baseCell[2] };
                double fraction[3] = { baseFraction[0], baseFraction[1], baseFraction[2] };
                if ( baseInside[( c + 1 ) % 3] && baseInside[( c + 2 ) % 3]
                     && UniformVolume::FindCellOnAxis( changedRows[change * rowLength + i] * inverseDelta[c], floatingDims[c], cell[c],
                                                       fraction[c] ) )
                  changed[change].Increment( refValue, cellCache( cell, fraction ) );
                else if ( m_ForceOutsideFlag )
                  changed[change].Increment( refValue, m_ForceOutsideValueRescaled );
              }
          }
      }

  // Upper and lower values per coordinate, regularised; an entry only where a neighbour improves on the point.
  for ( size_t change = 0; change < numberOfChanges; change += 2 )
    {
      const int param = static_cast<int>( firstParam + changeCoordinate[change] );
      double upper = changed[change].Get();
      double lower = changed[change + 1].Get();
      this->WeightedDerivative( lower, upper, warp, param, coordinateStep[changeCoordinate[change]] );
      info.m_Gradient[param] = ( ( upper > info.m_BaseValue ) || ( lower > info.m_BaseValue ) ) ? upper - lower : 0;
    }
}

template <class VM>
void
ImagePairNonrigidRegistrationFunctionalTemplate<VM>::MatchRefFltIntensities()
{
  PLIX_INTERNAL_CHECK( !m_WarpedVolume.empty() );

  const double padding = std::numeric_limits<double>::infinity();
  const TypedArray::SmartPtr warpedArray
      = TypedArray::Create( TYPE_DOUBLE, m_WarpedVolume.data(), m_WarpedVolume.size(), true /*paddingFlag*/, &padding );
  const TypedArrayFunctionHistogramMatching matching( *warpedArray, *m_ReferenceGrid->GetData(), 1024 );

  UniformVolume::SmartPtr matched = m_FloatingGrid->Clone();
  matched->GetData()->ApplyFunctionObject( matching );
  m_Metric->SetFloatingVolume( matched );

  // The worker copies follow the new floating image, bins included.
  for ( std::vector<VM>* copies : { &m_MetricThread, &m_MetricThreadChanged, &m_MetricBlock } )
    for ( VM& copy : *copies )
      copy = this->GetTypedMetric();
}

} // namespace plix
