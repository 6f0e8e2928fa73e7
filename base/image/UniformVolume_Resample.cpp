#include <base/image/UniformVolume.h>

#include <base/image/VolumeGridToGridLookup.h>

#include <base/numerics/TemplateArray.h>

#include <system/ThreadPoolGCD.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace plix
{

namespace
{

/// Number of grid points along an axis of the given extent at the given step: trunc(extent / step) + 1.
long long
PointsWithin( const double extent, const double step )
{
  return static_cast<long long>( extent / step ) + 1;
}

/// Data, geometry and meta information that every resampled volume takes from its source.
UniformVolume*
CompleteResampled( UniformVolume* target, const UniformVolume& source )
{
  target->SetData( target->Resample( source ) );
  target->SetImageToPhysicalMatrix( source.GetImageToPhysicalMatrix() );
  target->SetOffset( source.m_Offset );
  target->SetHighResCropRegion( source.GetHighResCropRegion() );
  target->CopyMetaInfo( source );
  return target;
}

/// Calls value(x, y, z) for every target point of the task's planes and stores the result in the buffer.
template <class TValue>
void
ForEachTaskPoint( const UniformVolume::ResampleTaskInfo& info, const size_t taskIdx, const size_t taskCnt, TValue value )
{
  const UniformVolume::IndexType& dims = info.m_ThisObject->GetDims();
  for ( long long z = taskIdx; z < dims[2]; z += taskCnt )
    {
      double* out = info.m_Buffer + z * dims[0] * dims[1];
      for ( long long y = 0; y < dims[1]; ++y )
        for ( long long x = 0; x < dims[0]; ++x )
          *out++ = value( x, y, z );
    }
}

/// visit(value, weight) for every source point under target point (x, y, z), with the product of the three
/// overlap lengths as weight; visit(weight) alone for a source point holding padding.
template <class TArray, class TVisit, class TVisitPadding>
void
ForEachSourcePoint( const UniformVolume::ResampleTaskInfo& info, const TArray& data, const long long x, const long long y,
                    const long long z, TVisit visit, TVisitPadding visitPadding )
{
  const VolumeGridToGridLookup& lookup = *info.m_GridLookup;
  const UniformVolume& source = *info.m_From;
  const long long fromX = lookup.GetFromIndex( 0, x ), fromY = lookup.GetFromIndex( 1, y ), fromZ = lookup.GetFromIndex( 2, z );

  for ( int kz = 0; kz < lookup.GetSourceCount( 2, z ); ++kz )
    {
      const double wz = lookup.GetWeight( 2, z, kz );
      for ( int ky = 0; ky < lookup.GetSourceCount( 1, y ); ++ky )
        {
          const double wyz = wz * lookup.GetWeight( 1, y, ky );
          size_t offset = source.GetOffsetFromIndex( fromX, fromY + ky, fromZ + kz );
          for ( int kx = 0; kx < lookup.GetSourceCount( 0, x ); ++kx, ++offset )
            {
              double value;
              if ( data.Get( value, offset ) )
                visit( value, wyz * lookup.GetWeight( 0, x, kx ) );
              else
                visitPadding();
            }
        }
    }
}

} // namespace

UniformVolume*
UniformVolume::GetResampled( const double resolution, const bool allowUpsampling ) const
{
  IndexType newDims;
  CoordinateVectorType newSize;
  for ( int axis = 0; axis < 3; ++axis )
    {
      const long long points = PointsWithin( m_Size[axis], resolution );
      if ( allowUpsampling || ( points <= m_Dims[axis] ) )
        {
          newDims[axis] = points;
          newSize[axis] = m_Size[axis];
        }
      else if ( m_Dims[axis] == 1 )
        {
          newDims[axis] = 1;
          newSize[axis] = m_Size[axis];
        }
      else
        {
          // Without upsampling the source spacing is kept.
          newDims[axis] = PointsWithin( m_Size[axis], m_Delta[axis] );
          newSize[axis] = ( newDims[axis] - 1 ) * m_Delta[axis];
        }
    }
  return CompleteResampled( new UniformVolume( newDims, newSize ), *this );
}

UniformVolume*
UniformVolume::GetResampledExact( const double resolution ) const
{
  IndexType newDims;
  CoordinateVectorType newSize;
  for ( int axis = 0; axis < 3; ++axis )
    {
      newDims[axis] = PointsWithin( m_Size[axis], resolution );
      newSize[axis] = ( newDims[axis] - 1 ) * resolution;
    }
  return CompleteResampled( new UniformVolume( newDims, newSize ), *this );
}

TypedArray::SmartPtr
UniformVolume::Resample( const UniformVolume& source ) const
{
  const VolumeGridToGridLookup lookup( source, *this );
  const TypedArray& sourceData = *source.GetData();

  ThreadPoolGCD& threadPool = ThreadPoolGCD::GetGlobalThreadPool();
  const long long numberOfTasks = std::min<long long>( 4 * threadPool.GetNumberOfThreads() - 3, m_Dims[2] );

  std::vector<double> buffer( this->GetNumberOfPixels() );
  std::vector<ResampleTaskInfo> taskParameters( numberOfTasks );
  for ( ResampleTaskInfo& info : taskParameters )
    {
      info.m_ThisObject = this;
      info.m_Buffer = buffer.data();
      info.m_GridLookup = &lookup;
      info.m_From = &source;
      info.m_FromData = &sourceData;
    }

  if ( sourceData.GetDataClass() == DATACLASS_LABEL )
    threadPool.Run( ResampleThreadPoolExecuteLabels, taskParameters );
  else
    threadPool.Run( ResampleThreadPoolExecuteGrey, taskParameters );

  // The padding value goes in before the values, so that points without a value (NaN) become padding.
  TypedArray::SmartPtr result = TypedArray::CreateLike( sourceData, buffer.size() );
  result->SetData( buffer.data() );

  // Floating-point values keep a NaN as it is, and an integer array without a padding value of its own would
  // hold the type's default padding value as an ordinary value: in both, points without a value are marked as
  // padding, so that they read as missing. Only a floating-point result without a padding value keeps its NaNs.
  const bool floating = ( sourceData.GetType() == TYPE_FLOAT ) || ( sourceData.GetType() == TYPE_DOUBLE );
  if ( result->GetPaddingFlag() || !floating )
    {
      for ( size_t n = 0; n < buffer.size(); ++n )
        if ( std::isnan( buffer[n] ) )
          result->SetPaddingAt( n );
    }
  return result;
}

void
UniformVolume::ResampleThreadPoolExecuteGrey( void* arg, const size_t taskIdx, const size_t taskCnt, const size_t, const size_t )
{
  const ResampleTaskInfo& info = *static_cast<const ResampleTaskInfo*>( arg );
  const VolumeGridToGridLookup& lookup = *info.m_GridLookup;

  VisitTemplateArray( *info.m_FromData, [&]( const auto& data ) {
    ForEachTaskPoint( info, taskIdx, taskCnt, [&]( const long long x, const long long y, const long long z ) {
      double sum = 0;
      bool missing = false;
      ForEachSourcePoint(
          info, data, x, y, z, [&sum]( const double value, const double weight ) { sum += weight * value; },
          [&missing]() { missing = true; } );

      // The divisor is the target box, not the sum of the weights: where the source covers only part of the
      // box, the mean is scaled down accordingly.
      if ( missing )
        return std::numeric_limits<double>::signaling_NaN();
      return sum / ( lookup.GetLength( 2, z ) * lookup.GetLength( 1, y ) * lookup.GetLength( 0, x ) );
    } );
  } );
}

void
UniformVolume::ResampleThreadPoolExecuteLabels( void* arg, const size_t taskIdx, const size_t taskCnt, const size_t, const size_t )
{
  const ResampleTaskInfo& info = *static_cast<const ResampleTaskInfo*>( arg );

  VisitTemplateArray( *info.m_FromData, [&]( const auto& data ) {
    // A point's source boxes hold a few labels only: the totals of the labels it touched are kept in a list, so
    // that neither clearing nor choosing walks all 256 of them. All totals are 0 between points.
    double totals[256] = {};
    bool touched[256] = {};
    int touchedLabels[256];
    ForEachTaskPoint( info, taskIdx, taskCnt, [&]( const long long x, const long long y, const long long z ) {
      int numberTouched = 0;
      ForEachSourcePoint(
          info, data, x, y, z,
          [&]( const double value, const double weight ) {
            // A label is the low byte of the value truncated to an integer (-1 counts as 255, 300 as 44); values
            // that no integer holds are no label at all.
            if ( std::abs( value ) < 2147483648.0 )
              {
                const int label = static_cast<int>( value ) & 0xff;
                if ( !touched[label] )
                  {
                    touched[label] = true;
                    touchedLabels[numberTouched++] = label;
                  }
                totals[label] += weight;
              }
          },
          []() {} );

      // The largest total wins, of equal totals the smallest label, as a scan in label order would choose.
      double best = 0;
      int bestLabel = 0;
      for ( int n = 0; n < numberTouched; ++n )
        {
          const int label = touchedLabels[n];
          const double total = totals[label];
          if ( ( total > best ) || ( ( total == best ) && ( best > 0 ) && ( label < bestLabel ) ) )
            {
              best = total;
              bestLabel = label;
            }
          totals[label] = 0;
          touched[label] = false;
        }
      return ( best > 0 ) ? bestLabel : std::numeric_limits<double>::signaling_NaN();
    } );
  } );
}

} // namespace plix
