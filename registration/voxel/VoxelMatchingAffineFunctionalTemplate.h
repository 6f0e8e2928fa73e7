#pragma once

#include <registration/voxel/VoxelMatchingAffineFunctional.h>
#include <registration/voxel/VoxelMatchingFunctional_Template.h>

#include <base/image/TransformedVolumeAxes.h>

#include <system/ThreadPoolGCD.h>

#include <algorithm>
#include <vector>

namespace plix
{

/// The affine voxel-matching functional of one metric class. Reference slices are spread over the worker
/// tasks of the global pool; each worker fills its own metric copy, and the copies are added into the master
/// metric in worker order after the run, so a value does not depend on timing.
template <class VM>
class VoxelMatchingAffineFunctionalTemplate : public VoxelMatchingAffineFunctional, public VoxelMatchingFunctional_Template<VM>
{
public:
  typedef VoxelMatchingAffineFunctionalTemplate<VM> Self;

  VoxelMatchingAffineFunctionalTemplate( const UniformVolume::SmartPtr& reference, const UniformVolume::SmartPtr& floating,
                                         const AffineXform::SmartPtr& affineXform )
      : VoxelMatchingAffineFunctional( reference, floating, affineXform ), VoxelMatchingFunctional_Template<VM>( reference, floating ),
        m_NumberOfThreads( ThreadPoolGCD::GetGlobalThreadPool().GetNumberOfThreads() ), m_ThreadMetric( m_NumberOfThreads, *this->m_Metric )
  {}

  ~VoxelMatchingAffineFunctionalTemplate() override {}

  ReturnType Evaluate() override;

  /// Parameter block of one task: task t takes the slices StartZ + t, StartZ + t + n, ... below EndZ.
  struct EvaluateTaskInfo
  {
    Self* thisObject;
    const TransformedVolumeAxes* AxesHash;
    long long StartZ;
    long long EndZ;
  };

private:
  size_t m_NumberOfThreads;
  std::vector<VM> m_ThreadMetric;
  std::vector<EvaluateTaskInfo> m_EvaluateTaskInfo;

  static void EvaluateThread( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx, const size_t );
};

template <class VM>
typename VoxelMatchingAffineFunctionalTemplate<VM>::ReturnType
VoxelMatchingAffineFunctionalTemplate<VM>::Evaluate()
{
  const TransformedVolumeAxes axesHash( *m_ReferenceGrid, m_AffineXform.GetPtr(), m_FloatingGrid->Deltas().begin(),
                                        m_FloatingGrid->m_Offset.begin() );
  this->m_Metric->Reset();

  m_VolumeClipper.SetClippingBoundaries( m_FloatingCropRegionFractIndex );

  long long startZ, endZ;
  if ( m_VolumeClipper.ClipPlanes( startZ, endZ, axesHash, m_ReferenceCropRegion ) )
    {
      for ( VM& metric : m_ThreadMetric )
        metric.Reset();

      const size_t numberOfTasks = std::min<size_t>( 4 * m_NumberOfThreads - 3, endZ - startZ );
      m_EvaluateTaskInfo.resize( numberOfTasks );
      for ( EvaluateTaskInfo& info : m_EvaluateTaskInfo )
        info = EvaluateTaskInfo{ this, &axesHash, startZ, endZ };
      ThreadPoolGCD::GetGlobalThreadPool().Run( EvaluateThread, m_EvaluateTaskInfo );

      for ( const VM& metric : m_ThreadMetric )
        this->m_Metric->AddMetric( metric );
    }
  return this->m_Metric->Get();
}

template <class VM>
void
VoxelMatchingAffineFunctionalTemplate<VM>::EvaluateThread( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                                           const size_t )
{
  const EvaluateTaskInfo& info = *static_cast<const EvaluateTaskInfo*>( args );
  Self& me = *info.thisObject;
  const VM& master = *me.m_Metric;
  VM& metric = me.m_ThreadMetric[threadIdx];
  const TransformedVolumeAxes& hash = *info.AxesHash;
  const UniformVolume& floating = *me.m_FloatingGrid;
  const DataGrid::RegionType& crop = me.m_ReferenceCropRegion;

  const long long dimsX = me.m_ReferenceDims[0], dimsY = me.m_ReferenceDims[1];
  const long long fltDimsX = me.m_FloatingDims[0], fltDimsY = me.m_FloatingDims[1];

  long long fltIdx[3];
  double fltFrac[3];
  for ( long long z = info.StartZ + static_cast<long long>( taskIdx ); z < info.EndZ; z += static_cast<long long>( taskCnt ) )
    {
      const TransformedVolumeAxes::SpaceVectorType planeStart = hash[2][z];
      long long startY, endY;
      if ( !me.m_VolumeClipper.ClipRows( startY, endY, hash, planeStart, crop ) )
        continue;

      for ( long long y = startY; y < endY; ++y )
        {
          const TransformedVolumeAxes::SpaceVectorType rowStart = planeStart + hash[1][y];
          long long startX, endX;
          // Both faces are closed: a voxel on the last floating plane lies in the last cell, at its upper face.
          if ( !me.m_VolumeClipper.ClipRun( startX, endX, hash, rowStart, false, false, crop ) )
            continue;

          size_t r = startX + dimsX * ( y + dimsY * z );
          for ( long long x = startX; x < endX; ++x, ++r )
            {
              if ( floating.FindVoxelByIndex( rowStart + hash[0][x], fltIdx, fltFrac ) )
                metric.Increment( master.GetSampleX( r ),
                                  master.GetSampleY( fltIdx[0] + fltDimsX * ( fltIdx[1] + fltDimsY * fltIdx[2] ), fltFrac ) );
            }
        }
    }
}

} // namespace plix
