#include <base/filter/ReformatVolume.h>

#include <base/filter/UniformVolumeInterpolator.h>
#include <base/filter/UniformVolumeInterpolatorPartialVolume.h>

#include <base/numerics/TemplateArray.h>

#include <base/xform/SplineWarpXform.h>
#include <base/xform/SplineWarpXformUniformVolume.h>
#include <base/xform/XformUniformVolume.h>

#include <system/Exception.h>
#include <system/InternalCheck.h>
#include <system/Progress.h>
#include <system/ThreadParameters.h>
#include <system/ThreadPoolGCD.h>

#include <algorithm>
#include <memory>
#include <type_traits>
#include <vector>

namespace plix
{

namespace
{

typedef XformUniformVolume::SpaceVectorType SpaceVectorType;

/// An affine transformation at the grid points of the reference volume, each point mapped as Apply maps its grid
/// location. AffineXformUniformVolume leaves the volume's offset out and sums per-axis terms, which rounds
/// differently; here every location is exactly the one a point-wise caller would map.
class AffineGridRows : public XformUniformVolume
{
public:
  AffineGridRows( const UniformVolume& grid, const AffineXform& xform )
      : m_Offset( grid.m_Offset ), m_Delta( grid.m_Delta ), m_Matrix( xform.GetMatrix() )
  {}

  void GetTransformedGrid( SpaceVectorType& v, const int idxX, const int idxY, const int idxZ ) const override
  {
    v = this->GridLocation( idxX, idxY, idxZ ) * m_Matrix;
  }

  void GetTransformedGridRow( SpaceVectorType* const v, const size_t numPoints, const int idxX, const int idxY,
                              const int idxZ ) const override
  {
    for ( size_t n = 0; n < numPoints; ++n )
      v[n] = this->GridLocation( idxX + static_cast<long long>( n ), idxY, idxZ ) * m_Matrix;
  }

private:
  UniformVolume::CoordinateVectorType m_Offset;
  UniformVolume::CoordinateVectorType m_Delta;
  AffineXform::MatrixType m_Matrix;

  /// The same arithmetic as UniformVolume::GetGridLocation, without its virtual call.
  SpaceVectorType GridLocation( const long long i, const long long j, const long long k ) const
  {
    SpaceVectorType location;
    location[0] = m_Offset[0] + i * m_Delta[0];
    location[1] = m_Offset[1] + j * m_Delta[1];
    location[2] = m_Offset[2] + k * m_Delta[2];
    return location;
  }
};

/// The images of the reference grid's rows in the floating volume: through the B-spline warp when one is set,
/// else through the affine transformation; null when neither is.
std::unique_ptr<XformUniformVolume>
MakeGridRows( const UniformVolume& reference, const WarpXform::SmartConstPtr& warp, const AffineXform::SmartConstPtr& affine )
{
  const SplineWarpXform::SmartConstPtr splineWarp = SplineWarpXform::SmartConstPtr::DynamicCastFrom( warp );
  if ( splineWarp )
    return std::make_unique<SplineWarpXformUniformVolume>( reference, splineWarp );
  if ( affine )
    return std::make_unique<AffineGridRows>( reference, *affine );
  return nullptr;
}

/// What every plane of one reformatting shares; nothing in it changes while planes are computed.
struct PlaneJob
{
  PlaneJob( const XformUniformVolume& rows, const UniformVolumeInterpolatorBase& interpolator, TypedArray& target,
            const UniformVolume::IndexType& dims )
      : m_Rows( &rows ), m_Interpolator( &interpolator ), m_Target( &target ), m_DimsX( static_cast<int>( dims[0] ) ),
        m_DimsY( static_cast<int>( dims[1] ) )
  {}

  const XformUniformVolume* m_Rows;
  const UniformVolumeInterpolatorBase* m_Interpolator;
  TypedArray* m_Target;
  int m_DimsX;
  int m_DimsY;
};

/// Reformats plane z into the target from targetOffset on, with rowLocations (dims x points) as scratch; true
/// when a voxel became padding.
typedef bool ( *PlaneFunction )( const PlaneJob& job, const int z, const size_t targetOffset, std::vector<SpaceVectorType>& rowLocations );

/// The loop of one interpolator class and one target element type. The interpolator's own GetDataAt is called by
/// its qualified name and the elements are written through the element class, so that no voxel costs a virtual
/// call. Padding voxels get the target's padding value, or its type's default when it has none yet; the caller
/// then gives the target that default (as TypedArray::SetPaddingAt would have done), outside any concurrent loop.
template <class TInterpolator, class T>
bool
ReformatPlane( const PlaneJob& job, const int z, const size_t targetOffset, std::vector<SpaceVectorType>& rowLocations )
{
  const TInterpolator& interpolator = static_cast<const TInterpolator&>( *job.m_Interpolator );
  TemplateArray<T>& target = static_cast<TemplateArray<T>&>( *job.m_Target );
  const T padding = target.GetPaddingFlag() ? target.GetPaddingValueTemplate() : DataTypeTraits<T>::ChoosePaddingValue();

  T* out = target.GetDataPtrConcrete() + targetOffset;
  bool padded = false;
  for ( int y = 0; y < job.m_DimsY; ++y )
    {
      job.m_Rows->GetTransformedGridRow( rowLocations.data(), job.m_DimsX, 0, y, z );
      for ( int x = 0; x < job.m_DimsX; ++x, ++out )
        {
          double value;
          if ( interpolator.TInterpolator::GetDataAt( rowLocations[x], value ) )
            {
              *out = target.ConvertItem( value );
            }
          else
            {
              *out = padding;
              padded = true;
            }
        }
    }
  return padded;
}

template <class TInterpolator>
PlaneFunction
SelectForTarget( TypedArray& target )
{
  return VisitTemplateArray( target, []( auto& typed ) -> PlaneFunction {
    return &ReformatPlane<TInterpolator, typename std::remove_reference_t<decltype( typed )>::ValueType>;
  } );
}

/// The loop for the interpolator's class and the target's element type: the one place where both become
/// template arguments.
PlaneFunction
SelectPlaneFunction( const UniformVolumeInterpolatorBase& interpolator, TypedArray& target )
{
  if ( dynamic_cast<const UniformVolumeInterpolator<Interpolators::NearestNeighbor>*>( &interpolator ) )
    return SelectForTarget<UniformVolumeInterpolator<Interpolators::NearestNeighbor>>( target );
  if ( dynamic_cast<const UniformVolumeInterpolator<Interpolators::Linear>*>( &interpolator ) )
    return SelectForTarget<UniformVolumeInterpolator<Interpolators::Linear>>( target );
  if ( dynamic_cast<const UniformVolumeInterpolator<Interpolators::Cubic>*>( &interpolator ) )
    return SelectForTarget<UniformVolumeInterpolator<Interpolators::Cubic>>( target );
  if ( dynamic_cast<const UniformVolumeInterpolator<Interpolators::CosineSinc<5>>*>( &interpolator ) )
    return SelectForTarget<UniformVolumeInterpolator<Interpolators::CosineSinc<5>>>( target );
  PLIX_INTERNAL_CHECK( dynamic_cast<const UniformVolumeInterpolatorPartialVolume*>( &interpolator ) != nullptr );
  return SelectForTarget<UniformVolumeInterpolatorPartialVolume>( target );
}

/// Gives an array without a padding value its type's default, which the plane loops wrote into its padding voxels.
void
AdoptDefaultPadding( TypedArray& target )
{
  if ( target.GetPaddingFlag() )
    return;
  VisitTemplateArray( target, []( auto& typed ) {
    typedef typename std::remove_reference_t<decltype( typed )>::ValueType ValueType;
    typed.SetPaddingValueTemplate( DataTypeTraits<ValueType>::ChoosePaddingValue() );
  } );
}

/// Parameter block of one pool task of the whole-volume reformatting.
class PlanesTask : public ThreadParameters<const ReformatVolume>
{
public:
  const PlaneJob* m_Job = nullptr;
  PlaneFunction m_Plane = nullptr;
  int m_DimsZ = 0;

  /// Per worker: the row of locations, and whether one of its planes produced padding.
  std::vector<std::vector<SpaceVectorType>>* m_RowLocations = nullptr;
  std::vector<char>* m_Padded = nullptr;
};

/// Task i of n computes planes i, i + n, i + 2n, ...; task 0 reports its planes as progress, from the worker it
/// runs on while the caller waits.
void
ReformatPlanesTask( void* arg, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx, const size_t )
{
  const PlanesTask& task = *static_cast<const PlanesTask*>( arg );
  const size_t planeSize = static_cast<size_t>( task.m_Job->m_DimsX ) * task.m_Job->m_DimsY;
  for ( size_t z = taskIdx; z < static_cast<size_t>( task.m_DimsZ ); z += taskCnt )
    {
      if ( task.m_Plane( *task.m_Job, static_cast<int>( z ), z * planeSize, ( *task.m_RowLocations )[threadIdx] ) )
        ( *task.m_Padded )[threadIdx] = 1;
      if ( taskIdx == 0 )
        Progress::SetProgress( static_cast<double>( z ) );
    }
}

} // namespace

UniformVolume::SmartPtr
ReformatVolume::PlainReformat() const
{
  UniformVolume::SmartPtr target = this->MakeTargetVolume();
  if ( !target )
    return target;

  this->CheckFloatingData();
  const std::unique_ptr<XformUniformVolume> rows = MakeGridRows( *m_ReferenceVolume, m_WarpXform, m_AffineXform );
  if ( !rows )
    throw Exception( "ReformatVolume: neither a B-spline warp nor an affine transformation is set", this );

  const UniformVolume::IndexType& dims = target->GetDims();
  Progress::Begin( 0, static_cast<double>( dims[2] ), 1, "Volume reformatting" );

  TypedArray::SmartPtr result = this->CreateResultArray( target->GetNumberOfPixels() );
  const TypedArray& floatingData = *m_FloatingVolume->GetData();
  if ( !m_UsePaddingValue && floatingData.GetPaddingFlag() )
    result->SetPaddingPtr( floatingData.GetPaddingPtr() );

  const UniformVolumeInterpolatorBase::SmartPtr interpolator = this->CreateInterpolator( m_FloatingVolume );
  const PlaneJob job( *rows, *interpolator, *result, dims );
  const PlaneFunction planeFunction = SelectPlaneFunction( *interpolator, *result );

  ThreadPoolGCD& threadPool = ThreadPoolGCD::GetGlobalThreadPool();
  const size_t numberOfWorkers = threadPool.GetNumberOfThreads();
  std::vector<std::vector<SpaceVectorType>> rowLocations( numberOfWorkers, std::vector<SpaceVectorType>( dims[0] ) );
  std::vector<char> padded( numberOfWorkers, 0 );

  const size_t numberOfTasks = std::min<size_t>( 4 * numberOfWorkers - 3, dims[2] );
  std::vector<PlanesTask> tasks( numberOfTasks );
  for ( PlanesTask& task : tasks )
    {
      task.m_ThisObject = this;
      task.m_Job = &job;
      task.m_Plane = planeFunction;
      task.m_DimsZ = static_cast<int>( dims[2] );
      task.m_RowLocations = &rowLocations;
      task.m_Padded = &padded;
    }
  if ( numberOfTasks > 0 )
    threadPool.Run( ReformatPlanesTask, tasks );

  if ( std::find( padded.begin(), padded.end(), 1 ) != padded.end() )
    AdoptDefaultPadding( *result );

  Progress::Done();
  target->SetData( result );
  return target;
}

TypedArray::SmartPtr
ReformatVolume::PlainReformat( const int plane, const TypedArray::SmartPtr& target, const size_t targetOffset ) const
{
  if ( !m_ReferenceVolume )
    throw Exception( "ReformatVolume: no reference volume is set", this );
  this->CheckFloatingData();

  const UniformVolume::IndexType& dims = m_ReferenceVolume->GetDims();
  if ( plane < 0 || plane >= dims[2] )
    throw Exception( "ReformatVolume: plane " + std::to_string( plane ) + " lies outside the reference grid of " + std::to_string( dims[2] )
                         + " planes",
                     this );

  const size_t planeSize = static_cast<size_t>( dims[0] * dims[1] );
  const TypedArray::SmartPtr result = target ? target : this->CreateResultArray( planeSize );
  if ( targetOffset > result->GetDataSize() || planeSize > result->GetDataSize() - targetOffset )
    throw Exception( "ReformatVolume: a plane of " + std::to_string( planeSize ) + " voxels from offset " + std::to_string( targetOffset )
                         + " does not fit into an array of " + std::to_string( result->GetDataSize() ),
                     this );

  const std::unique_ptr<XformUniformVolume> rows = MakeGridRows( *m_ReferenceVolume, m_WarpXform, m_AffineXform );
  if ( !rows )
    {
      // Nothing to write into the caller's array; an array made here must not hand out uninitialised memory.
      if ( !target )
        {
          for ( size_t n = 0; n < planeSize; ++n )
            result->SetPaddingAt( n );
        }
      return result;
    }

  const UniformVolumeInterpolatorBase::SmartPtr interpolator = this->CreateInterpolator( m_FloatingVolume );
  const PlaneJob job( *rows, *interpolator, *result, dims );

  std::vector<SpaceVectorType> rowLocations( dims[0] );
  if ( SelectPlaneFunction( *interpolator, *result )( job, plane, targetOffset, rowLocations ) )
    AdoptDefaultPadding( *result );
  return result;
}

} // namespace plix
