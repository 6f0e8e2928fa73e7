#include <base/xform/SplineWarpXform.h>

#include <system/Console.h>
#include <system/InternalCheck.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace plix
{

namespace
{

/// Reach of the smoothing, in control points along each axis.
constexpr int SmoothingRadius = 3;
constexpr int SmoothingWidth = 2 * SmoothingRadius + 1;

constexpr char FoldedFlag = 1;
constexpr char NeighbourFlag = 2;

/// Calls f( x, y, z ) for the control points within SmoothingRadius of c along every axis, clipped to the grid;
/// z outermost.
template <class TFunction>
void
ForEachWithinRadius( const WarpXform::ControlPointIndexType& c, const WarpXform::ControlPointIndexType& dims, TFunction&& f )
{
  for ( int z = std::max( 0, c[2] - SmoothingRadius ); z <= std::min( dims[2] - 1, c[2] + SmoothingRadius ); ++z )
    for ( int y = std::max( 0, c[1] - SmoothingRadius ); y <= std::min( dims[1] - 1, c[1] + SmoothingRadius ); ++y )
      for ( int x = std::max( 0, c[0] - SmoothingRadius ); x <= std::min( dims[0] - 1, c[0] + SmoothingRadius ); ++x )
        f( x, y, z );
}

/// Flags the first control point of the support of every registered grid point whose determinant is not
/// positive (a NaN determinant is no fold); true when there was one.
bool
FlagFolds( const SplineWarpXform& warp, std::vector<char>& flags, std::vector<double>& determinants )
{
  const SplineWarpGridTables& tables = warp.GetGridTables();
  const SplineWarpGridTables::GridDimsType& dims = tables.GetVolumeDims();

  std::fill( flags.begin(), flags.end(), 0 );
  bool folded = false;
  for ( long long z = 0; z < dims[2]; ++z )
    for ( long long y = 0; y < dims[1]; ++y )
      {
        warp.GetJacobianDeterminantRow( determinants.data(), 0, static_cast<int>( y ), static_cast<int>( z ), dims[0] );
        for ( long long x = 0; x < dims[0]; ++x )
          if ( determinants[x] <= 0 )
            {
              folded = true;
              flags[tables.GetSupportOffset( x, y, z ) / 3] = FoldedFlag;
            }
      }
  return folded;
}

/// Flags the control points around every fold for smoothing.
void
FlagNeighbours( const SplineWarpXform& warp, std::vector<char>& flags )
{
  for ( size_t n = 0; n < flags.size(); ++n )
    {
      if ( flags[n] != FoldedFlag )
        continue;
      ForEachWithinRadius( warp.GetControlPointIndex( n ), warp.m_Dims, [&]( const int x, const int y, const int z ) {
        char& flag = flags[warp.GetOffsetFromIndex( x, y, z ) / 3];
        if ( flag != FoldedFlag )
          flag = NeighbourFlag;
      } );
    }
}

/// The displacement of every control point from its undeformed position, with the initial affine transformation
/// removed.
void
GetDisplacements( const SplineWarpXform& warp, const AffineXform* inverse, std::vector<double>& displacement )
{
  for ( size_t n = 0; n < warp.GetNumberOfControlPoints(); ++n )
    {
      WarpXform::SpaceVectorType p = warp.GetShiftedControlPointPositionByOffset( n );
      if ( inverse )
        p = inverse->Apply( p );
      p -= warp.GetOriginalControlPointPositionByOffset( n );
      std::copy( p.begin(), p.end(), &displacement[3 * n] );
    }
}

/// Each flagged control point's displacement becomes the Gaussian-weighted mean of the displacements around it;
/// every mean reads the values before any was replaced.
void
SmoothFlagged( const SplineWarpXform& warp, const std::vector<char>& flags, const std::vector<double>& displacement,
               std::vector<double>& smoothed )
{
  static const auto weights = [] {
    std::vector<double> table( SmoothingWidth * SmoothingWidth * SmoothingWidth );
    for ( int k = 0; k < SmoothingWidth; ++k )
      for ( int l = 0; l < SmoothingWidth; ++l )
        for ( int m = 0; m < SmoothingWidth; ++m )
          {
            const int dz = k - SmoothingRadius, dy = l - SmoothingRadius, dx = m - SmoothingRadius;
            table[( k * SmoothingWidth + l ) * SmoothingWidth + m] = std::exp( -( dx * dx + dy * dy + dz * dz ) );
          }
    return table;
  }();

  smoothed = displacement;
  for ( size_t n = 0; n < flags.size(); ++n )
    {
      if ( !flags[n] )
        continue;
      const WarpXform::ControlPointIndexType c = warp.GetControlPointIndex( n );
      double sum[3] = { 0, 0, 0 }, weightSum = 0;
      ForEachWithinRadius( c, warp.m_Dims, [&]( const int x, const int y, const int z ) {
        const int k = z - c[2] + SmoothingRadius, l = y - c[1] + SmoothingRadius, m = x - c[0] + SmoothingRadius;
        const double weight = weights[( k * SmoothingWidth + l ) * SmoothingWidth + m];
        const double* d = &displacement[warp.GetOffsetFromIndex( x, y, z )];
        for ( int coordinate = 0; coordinate < 3; ++coordinate )
          sum[coordinate] += weight * d[coordinate];
        weightSum += weight;
      } );
      if ( weightSum > 0 )
        for ( int coordinate = 0; coordinate < 3; ++coordinate )
          smoothed[3 * n + coordinate] = sum[coordinate] / weightSum;
    }
}

} // namespace

void
SplineWarpXform::RelaxToUnfold()
{
  PLIX_INTERNAL_CHECK( m_GridTables.IsRegistered() );

  std::vector<char> flags( m_NumberOfControlPoints );
  std::vector<double> determinants( m_GridTables.GetVolumeDims()[0] );
  std::vector<double> displacement( 3 * m_NumberOfControlPoints ), smoothed( 3 * m_NumberOfControlPoints );

  // Without an initial affine transformation the deformation is smoothed as it stands.
  const AffineXform::SmartPtr inverse = m_InitialAffineXform ? m_InitialAffineXform->GetInverse() : AffineXform::SmartPtr::Null();

  for ( int pass = 0; FlagFolds( *this, flags, determinants ); ++pass )
    {
      // Bounded, so that a fold the smoothing cannot repair cannot hold up a registration.
      if ( pass == GetMaximumUnfoldingPasses() )
        {
          StdErr.printf( "WARNING: RelaxToUnfold stopped after %d passes; the deformation is still folded.\n", pass );
          return;
        }

      FlagNeighbours( *this, flags );
      GetDisplacements( *this, inverse, displacement );
      SmoothFlagged( *this, flags, displacement, smoothed );

      // Only the flagged control points move; the others keep their parameters bit for bit.
      for ( size_t n = 0; n < m_NumberOfControlPoints; ++n )
        {
          if ( !flags[n] )
            continue;
          SpaceVectorType p = this->GetOriginalControlPointPositionByOffset( n ) + SpaceVectorType::FromPointer( &smoothed[3 * n] );
          if ( m_InitialAffineXform )
            p = m_InitialAffineXform->Apply( p );
          this->SetShiftedControlPointPositionByOffset( p, n );
        }
    }
}

} // namespace plix
