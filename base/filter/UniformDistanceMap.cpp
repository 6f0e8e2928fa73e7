/*
 * Marks feature voxels in a fresh array and transforms it in place into distances, first in x and
 * y within each plane, then along z. The constructor runs this once, or twice for a signed map,
 * and subtracts the results. Tasks write disjoint planes or rows and borrow the scratch buffers of
 * the worker running them. Distances stay squared until the z phase ends, because the
 * contributions of the axes add up as squares.
 */
#include <base/filter/UniformDistanceMap.h>

#include <base/filter/ThreadPoolLoop.h>

#include <base/numerics/TemplateArray.h>

#include <system/Exception.h>
#include <system/ThreadPoolGCD.h>

#include <algorithm>
#include <cmath>

namespace plix
{

namespace
{

/// Which voxels a distance map selects.
class DistanceMapSelection
{
public:
  DistanceMapSelection( const unsigned char flags, const double value, const double window )
      : m_Flags( flags ), m_Value( value ), m_Window( window )
  {}

  bool Selects( const double value ) const
  {
    if ( m_Flags & 2 )
      return value == m_Value;
    if ( m_Flags & 8 )
      return value >= m_Value;
    if ( m_Flags & 4 )
      return std::fabs( value - m_Value ) <= m_Window;
    // A NaN differs from 0 and is selected here, whereas it fails each comparison above.
    return value != 0;
  }

private:
  unsigned char m_Flags;
  double m_Value, m_Window;
};

} // namespace

template <class TDistanceDataType>
UniformDistanceMap<TDistanceDataType>::UniformDistanceMap( const UniformVolume& volume, const unsigned char flags, const double value,
                                                           const double window )
{
  if ( !volume.GetData() )
    throw Exception( "UniformDistanceMap: the volume has no data to compute a distance map of" );

  this->BuildDistanceMap( volume, flags, value, window );
  if ( flags & DISTANCE_SIGNED )
    {
      // The second build replaces m_DistanceMap, so this pointer keeps the first map alive for the
      // subtraction. Toggling the inside bit swaps features and non-features: without that bit in
      // the flags, a voxel 2 away from the selection gets 2 - 0 = 2, and a selected one 3 away
      // from the rest gets 0 - 3 = -3. For squared maps the squares are subtracted.
      const UniformVolume::SmartPtr toSelection = m_DistanceMap;
      this->BuildDistanceMap( volume, flags ^ DISTANCE_INSIDE, value, window );

      const DistanceDataType* const first = static_cast<const DistanceDataType*>( toSelection->GetData()->GetDataPtr() );
      DistanceDataType* const second = static_cast<DistanceDataType*>( m_DistanceMap->GetData()->GetDataPtr() );
      const size_t size = m_DistanceMap->GetNumberOfPixels();
      for ( size_t n = 0; n < size; ++n )
        second[n] = first[n] - second[n];
    }
}

template <class TDistanceDataType>
void
UniformDistanceMap<TDistanceDataType>::BuildDistanceMap( const UniformVolume& volume, const unsigned char flags, const double value,
                                                         const double window )
{
  // The phases read the dims, spacing and square-root choice from these members, so they must be
  // set before ComputeEDT runs.
  m_DistanceMap = volume.CloneGrid();
  m_Delta = volume.Deltas();
  m_TakeSquareRoots = !( flags & DISTANCE_SQUARED );

  const size_t size = volume.GetNumberOfPixels();
  typename TemplateArray<DistanceDataType>::SmartPtr distanceArray = TemplateArray<DistanceDataType>::Create( size );
  DistanceDataType* const distance = distanceArray->GetDataPtrConcrete();

  // Features hold 1, all other voxels 0.
  const DistanceMapSelection selection( flags, value, window );
  const DistanceDataType inside = ( flags & DISTANCE_INSIDE ) ? 0 : 1;
  const size_t planeSize = static_cast<size_t>( volume.GetDims()[0] * volume.GetDims()[1] );
  VisitTemplateArray( *volume.GetData(), [&]( const auto& data ) {
    ThreadPoolLoop::ForEach( static_cast<size_t>( volume.GetDims()[2] ), [&]( const size_t plane, const size_t ) {
      for ( size_t n = plane * planeSize; n < ( plane + 1 ) * planeSize; ++n )
        {
          // A padding voxel counts as unselected whatever number it stores, so with
          // DISTANCE_INSIDE it becomes a feature.
          const bool selected = !data.IsPaddingAt( n ) && selection.Selects( static_cast<double>( data.GetDataPtrConcrete()[n] ) );
          distance[n] = selected ? inside : 1 - inside;
        }
    } );
  } );

  this->ComputeEDT( distance );
  m_DistanceMap->SetData( TypedArray::SmartPtr( distanceArray ) );
}

template <class TDistanceDataType>
void
UniformDistanceMap<TDistanceDataType>::ComputeEDT( DistanceDataType* const distance )
{
  ThreadPoolGCD& pool = ThreadPoolGCD::GetGlobalThreadPool();
  const size_t numberOfWorkers = pool.GetNumberOfThreads();
  // Sized before the tasks start, so that a running task resizes only its own worker's entry and
  // never the shared tables.
  m_G.resize( numberOfWorkers );
  m_H.resize( numberOfWorkers );
  m_Lines.resize( numberOfWorkers );

  // Four workers give 13 tasks. A task whose index is beyond the last plane or row does nothing.
  std::vector<ThreadParametersEDT> params( 4 * numberOfWorkers - 3 );
  for ( ThreadParametersEDT& block : params )
    {
      block.m_ThisObject = this;
      block.m_Distance = distance;
    }
  pool.Run( ComputeEDTThreadPhase1, params );
  // A z line crosses all planes, so phase 2 needs phase 1 finished on each of them.
  pool.Run( ComputeEDTThreadPhase2, params );
}

template <class TDistanceDataType>
void
UniformDistanceMap<TDistanceDataType>::ComputeEDTThreadPhase1( void* args, const size_t taskIdx, const size_t taskCnt,
                                                               const size_t threadIdx, const size_t )
{
  const ThreadParametersEDT& params = *static_cast<const ThreadParametersEDT*>( args );
  Self& self = *params.m_ThisObject;
  const UniformVolume::IndexType& dims = self.m_DistanceMap->GetDims();
  const size_t planeSize = static_cast<size_t>( dims[0] * dims[1] );
  for ( size_t plane = taskIdx; plane < static_cast<size_t>( dims[2] ); plane += taskCnt )
    self.ComputeEDT2D( params.m_Distance + plane * planeSize, self.m_G[threadIdx], self.m_H[threadIdx], self.m_Lines[threadIdx] );
}

template <class TDistanceDataType>
void
UniformDistanceMap<TDistanceDataType>::ComputeEDT2D( DistanceDataType* const plane, std::vector<DistanceDataType>& gTemp,
                                                     std::vector<DistanceDataType>& hTemp, std::vector<DistanceDataType>& columns )
{
  const long long nx = m_DistanceMap->GetDims()[0], ny = m_DistanceMap->GetDims()[1];
  const double deltaX = m_Delta[0];

  // Along each row, the number of steps to the nearest feature: forward, then backward keeping the smaller, and
  // on the way back converted into a squared distance. A row without a feature keeps the marker.
  for ( long long y = 0; y < ny; ++y )
    {
      // With spacing 2, the row 0 1 0 0 1 becomes marker 0 1 2 0 going forward, then 1 0 1 1 0
      // steps going backward, stored squared as 4 0 4 4 0.
      DistanceDataType* const row = plane + y * nx;
      bool reached = false;
      long long steps = 0;
      for ( long long x = 0; x < nx; ++x )
        {
          if ( row[x] != 0 )
            {
              reached = true;
              steps = 0;
            }
          else if ( reached )
            ++steps;
          row[x] = reached ? static_cast<DistanceDataType>( steps ) : EDT_MAX_DISTANCE_SQUARED;
        }
      // Scaling and squaring would change the marker, and VoronoiEDT recognises it by exact
      // equality.
      if ( !reached )
        continue;

      reached = false;
      for ( long long x = nx - 1; x >= 0; --x )
        {
          // After the forward scan a feature holds 0, no longer a non-zero value. Markers remain
          // only left of the first feature, where steps is already counting, so the minimum
          // replaces them before the squaring.
          if ( row[x] == 0 )
            {
              reached = true;
              steps = 0;
            }
          else if ( reached )
            {
              ++steps;
              row[x] = std::min( row[x], static_cast<DistanceDataType>( steps ) );
            }
          const double rowDistance = row[x] * deltaX;
          row[x] = static_cast<DistanceDataType>( rowDistance * rowDistance );
        }
    }

  // The columns, made contiguous, get the lower envelope along y.
  columns.resize( static_cast<size_t>( nx * ny ) );
  for ( long long y = 0; y < ny; ++y )
    for ( long long x = 0; x < nx; ++x )
      columns[x * ny + y] = plane[y * nx + x];
  for ( long long x = 0; x < nx; ++x )
    {
      DistanceDataType* const column = columns.data() + x * ny;
      // A column without a site holds only markers, as the plane already does there, so nothing is
      // copied back.
      if ( VoronoiEDT( column, static_cast<int>( ny ), static_cast<DistanceDataType>( m_Delta[1] ), gTemp, hTemp ) )
        for ( long long y = 0; y < ny; ++y )
          plane[y * nx + x] = column[y];
    }
}

template <class TDistanceDataType>
void
UniformDistanceMap<TDistanceDataType>::ComputeEDTThreadPhase2( void* args, const size_t taskIdx, const size_t taskCnt,
                                                               const size_t threadIdx, const size_t )
{
  const ThreadParametersEDT& params = *static_cast<const ThreadParametersEDT*>( args );
  Self& self = *params.m_ThisObject;
  const UniformVolume::IndexType& dims = self.m_DistanceMap->GetDims();
  const long long nx = dims[0], ny = dims[1], nz = dims[2];
  const long long planeSize = nx * ny;
  const DistanceDataType deltaZ = static_cast<DistanceDataType>( self.m_Delta[2] );
  std::vector<DistanceDataType>& lines = self.m_Lines[threadIdx];
  // Phase 1 may have left this worker's buffer at another size; its old contents do not matter, as
  // each row refills it.
  lines.resize( static_cast<size_t>( nx * nz ) );

  // The lines along z through one row, made contiguous; the row's voxels are read and written plane by plane.
  for ( long long y = static_cast<long long>( taskIdx ); y < ny; y += static_cast<long long>( taskCnt ) )
    {
      DistanceDataType* const rowStart = params.m_Distance + y * nx;
      for ( long long z = 0; z < nz; ++z )
        for ( long long x = 0; x < nx; ++x )
          lines[x * nz + z] = rowStart[z * planeSize + x];
      for ( long long x = 0; x < nx; ++x )
        VoronoiEDT( lines.data() + x * nz, static_cast<int>( nz ), deltaZ, self.m_G[threadIdx], self.m_H[threadIdx] );
      for ( long long z = 0; z < nz; ++z )
        for ( long long x = 0; x < nx; ++x )
          {
            const DistanceDataType squared = lines[x * nz + z];
            // A voxel that no feature reaches ends as the root of the marker, about 46339.3,
            // unless squared distances were asked for.
            rowStart[z * planeSize + x] = self.m_TakeSquareRoots ? std::sqrt( squared ) : squared;
          }
    }
}

// Stacks the sites whose parabolas g + (h - x)^2 can be lowest somewhere, then sweeps the line
// once to evaluate them. The site values are copied into g, which lets the sweep overwrite lpY.
template <class TDistanceDataType>
bool
UniformDistanceMap<TDistanceDataType>::VoronoiEDT( DistanceDataType* const lpY, const int nSize, const DistanceDataType delta,
                                                   std::vector<DistanceDataType>& gTemp, std::vector<DistanceDataType>& hTemp )
{
  gTemp.resize( nSize );
  hTemp.resize( nSize );
  DistanceDataType* const g = gTemp.data();
  DistanceDataType* const h = hTemp.data();

  // The sites' parabolas that form the lower envelope, left to right. Positions are stored in the distance type
  // and read back from there, so that a site's own position gives it exactly its value. The test whether the
  // newest site hides the one below the top of the stack runs in double precision.
  int top = -1;
  for ( int i = 0; i < nSize; ++i )
    {
      const DistanceDataType fi = lpY[i];
      if ( fi == EDT_MAX_DISTANCE_SQUARED )
        continue;
      const DistanceDataType x = static_cast<DistanceDataType>( i * delta );
      // The top site goes when its parabola lies above the envelope of its two neighbours
      // everywhere. Values 0, 5, 0 at positions 0, 1, 2 give a = b = 1, c = 2 and 10 - 0 - 0 - 2 =
      // 8, so the middle one is dropped; with 0, 1, 0 the result is 0 and the tied site stays.
      // Each removal can expose another hidden site, hence the loop.
      while ( top >= 1 )
        {
          const double a = static_cast<double>( h[top] ) - h[top - 1];
          const double b = static_cast<double>( x ) - h[top];
          const double c = a + b;
          if ( c * g[top] - b * g[top - 1] - a * fi - a * b * c > 0 )
            --top;
          else
            break;
        }
      ++top;
      g[top] = fi;
      h[top] = x;
    }
  if ( top < 0 )
    return false;

  int site = 0;
  for ( int i = 0; i < nSize; ++i )
    {
      const double x = static_cast<DistanceDataType>( i * delta );
      double best = g[site] + ( h[site] - x ) * ( h[site] - x );
      // The lowest parabola moves only rightwards as x grows, so site carries over between
      // positions and the sweep stays linear. On a tie the left site is kept, which gives the same
      // value.
      while ( site < top )
        {
          const double next = g[site + 1] + ( h[site + 1] - x ) * ( h[site + 1] - x );
          if ( !( next < best ) )
            break;
          ++site;
          best = next;
        }
      lpY[i] = static_cast<DistanceDataType>( best );
    }
  return true;
}

// The member definitions are in this source file, so these lines generate the code that the
// header's extern declarations promise; a further distance type needs both.
template class UniformDistanceMap<float>;
template class UniformDistanceMap<double>;

} // namespace plix
