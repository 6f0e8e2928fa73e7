// Member definitions of VoxelMatchingElasticFunctional_Template, included only where its instances are compiled.

#pragma once

#include <registration/voxel/VoxelMatchingElasticFunctional_Template.h>

#include <registration/framework/ControlPointFixing.h>

#include <base/numerics/JointHistogramBase.h>

#include <system/DebugOutput.h>
#include <system/InternalCheck.h>
#include <system/ThreadPoolGCD.h>

#include <algorithm>

namespace plix
{

/// The samples of an elastic voxel functional's last complete evaluation as the control-point fixing reads them.
template <class VM> class VoxelMatchingElasticAdaptiveFixSampler
{
public:
  typedef typename VM::Exchange SampleType;

  VoxelMatchingElasticAdaptiveFixSampler( const VM& metric, const std::vector<SampleType>& warped,
                                          const std::vector<unsigned char>& counted, const std::vector<DataGrid::RegionType>& ranges,
                                          const long long dimsX, const long long dimsY )
      : m_Metric( metric ), m_Warped( warped ), m_Counted( counted ), m_Ranges( ranges ), m_DimsX( dimsX ), m_DimsY( dimsY )
  {}

  DataGrid::RegionType GetControlPointRange( const size_t controlPoint ) const { return m_Ranges[controlPoint]; }
  long long GetDimsX() const { return m_DimsX; }
  long long GetDimsY() const { return m_DimsY; }
  double GetReferenceSample( const size_t r ) const { return m_Metric.GetSampleX( r ); }
  bool GetWarpedSample( const size_t r, double& value ) const
  {
    value = m_Warped[r];
    return m_Counted[r] != 0;
  }

private:
  const VM& m_Metric;
  const std::vector<SampleType>& m_Warped;
  const std::vector<unsigned char>& m_Counted;
  const std::vector<DataGrid::RegionType>& m_Ranges;
  long long m_DimsX, m_DimsY;
};

template <class VM>
VoxelMatchingElasticFunctional_Template<VM>::VoxelMatchingElasticFunctional_Template( const UniformVolume::SmartPtr& reference,
                                                                                      const UniformVolume::SmartPtr& floating )
    : VoxelMatchingFunctional_Template<VM>( reference, floating ), Superclass( reference, floating ), m_NextGradientControlPoint( 0 )
{
  m_NumberOfThreads = ThreadPoolGCD::GetGlobalThreadPool().GetNumberOfThreads();
  m_NumberOfTasks = 4 * m_NumberOfThreads - 3;
  m_InfoTaskGradient.resize( m_NumberOfTasks );
  m_InfoTaskComplete.resize( m_NumberOfTasks );
  m_ThreadWarp.resize( m_NumberOfThreads );
  m_TaskMetric.assign( m_NumberOfThreads, *this->m_Metric );
  m_ThreadChangedMetric.assign( m_NumberOfThreads * MaximumControlPointChanges, *this->m_Metric );

  m_DimsX = m_ReferenceDims[0];
  m_DimsY = m_ReferenceDims[1];
  m_DimsZ = m_ReferenceDims[2];
  m_FltDimsX = m_FloatingDims[0];
  m_FltDimsY = m_FloatingDims[1];
  m_ThreadVectorCache.assign( m_NumberOfThreads, std::vector<SpaceVectorType>( m_DimsX ) );
  m_ThreadCoordinateCache.assign( m_NumberOfThreads, std::vector<double>( MaximumControlPointChanges * m_DimsX ) );
  static_assert( MaximumControlPointChanges <= SplineWarpGridTables::MaximumRowChanges );
}

template <class VM>
void
VoxelMatchingElasticFunctional_Template<VM>::SetForceOutside( const bool flag, const double value )
{
  m_ForceOutsideFlag = flag;
  m_ForceOutsideValueRescaled = this->m_Metric->DataY.ValueToIndex( value );
}

template <class VM>
void
VoxelMatchingElasticFunctional_Template<VM>::SetWarpXform( const SplineWarpXform::SmartPtr& warp )
{
  this->BindWarp( warp );
  for ( size_t thread = 0; thread < m_NumberOfThreads; ++thread )
    {
      if ( !warp )
        {
          m_ThreadWarp[thread] = SplineWarpXform::SmartPtr();
        }
      else if ( thread == 0 )
        {
          m_ThreadWarp[thread] = m_Warp;
        }
      else
        {
          m_ThreadWarp[thread] = m_Warp->Clone();
          m_ThreadWarp[thread]->RegisterVolume( *m_ReferenceGrid );
        }
    }
}

template <class VM>
double
VoxelMatchingElasticFunctional_Template<VM>::EvaluateAt( ParameterVectorType& v )
{
  PLIX_INTERNAL_CHECK( m_Warp );
  m_ThreadWarp[0]->SetParamVector( v );
  return this->Evaluate();
}

template <class VM>
double
VoxelMatchingElasticFunctional_Template<VM>::Evaluate()
{
  PLIX_INTERNAL_CHECK( m_Warp );
  VM& metric = *this->m_Metric;
  metric.Reset();

  const size_t numberOfVoxels = m_DimsX * m_DimsY * m_DimsZ;
  if ( m_WarpedVolume.size() != numberOfVoxels )
    {
      m_WarpedVolume.assign( numberOfVoxels, 0 );
      m_WarpedCounted.assign( numberOfVoxels, 0 );
    }

  const size_t rows = m_DimsY * m_DimsZ;
  const size_t numberOfTasks = std::min<size_t>( m_NumberOfTasks, rows );
  for ( VM& taskMetric : m_TaskMetric )
    taskMetric.Reset();

  if ( numberOfTasks )
    {
      for ( size_t task = 0; task < numberOfTasks; ++task )
        m_InfoTaskComplete[task].m_ThisObject = this;
      ThreadPoolGCD::GetGlobalThreadPool().Run( EvaluateCompleteThread, m_InfoTaskComplete, numberOfTasks );
    }

  // Worker order, so that the sums do not depend on which worker finished first.
  for ( const VM& taskMetric : m_TaskMetric )
    metric.AddMetric( taskMetric );

  return this->WeightedTotal( metric.Get(), *m_Warp );
}

template <class VM>
void
VoxelMatchingElasticFunctional_Template<VM>::EvaluateCompleteThread( void* args, const size_t taskIdx, const size_t taskCnt,
                                                                     const size_t threadIdx, const size_t )
{
  const EvaluateCompleteTaskInfo& info = *static_cast<const EvaluateCompleteTaskInfo*>( args );
  Self& me = *info.m_ThisObject;
  const SplineWarpXform& warp = *me.m_ThreadWarp[0];
  const VM& master = *me.m_Metric;
  VM& metric = me.m_TaskMetric[threadIdx];
  SpaceVectorType* const rowBuffer = me.m_ThreadVectorCache[threadIdx].data();
  SampleType* const warped = me.m_WarpedVolume.data();
  unsigned char* const counted = me.m_WarpedCounted.data();
  const UniformVolume& floating = *me.m_FloatingGrid;
  const bool forceOutside = me.m_ForceOutsideFlag;
  const SampleType forceOutsideValue = me.m_ForceOutsideValueRescaled;
  const SampleType unset = master.DataY.padding();

  // Contiguous blocks of rows (y fastest), the last block taking what the division leaves.
  const size_t rows = me.m_DimsY * me.m_DimsZ;
  const size_t rowsPerTask = rows / taskCnt;
  const size_t rowFrom = rowsPerTask * taskIdx;
  const size_t rowTo = ( taskIdx + 1 == taskCnt ) ? rows : rowsPerTask * ( taskIdx + 1 );

  long long cell[3];
  double fraction[3];
  for ( size_t row = rowFrom; row < rowTo; ++row )
    {
      const long long y = row % me.m_DimsY, z = row / me.m_DimsY;
      warp.GetTransformedGridRow( static_cast<int>( me.m_DimsX ), rowBuffer, 0, static_cast<int>( y ), static_cast<int>( z ) );
      size_t r = row * me.m_DimsX;
      for ( long long x = 0; x < me.m_DimsX; ++x, ++r )
        {
          if ( floating.FindVoxelByIndex( me.FloatingIndex( rowBuffer[x] ), cell, fraction ) )
            {
              warped[r] = master.GetSampleY( cell[0] + me.m_FltDimsX * ( cell[1] + me.m_FltDimsY * cell[2] ), fraction );
              counted[r] = 1;
              metric.Increment( master.GetSampleX( r ), warped[r] );
            }
          else if ( forceOutside )
            {
              warped[r] = forceOutsideValue;
              counted[r] = 1;
              metric.Increment( master.GetSampleX( r ), forceOutsideValue );
            }
          else
            {
              warped[r] = unset;
              counted[r] = 0;
            }
        }
    }
}

template <class VM>
double
VoxelMatchingElasticFunctional_Template<VM>::EvaluateIncremental( const SplineWarpXform& warp, VM& localMetric,
                                                                  const DataGrid::RegionType& voi, SpaceVectorType* rowBuffer ) const
{
  const VM& master = *this->m_Metric;
  localMetric = master;

  const UniformVolume& floating = *m_FloatingGrid;
  const SampleType* const warped = m_WarpedVolume.data();
  const unsigned char* const counted = m_WarpedCounted.data();
  const long long fromX = voi.From()[0], toX = voi.To()[0];

  long long cell[3];
  double fraction[3];
  for ( long long z = voi.From()[2]; z < voi.To()[2]; ++z )
    for ( long long y = voi.From()[1]; y < voi.To()[1]; ++y )
      {
        warp.GetTransformedGridRow( static_cast<int>( toX - fromX ), rowBuffer, static_cast<int>( fromX ), static_cast<int>( y ),
                                    static_cast<int>( z ) );
        size_t r = fromX + m_DimsX * ( y + m_DimsY * z );
        for ( long long x = fromX; x < toX; ++x, ++r )
          {
            const SampleType sampleX = master.GetSampleX( r );
            if ( counted[r] )
              localMetric.Decrement( sampleX, warped[r] );

            if ( floating.FindVoxelByIndex( this->FloatingIndex( rowBuffer[x - fromX] ), cell, fraction ) )
              localMetric.Increment( sampleX, master.GetSampleY( cell[0] + m_FltDimsX * ( cell[1] + m_FltDimsY * cell[2] ), fraction ) );
            else if ( m_ForceOutsideFlag )
              localMetric.Increment( sampleX, m_ForceOutsideValueRescaled );
          }
      }
  return localMetric.Get();
}

template <class VM>
double
VoxelMatchingElasticFunctional_Template<VM>::EvaluateWithGradient( ParameterVectorType& v, ParameterVectorType& g, const double step )
{
  const double value = this->EvaluateAt( v );

  if ( m_AdaptiveFixParameters && m_WarpNeedsFixUpdate )
    this->UpdateWarpFixedParameters();

  const size_t numberOfControlPoints = ( m_Dim + 2 ) / 3;
  const size_t numberOfTasks = std::min<size_t>( m_NumberOfTasks, numberOfControlPoints );
  if ( !numberOfTasks )
    return value;

  // The neighbours' values carry the regularisation only as its change, so whether they improve on the current
  // point is judged against the current metric value; a total that could not be used stays the bar.
  const double baseValue = ( value == GetUnusableValue() ) ? value : this->m_Metric->Get();
  for ( size_t task = 0; task < numberOfTasks; ++task )
    {
      EvaluateGradientTaskInfo& info = m_InfoTaskGradient[task];
      info.m_ThisObject = this;
      info.m_Parameters = &v;
      info.m_Step = step;
      info.m_Gradient = g.GetElements();
      info.m_BaseValue = baseValue;
    }
  m_NextGradientControlPoint.store( 0 );
  ThreadPoolGCD::GetGlobalThreadPool().Run( EvaluateGradientThread, m_InfoTaskGradient, numberOfTasks );
  return value;
}

template <class VM>
void
VoxelMatchingElasticFunctional_Template<VM>::EvaluateGradientThread( void* args, const size_t, const size_t, const size_t threadIdx,
                                                                     const size_t )
{
  const EvaluateGradientTaskInfo& info = *static_cast<const EvaluateGradientTaskInfo*>( args );
  Self& me = *info.m_ThisObject;
  me.m_ThreadWarp[threadIdx]->SetParamVector( *info.m_Parameters );

  // Every entry is computed from the same master metric and parameters, whichever worker takes its control point:
  // the gradient does not depend on how the control points were shared out. Tasks take them one at a time, so that
  // workers stay busy however unevenly the blocks are sized and however many control points are fixed.
  const size_t numberOfControlPoints = ( me.m_Dim + 2 ) / 3;
  for ( size_t controlPoint = me.m_NextGradientControlPoint++; controlPoint < numberOfControlPoints;
        controlPoint = me.m_NextGradientControlPoint++ )
    me.EvaluateControlPointGradient( controlPoint, info, threadIdx );
}

template <class VM>
void
VoxelMatchingElasticFunctional_Template<VM>::EvaluateControlPointGradient( const size_t controlPoint, const EvaluateGradientTaskInfo& info,
                                                                           const size_t threadIdx )
{
  SplineWarpXform& warp = *m_ThreadWarp[threadIdx];
  const size_t firstParam = 3 * controlPoint;

  // The changed warps: each coordinate with a step raised, then lowered.
  size_t numberOfChanges = 0;
  size_t changeParameter[MaximumControlPointChanges];
  int changeCoordinate[MaximumControlPointChanges];
  double changeValue[MaximumControlPointChanges];
  double coordinateStep[3] = {};
  for ( int c = 0; ( c < 3 ) && ( firstParam + c < m_Dim ); ++c )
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
  // the others keep their samples, which are neither taken out nor put back.
  const WarpXform::ControlPointIndexType controlPointIndex = warp.GetControlPointIndex( controlPoint );
  const SplineWarpGridTables& tables = warp.GetGridTables();
  const auto moves = [&tables, &controlPointIndex]( const int axis, const long long index ) {
    const int cell = tables.GetGridIndexes( axis )[index];
    return ( cell <= controlPointIndex[axis] ) && ( controlPointIndex[axis] <= cell + 3 );
  };

  const VM& master = *this->m_Metric;
  VM& remaining = m_TaskMetric[threadIdx];
  VM* const changed = &m_ThreadChangedMetric[threadIdx * MaximumControlPointChanges];
  const SampleType* const warped = m_WarpedVolume.data();
  const unsigned char* const counted = m_WarpedCounted.data();
  const DataGrid::RegionType& voi = m_VolumeOfInfluence[firstParam];
  const long long fromX = voi.From()[0], toX = voi.To()[0], rowLength = toX - fromX;
  if ( rowLength <= 0 )
    {
      for ( size_t change = 0; change < numberOfChanges; change += 2 )
        info.m_Gradient[changeParameter[change]] = 0;
      return;
    }

  // The full-image metric without the block's counted samples of the moving voxels.
  remaining = master;
  for ( long long z = voi.From()[2]; z < voi.To()[2]; ++z )
    for ( long long y = voi.From()[1]; y < voi.To()[1]; ++y )
      {
        if ( !moves( 1, y ) || !moves( 2, z ) )
          continue;
        size_t r = fromX + m_DimsX * ( y + m_DimsY * z );
        for ( long long x = fromX; x < toX; ++x, ++r )
          if ( counted[r] && moves( 0, x ) )
            remaining.Decrement( master.GetSampleX( r ), warped[r] );
      }
  for ( size_t change = 0; change < numberOfChanges; ++change )
    changed[change] = remaining;

  // Each changed warp's samples put in. A changed warp moves a voxel along one axis only, so the other two axes of
  // its floating cell are those of the unchanged warp; the arithmetic per axis is that of the complete evaluation.
  const UniformVolume::CoordinateVectorType& floatingOffset = m_FloatingGrid->m_Offset;
  SpaceVectorType* const rowBuffer = m_ThreadVectorCache[threadIdx].data();
  double* const changedRows = m_ThreadCoordinateCache[threadIdx].data();
  for ( long long z = voi.From()[2]; z < voi.To()[2]; ++z )
    for ( long long y = voi.From()[1]; y < voi.To()[1]; ++y )
      {
        if ( !moves( 1, y ) || !moves( 2, z ) )
          continue;

        warp.GetTransformedGridRowWithChanges( static_cast<int>( rowLength ), rowBuffer, static_cast<int>( fromX ), static_cast<int>( y ),
                                               static_cast<int>( z ), changeParameter, changeValue, numberOfChanges, changedRows );

        size_t r = fromX + m_DimsX * ( y + m_DimsY * z );
        for ( long long x = fromX; x < toX; ++x, ++r )
          {
            if ( !moves( 0, x ) )
              continue;

            const SampleType sampleX = master.GetSampleX( r );
            const long long i = x - fromX;
            long long baseCell[3];
            double baseFraction[3];
            bool baseInside[3];
            for ( int axis = 0; axis < 3; ++axis )
              baseInside[axis]
                  = UniformVolume::FindCellOnAxis( ( rowBuffer[i][axis] - floatingOffset[axis] ) * m_FloatingInverseDelta[axis],
                                                   m_FloatingDims[axis], baseCell[axis], baseFraction[axis] );

            for ( size_t change = 0; change < numberOfChanges; ++change )
              {
                const int c = changeCoordinate[change];
                long long cell[3] = { baseCell[0], baseCell[1], baseCell[2] };
                double fraction[3] = { baseFraction[0], baseFraction[1], baseFraction[2] };
                if ( baseInside[( c + 1 ) % 3] && baseInside[( c + 2 ) % 3]
                     && UniformVolume::FindCellOnAxis( ( changedRows[change * rowLength + i] - floatingOffset[c] )
                                                           * m_FloatingInverseDelta[c],
                                                       m_FloatingDims[c], cell[c], fraction[c] ) )
                  changed[change].Increment( sampleX,
                                             master.GetSampleY( cell[0] + m_FltDimsX * ( cell[1] + m_FltDimsY * cell[2] ), fraction ) );
                else if ( m_ForceOutsideFlag )
                  changed[change].Increment( sampleX, m_ForceOutsideValueRescaled );
              }
          }
      }

  // Upper and lower values per coordinate, regularised; an entry only where a neighbour improves on the point.
  for ( size_t change = 0; change < numberOfChanges; change += 2 )
    {
      const int param = static_cast<int>( changeParameter[change] );
      double upper = changed[change].Get();
      double lower = changed[change + 1].Get();
      this->WeightedDerivative( lower, upper, warp, param, coordinateStep[changeCoordinate[change]] );
      info.m_Gradient[param] = ( ( upper > info.m_BaseValue ) || ( lower > info.m_BaseValue ) ) ? upper - lower : 0;
    }
}

template <class VM>
void
VoxelMatchingElasticFunctional_Template<VM>::UpdateWarpFixedParameters()
{
  PLIX_INTERNAL_CHECK( m_Warp && ( m_WarpedVolume.size() == static_cast<size_t>( m_DimsX * m_DimsY * m_DimsZ ) ) );

  const size_t numberOfControlPoints = m_Dim / 3;
  std::vector<DataGrid::RegionType> ranges( numberOfControlPoints );
  for ( size_t controlPoint = 0; controlPoint < numberOfControlPoints; ++controlPoint )
    ranges[controlPoint] = this->GetReferenceGridRange( m_Warp->GetVolumeOfInfluence( 3 * controlPoint, m_ReferenceDomain, false ) );

  const VM& metric = *this->m_Metric;
  const VoxelMatchingElasticAdaptiveFixSampler<VM> sampler( metric, m_WarpedVolume, m_WarpedCounted, ranges, m_DimsX, m_DimsY );
  const ControlPointFixing fixing( *m_Warp, m_ActiveCoordinates ? m_ActiveCoordinates->c_str() : nullptr, m_NumberOfTasks );

  size_t fixedControlPoints = 0;
  if ( m_ReferenceDataClass == DATACLASS_LABEL )
    {
      fixedControlPoints = fixing.FixEmptyLabelControlPoints( sampler, numberOfControlPoints );
    }
  else
    {
      const Types::Range<double>& rangeX = metric.DataX.GetValueRange();
      const Types::Range<double>& rangeY = metric.DataY.GetValueRange();
      m_ConsistencyHistogram = SmartPointer<JointHistogram<long long>>(
          new JointHistogram<long long>( JointHistogramBase::CalcNumBins( metric.DataX.NumberOfSamples, rangeX ),
                                         JointHistogramBase::CalcNumBins( metric.DataY.NumberOfSamples, rangeY ) ) );
      m_ConsistencyHistogram->SetRangeX( rangeX );
      m_ConsistencyHistogram->SetRangeY( rangeY );
      fixedControlPoints
          = fixing.FixUninformativeControlPoints( sampler, numberOfControlPoints, *m_ConsistencyHistogram, m_AdaptiveFixThreshFactor );
    }

  for ( size_t idx = 0; idx < m_Dim; ++idx )
    m_StepScaleVector[idx] = m_Warp->GetParameterActive( idx ) ? this->GetParamStep( idx, 1.0 ) : 0.0;

  DebugOutput( 1 ).GetStream().printf( "Deactivated %d out of %d parameters.\n", static_cast<int>( 3 * fixedControlPoints ),
                                       static_cast<int>( m_Dim ) );
  m_WarpNeedsFixUpdate = false;
}

} // namespace plix
