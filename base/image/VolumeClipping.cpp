#include <base/image/VolumeClipping.h>

#include <base/image/TransformedVolumeAxes.h>

#include <algorithm>
#include <cmath>

namespace plix
{

namespace
{

/// The first index in [0, count] from which a predicate that turns from false to true at most once holds (count
/// when it never does). Gallops from the guess, so a guess that is right costs two evaluations and a wrong one
/// a number that grows with the logarithm of its error.
template <class TPredicate>
long long
VolumeClippingFirstTrue( const TPredicate& holds, const long long count, const long long guess )
{
  // Invariant: holds(hi) or hi == count; !holds(lo) or lo == -1.
  long long lo, hi;
  if ( holds( guess ) )
    {
      hi = guess;
      for ( long long step = 1;; step *= 2 )
        {
          lo = hi - step;
          if ( lo < 0 )
            {
              lo = -1;
              break;
            }
          if ( !holds( lo ) )
            break;
          hi = lo;
        }
    }
  else
    {
      lo = guess;
      for ( long long step = 1;; step *= 2 )
        {
          hi = lo + step;
          if ( hi >= count )
            {
              hi = count;
              break;
            }
          if ( holds( hi ) )
            break;
          lo = hi;
        }
    }

  while ( hi - lo > 1 )
    {
      const long long mid = lo + ( hi - lo ) / 2;
      if ( holds( mid ) )
        hi = mid;
      else
        lo = mid;
    }
  return hi;
}

/// Where a sequence running linearly from first (index 0) to last (index count - 1) reaches the value: only a
/// starting point for VolumeClippingFirstTrue, clamped to the indices (NaN gives 0).
long long
VolumeClippingGuess( const double value, const double first, const double last, const long long count )
{
  const double t = ( value - first ) / ( last - first ) * static_cast<double>( count - 1 );
  if ( !( t > 0 ) )
    return 0;
  if ( t >= static_cast<double>( count - 1 ) )
    return count - 1;
  return static_cast<long long>( std::ceil( t ) );
}

/// One axis of the box, with the faces that do not belong to it.
struct VolumeClippingAxis
{
  double Lower;
  double Upper;
  bool LowerOpen;
  bool UpperOpen;
};

/// Narrows [start, end) to the indices i in [0, count) whose extent [low(i), high(i)] meets the box along one
/// axis. The extents move monotonically in the direction of seq(count - 1) - seq(0); lowOffset and highOffset are
/// roughly how far they reach from seq(i) and only steer the guesses: low and high decide.
template <class TSequence, class TLow, class THigh>
void
VolumeClippingNarrow( long long& start, long long& end, const long long count, const VolumeClippingAxis& box, const TSequence& seq,
                      const TLow& low, const THigh& high, const double lowOffset, const double highOffset )
{
  const auto reachesLower = [&]( const long long i ) { return box.LowerOpen ? ( high( i ) > box.Lower ) : ( high( i ) >= box.Lower ); };
  const auto reachesUpper = [&]( const long long i ) { return box.UpperOpen ? ( low( i ) < box.Upper ) : ( low( i ) <= box.Upper ); };
  const auto missesLower = [&]( const long long i ) { return !reachesLower( i ); };
  const auto missesUpper = [&]( const long long i ) { return !reachesUpper( i ); };

  const double first = seq( 0 );
  const double last = seq( count - 1 );
  if ( first < last )
    {
      start = std::max( start,
                        VolumeClippingFirstTrue( reachesLower, count, VolumeClippingGuess( box.Lower - highOffset, first, last, count ) ) );
      end = std::min( end,
                      VolumeClippingFirstTrue( missesUpper, count, VolumeClippingGuess( box.Upper - lowOffset, first, last, count ) ) );
    }
  else if ( last < first )
    {
      start = std::max( start,
                        VolumeClippingFirstTrue( reachesUpper, count, VolumeClippingGuess( box.Upper - lowOffset, first, last, count ) ) );
      end = std::min( end,
                      VolumeClippingFirstTrue( missesLower, count, VolumeClippingGuess( box.Lower - highOffset, first, last, count ) ) );
    }
  else if ( !reachesLower( 0 ) || !reachesUpper( 0 ) )
    {
      end = 0;
    }
}

bool
VolumeClippingResult( long long& start, long long& end )
{
  if ( start < end )
    return true;
  start = end = 0;
  return false;
}

} // namespace

VolumeClipping::VolumeClipping()
    : m_ClippingRegion( SpaceVectorType( 0.0 ), SpaceVectorType( 0.0 ) ), m_DeltaX( 0.0 ), m_DeltaY( 0.0 ), m_DeltaZ( 0.0 )
{}

bool
VolumeClipping::ClipX( double& clipLower, double& clipUpper, const SpaceVectorType& offset, const double initFromX, const double initToX,
                       const bool lowerOpen, const bool upperOpen ) const
{
  clipLower = initFromX;
  clipUpper = initToX;

  for ( int dim = 0; dim < 3; ++dim )
    {
      const double delta = m_DeltaX[dim];
      const double lower = m_ClippingRegion.From()[dim];
      const double upper = m_ClippingRegion.To()[dim];
      if ( delta > 0 )
        {
          clipLower = std::max( clipLower, ( lower - offset[dim] ) / delta );
          clipUpper = std::min( clipUpper, ( upper - offset[dim] ) / delta );
        }
      else if ( delta < 0 )
        {
          clipLower = std::max( clipLower, ( upper - offset[dim] ) / delta );
          clipUpper = std::min( clipUpper, ( lower - offset[dim] ) / delta );
        }
      else if ( ( offset[dim] < lower ) || ( lowerOpen && offset[dim] == lower ) || ( offset[dim] > upper )
                || ( upperOpen && offset[dim] == upper ) )
        {
          clipLower = clipUpper = 0;
          return false;
        }
    }

  return clipLower <= clipUpper;
}

bool
VolumeClipping::ClipY( double& clipLower, double& clipUpper, const SpaceVectorType& offset, const double initFromY,
                       const double initToY ) const
{
  clipLower = initFromY;
  clipUpper = initToY;

  for ( int dim = 0; dim < 3; ++dim )
    {
      const double rowLow = offset[dim] + std::min( 0.0, m_DeltaX[dim] );
      const double rowHigh = offset[dim] + std::max( 0.0, m_DeltaX[dim] );
      const double delta = m_DeltaY[dim];
      const double lower = m_ClippingRegion.From()[dim];
      const double upper = m_ClippingRegion.To()[dim];
      if ( delta > 0 )
        {
          clipLower = std::max( clipLower, ( lower - rowHigh ) / delta );
          clipUpper = std::min( clipUpper, ( upper - rowLow ) / delta );
        }
      else if ( delta < 0 )
        {
          clipLower = std::max( clipLower, ( upper - rowLow ) / delta );
          clipUpper = std::min( clipUpper, ( lower - rowHigh ) / delta );
        }
      else if ( ( rowHigh < lower ) || ( rowLow > upper ) )
        {
          clipLower = clipUpper = 0;
          return false;
        }
    }

  return clipLower <= clipUpper;
}

bool
VolumeClipping::ClipZ( double& clipLower, double& clipUpper, const SpaceVectorType& offset, const double initFromZ,
                       const double initToZ ) const
{
  clipLower = initFromZ;
  clipUpper = initToZ;

  for ( int dim = 0; dim < 3; ++dim )
    {
      const double planeLow = offset[dim] + std::min( 0.0, m_DeltaX[dim] ) + std::min( 0.0, m_DeltaY[dim] );
      const double planeHigh = offset[dim] + std::max( 0.0, m_DeltaX[dim] ) + std::max( 0.0, m_DeltaY[dim] );
      const double delta = m_DeltaZ[dim];
      const double lower = m_ClippingRegion.From()[dim];
      const double upper = m_ClippingRegion.To()[dim];
      if ( delta > 0 )
        {
          clipLower = std::max( clipLower, ( lower - planeHigh ) / delta );
          clipUpper = std::min( clipUpper, ( upper - planeLow ) / delta );
        }
      else if ( delta < 0 )
        {
          clipLower = std::max( clipLower, ( upper - planeLow ) / delta );
          clipUpper = std::min( clipUpper, ( lower - planeHigh ) / delta );
        }
      else if ( ( planeHigh < lower ) || ( planeLow > upper ) )
        {
          clipLower = clipUpper = 0;
          return false;
        }
    }

  return clipLower <= clipUpper;
}

// The index ranges below rely on monotone rounding: every table is monotone per component, and fl(a + b) is
// monotone in a and in b. So each computed voxel position of a row lies between the row's start plus 0 and plus
// its span (the last x entry), each position of a plane between the bounds built the same way from the y and x
// spans, and along every axis the tests "reaches the lower face" and "reaches the upper face" switch at most once
// along a table. The searches therefore find the same index ranges as testing every voxel would.

bool
VolumeClipping::ClipPlanes( long long& start, long long& end, const TransformedVolumeAxes& axes ) const
{
  const FixedVector<3, int>& dims = axes.GetDims();
  start = 0;
  end = ( dims[0] < 1 || dims[1] < 1 ) ? 0 : dims[2];
  if ( end < 1 )
    return VolumeClippingResult( start, end );

  const SpaceVectorType& spanX = axes[0][dims[0] - 1];
  const SpaceVectorType& spanY = axes[1][dims[1] - 1];
  const SpaceVectorType* const planes = axes[2];
  for ( int dim = 0; dim < 3 && start < end; ++dim )
    {
      const double lowY = std::min( 0.0, spanY[dim] ), highY = std::max( 0.0, spanY[dim] );
      const double lowX = std::min( 0.0, spanX[dim] ), highX = std::max( 0.0, spanX[dim] );
      const VolumeClippingAxis box = { m_ClippingRegion.From()[dim], m_ClippingRegion.To()[dim], false, false };
      VolumeClippingNarrow(
          start, end, dims[2], box, [&]( const long long k ) { return planes[k][dim]; },
          [&]( const long long k ) { return ( planes[k][dim] + lowY ) + lowX; },
          [&]( const long long k ) { return ( planes[k][dim] + highY ) + highX; }, lowY + lowX, highY + highX );
    }
  return VolumeClippingResult( start, end );
}

bool
VolumeClipping::ClipRows( long long& start, long long& end, const TransformedVolumeAxes& axes, const SpaceVectorType& planeStart ) const
{
  const FixedVector<3, int>& dims = axes.GetDims();
  start = 0;
  end = ( dims[0] < 1 ) ? 0 : dims[1];
  if ( end < 1 )
    return VolumeClippingResult( start, end );

  const SpaceVectorType& spanX = axes[0][dims[0] - 1];
  const SpaceVectorType* const rows = axes[1];
  for ( int dim = 0; dim < 3 && start < end; ++dim )
    {
      const double lowX = std::min( 0.0, spanX[dim] ), highX = std::max( 0.0, spanX[dim] );
      const double origin = planeStart[dim];
      const VolumeClippingAxis box = { m_ClippingRegion.From()[dim], m_ClippingRegion.To()[dim], false, false };
      VolumeClippingNarrow(
          start, end, dims[1], box, [&]( const long long j ) { return origin + rows[j][dim]; },
          [&]( const long long j ) { return ( origin + rows[j][dim] ) + lowX; },
          [&]( const long long j ) { return ( origin + rows[j][dim] ) + highX; }, lowX, highX );
    }
  return VolumeClippingResult( start, end );
}

bool
VolumeClipping::ClipRun( long long& start, long long& end, const TransformedVolumeAxes& axes, const SpaceVectorType& rowStart,
                         const bool lowerOpen, const bool upperOpen ) const
{
  const FixedVector<3, int>& dims = axes.GetDims();
  start = 0;
  end = dims[0];
  if ( dims[0] < 1 )
    return VolumeClippingResult( start, end );

  const SpaceVectorType* const run = axes[0];
  for ( int dim = 0; dim < 3 && start < end; ++dim )
    {
      const double origin = rowStart[dim];
      const auto position = [&]( const long long i ) { return origin + run[i][dim]; };
      const VolumeClippingAxis box = { m_ClippingRegion.From()[dim], m_ClippingRegion.To()[dim], lowerOpen, upperOpen };
      VolumeClippingNarrow( start, end, dims[0], box, position, position, position, 0.0, 0.0 );
    }
  return VolumeClippingResult( start, end );
}

namespace
{

/// Narrows an index range to a region's range along one axis.
bool
VolumeClippingWithinRegion( long long& start, long long& end, const Region<3, long long>& region, const int axis )
{
  start = std::max( start, region.From()[axis] );
  end = std::min( end, region.To()[axis] );
  return start < end;
}

} // namespace

bool
VolumeClipping::ClipPlanes( long long& start, long long& end, const TransformedVolumeAxes& axes, const Region<3, long long>& region ) const
{
  return this->ClipPlanes( start, end, axes ) && VolumeClippingWithinRegion( start, end, region, 2 );
}

bool
VolumeClipping::ClipRows( long long& start, long long& end, const TransformedVolumeAxes& axes, const SpaceVectorType& planeStart,
                          const Region<3, long long>& region ) const
{
  return this->ClipRows( start, end, axes, planeStart ) && VolumeClippingWithinRegion( start, end, region, 1 );
}

bool
VolumeClipping::ClipRun( long long& start, long long& end, const TransformedVolumeAxes& axes, const SpaceVectorType& rowStart,
                         const bool lowerOpen, const bool upperOpen, const Region<3, long long>& region ) const
{
  return this->ClipRun( start, end, axes, rowStart, lowerOpen, upperOpen ) && VolumeClippingWithinRegion( start, end, region, 0 );
}

} // namespace plix
