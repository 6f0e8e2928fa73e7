#pragma once

#include <registration/imagepair/ImagePairAffineRegistrationFunctional.h>
#include <registration/imagepair/ImagePairSimilarityMeasureCR.h>
#include <registration/imagepair/ImagePairSimilarityMeasureMI.h>
#include <registration/imagepair/ImagePairSimilarityMeasureMSD.h>
#include <registration/imagepair/ImagePairSimilarityMeasureNCC.h>
#include <registration/imagepair/ImagePairSimilarityMeasureNMI.h>
#include <registration/imagepair/ImagePairSimilarityMeasureRMS.h>

#include <base/image/TransformedVolumeAxes.h>

#include <system/ThreadPoolGCD.h>

#include <algorithm>
#include <vector>

namespace plix
{

/// The affine image-pair functional of one measure class. Reference slices are spread over the worker tasks of
/// the global pool; each worker fills its own measure copy, and the copies are added into the shared measure in
/// worker order after the run, so that a value does not depend on timing.
template <class VM> class ImagePairAffineRegistrationFunctionalTemplate : public ImagePairAffineRegistrationFunctional
{
public:
  typedef ImagePairAffineRegistrationFunctionalTemplate<VM> Self;
  typedef ImagePairAffineRegistrationFunctional Superclass;
  typedef SmartPointer<Self> SmartPtr;

  /// Creates the measure on both volumes with the interpolation method, and one copy of it per worker.
  ImagePairAffineRegistrationFunctionalTemplate( const UniformVolume::SmartConstPtr& refVolume,
                                                 const UniformVolume::SmartConstPtr& fltVolume,
                                                 const Interpolators::InterpolationEnum interpolation,
                                                 const AffineXform::SmartPtr& affineXform )
      : Superclass( refVolume, fltVolume, affineXform ), m_NumberOfThreads( ThreadPoolGCD::GetGlobalThreadPool().GetNumberOfThreads() )
  {
    VM* metric = new VM( refVolume, fltVolume, interpolation );
    m_Metric = ImagePairSimilarityMeasure::SmartPtr( metric );
    m_ThreadMetric.assign( m_NumberOfThreads, *metric );
  }

  ~ImagePairAffineRegistrationFunctionalTemplate() override = default;

  ReturnType Evaluate() override;

  ReturnType EvaluateAt( ParameterVectorType& v ) override
  {
    m_AffineXform->SetParamVector( v );
    return this->Evaluate();
  }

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
typename ImagePairAffineRegistrationFunctionalTemplate<VM>::ReturnType
ImagePairAffineRegistrationFunctionalTemplate<VM>::Evaluate()
{
  const TransformedVolumeAxes axesHash( *m_ReferenceGrid, m_AffineXform.GetPtr(), m_FloatingGrid->Deltas().begin(),
                                        m_FloatingGrid->m_Offset.begin() );
  VM& shared = static_cast<VM&>( *m_Metric );
  shared.Reset();

  m_VolumeClipper.SetClippingBoundaries( m_FloatingCropRegionFractional );

  long long startZ, endZ;
  if ( m_VolumeClipper.ClipPlanes( startZ, endZ, axesHash, m_ReferenceCropRegion ) )
    {
      // Reset here rather than in the tasks: a worker that gets no task must not add a stale copy.
      for ( VM& metric : m_ThreadMetric )
        metric.Reset();

      const size_t numberOfTasks = std::min<size_t>( 4 * m_NumberOfThreads - 3, endZ - startZ );
      m_EvaluateTaskInfo.resize( numberOfTasks );
      for ( EvaluateTaskInfo& info : m_EvaluateTaskInfo )
        info = EvaluateTaskInfo{ this, &axesHash, startZ, endZ };
      ThreadPoolGCD::GetGlobalThreadPool().Run( EvaluateThread, m_EvaluateTaskInfo );

      for ( const VM& metric : m_ThreadMetric )
        shared.Add( metric );
    }
  return shared.Get();
}

template <class VM>
void
ImagePairAffineRegistrationFunctionalTemplate<VM>::EvaluateThread( void* args, const size_t taskIdx, const size_t taskCnt,
                                                                   const size_t threadIdx, const size_t )
{
  const EvaluateTaskInfo& info = *static_cast<const EvaluateTaskInfo*>( args );
  Self& me = *info.thisObject;
  const VM& shared = static_cast<const VM&>( *me.m_Metric );
  VM& metric = me.m_ThreadMetric[threadIdx];
  const TransformedVolumeAxes& hash = *info.AxesHash;
  const UniformVolume& floating = *me.m_FloatingGrid;
  const IndexRegionType& crop = me.m_ReferenceCropRegion;

  const long long dimsX = me.m_ReferenceDims[0], dimsY = me.m_ReferenceDims[1];
  const bool forceOutside = me.m_ForceOutsideFlag;
  const double forceOutsideValue = me.m_ForceOutsideValueRescaled;

  long long fltIdx[3];
  double fltFrac[3];
  double refValue;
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
              if ( !shared.GetSampleX( refValue, r ) )
                continue;
              if ( floating.FindVoxelByIndex( rowStart + hash[0][x], fltIdx, fltFrac ) )
                metric.Increment( refValue, shared.GetSampleY( fltIdx, fltFrac ) );
              else if ( forceOutside )
                metric.Increment( refValue, forceOutsideValue );
            }
        }
    }
}

} // namespace plix
