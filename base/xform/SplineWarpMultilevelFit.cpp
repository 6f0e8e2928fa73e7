/*
 * Fits a spline warp to scattered residuals, working from a coarse control-point grid to a fine
 * one. MakeCoarsestWarp checks the arguments and builds the starting warp, PlaceDomain can shift
 * it to the origin of the data, and RunLevels alternates refinement with a callback that does the
 * fitting. Within a level, Reset, AddDataPoint for each data point and MoveControlPoints form one
 * step, in that order, sharing the accumulated corrections and weights.
 */
#include <base/xform/SplineWarpMultilevelFit.h>

#include <system/DebugOutput.h>
#include <system/Exception.h>
#include <system/InternalCheck.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

namespace plix
{

namespace
{

/// The warp indexes control points per axis in 16 bits and refuses set-ups beyond this many cells.
constexpr double SplineWarpMultilevelFitMaxCells = 65535;

std::string
SplineWarpMultilevelFitDimsText( const SplineWarpMultilevelFit::ControlPointIndexType& dims )
{
  return std::to_string( dims[0] ) + "x" + std::to_string( dims[1] ) + "x" + std::to_string( dims[2] );
}

void
SplineWarpMultilevelFitCheckDomain( const char* fitName, const SplineWarpMultilevelFit::SpaceVectorType& domain )
{
  for ( int axis = 0; axis < 3; ++axis )
    {
      // Written as a negated condition so that NaN is refused together with zero, negative and
      // infinite extents.
      if ( !( std::isfinite( domain[axis] ) && domain[axis] > 0 ) )
        {
          std::ostringstream message;
          message << fitName << ": the domain must be finite and positive on every axis, not " << domain[0] << " x " << domain[1] << " x "
                  << domain[2];
          throw Exception( message.str() );
        }
    }
}

/// The identity when no initial affine transformation is given: the fitted warps always carry one.
SplineWarpXform::SmartPtr
SplineWarpMultilevelFitNewWarp( const AffineXform* initialAffine, const std::function<SplineWarpXform*( const AffineXform* )>& create )
{
  if ( initialAffine )
    return SplineWarpXform::SmartPtr( create( initialAffine ) );
  // A local object suffices, because the warp's constructor clones the transformation it is given
  // and keeps no pointer to this one.
  const AffineXform identity;
  return SplineWarpXform::SmartPtr( create( &identity ) );
}

} // namespace

// Inverts the refinement n to 2 n - 3 by taking (n + 3) / 2. From 11 points per axis, 5 requested
// levels go through 7, 5 and 4, then stop and return 4, since 4 is even.
int
SplineWarpMultilevelFit::CoarsenGrid( ControlPointIndexType& dims, const int levels )
{
  for ( int level = 1; level < levels; ++level )
    {
      // An even n cannot result from 2 n - 3, so halving it would lose the final grid: 8 would
      // become 5, which refines to 7. The axes are coarsened together, so one unsuitable axis ends
      // the schedule for all three.
      const bool allOdd = ( dims[0] % 2 == 1 ) && ( dims[1] % 2 == 1 ) && ( dims[2] % 2 == 1 );
      if ( !allOdd || dims.MinValue() <= 4 )
        {
          DebugOutput( 2 ) << "INFO: adjusted number of levels to " << level << " from " << levels
                           << " to ensure sufficient number of control points\n";
          // At this point level - 1 coarsenings are done, which together with the final grid makes
          // level grids.
          return level;
        }
      for ( int axis = 0; axis < 3; ++axis )
        dims[axis] = ( dims[axis] + 3 ) / 2;
    }
  return levels;
}

// The caller has to pass the updated levels on to RunLevels; with the requested number, a
// shortened schedule would be refined past finalDims.
SplineWarpXform::SmartPtr
SplineWarpMultilevelFit::MakeCoarsestWarp( const char* fitName, const SpaceVectorType& domain, const ControlPointIndexType& finalDims,
                                           int& levels, const AffineXform* initialAffine )
{
  if ( levels < 0 )
    throw Exception( std::string( fitName ) + ": the number of levels must not be negative, not " + std::to_string( levels ) );
  SplineWarpMultilevelFitCheckDomain( fitName, domain );
  if ( finalDims.MinValue() < 4 )
    throw Exception( std::string( fitName ) + ": the final control-point grid needs at least 4 points per axis, not "
                     + SplineWarpMultilevelFitDimsText( finalDims ) );

  // Coarsening works on a copy, since finalDims belongs to the caller.
  ControlPointIndexType dims = finalDims;
  levels = CoarsenGrid( dims, levels );
  // Null parameters make the constructor allocate the control points itself and place them by the
  // affine transformation.
  return SplineWarpMultilevelFitNewWarp( initialAffine, [&]( const AffineXform* affine ) {
    return new SplineWarpXform( domain, dims, SplineWarpXform::ParameterVectorType::SmartPtr::Null(), affine );
  } );
}

SplineWarpXform::SmartPtr
SplineWarpMultilevelFit::MakeCoarsestWarp( const char* fitName, const SpaceVectorType& domain, const double finalSpacing, const int levels,
                                           const AffineXform* initialAffine )
{
  if ( levels < 1 )
    throw Exception( std::string( fitName ) + ": fitting by control-point spacing needs at least one level, not "
                     + std::to_string( levels ) );
  if ( !( std::isfinite( finalSpacing ) && finalSpacing > 0 ) )
    {
      std::ostringstream message;
      message << fitName << ": the control-point spacing must be finite and positive, not " << finalSpacing;
      throw Exception( message.str() );
    }
  SplineWarpMultilevelFitCheckDomain( fitName, domain );

  // Each refinement halves the spacing, so 2.5 over 3 levels starts at 10. A large level count can
  // overflow this to infinity, which is tested below.
  const double coarseSpacing = std::ldexp( finalSpacing, levels - 1 );
  for ( int axis = 0; axis < 3; ++axis )
    {
      // The cells of the coarsest grid, as the warp's inexact set-up counts them, doubled by every refinement.
      const double finalCells = std::max( 1.0, std::floor( domain[axis] / coarseSpacing ) ) * std::ldexp( 1.0, levels - 1 );
      // A domain of 100 with coarse spacing 10 has 10 cells, which 3 levels refine to 40. An
      // infinite coarse spacing would count as a single cell and could pass the limit, so it needs
      // its own test.
      if ( !std::isfinite( coarseSpacing ) || !( finalCells < SplineWarpMultilevelFitMaxCells ) )
        {
          std::ostringstream message;
          message << fitName << ": spacing " << finalSpacing << " over " << levels << " levels would refine a domain of " << domain[axis]
                  << " to " << finalCells << " control-point cells, more than a warp can hold";
          throw Exception( message.str() );
        }
    }

  return SplineWarpMultilevelFitNewWarp(
      initialAffine, [&]( const AffineXform* affine ) { return new SplineWarpXform( domain, coarseSpacing, affine, false ); } );
}

// The origin has to be set first, because InitControlPoints lays the grid out from the offset this
// changes. Any deformation already in the warp is overwritten, and a registered volume has to be
// registered again.
void
SplineWarpMultilevelFit::PlaceDomain( SplineWarpXform& warp, const SpaceVectorType& origin )
{
  warp.SetDomainOrigin( origin );
  warp.InitControlPoints( warp.GetInitialAffineXform() );
}

void
SplineWarpMultilevelFit::RunLevels( SplineWarpXform& warp, const int levels, const std::function<void( SplineWarpXform& )>& fitLevel )
{
  for ( int level = 0; level < levels; ++level )
    {
      DebugOutput( 5 ) << "Multi-resolution spline fitting level " << level + 1 << " out of " << levels << "\n";
      // The first level uses the grid as it was made, so levels grids need levels - 1 refinements.
      // With 0 levels the callback does not run and the warp stays as it is.
      if ( level > 0 )
        warp.Refine();
      DebugOutput( 6 ) << "  Control point grid is " << warp.m_Dims[0] << "x" << warp.m_Dims[1] << "x" << warp.m_Dims[2] << "\n";
      fitLevel( warp );
    }
}

void
SplineWarpMultilevelFit::Reset( const SplineWarpXform& warp )
{
  // Keeping the dims lets AddDataPoint compute indexes without the warp, and lets
  // MoveControlPoints detect that the grid was refined since. A new level therefore needs a new
  // Reset.
  m_Dims = warp.m_Dims;
  m_Corrections.assign( warp.GetNumberOfControlPoints(), SpaceVectorType( 0.0 ) );
  m_Weights.assign( warp.GetNumberOfControlPoints(), 0.0 );
}

void
SplineWarpMultilevelFit::AddDataPoint( const ControlPointIndexType& first, const double* wx, const double* wy, const double* wz,
                                       const SpaceVectorType& residual )
{
  // The cell rule clamps every support into the grid; a support outside it would write beyond the arrays.
  for ( int axis = 0; axis < 3; ++axis )
    PLIX_INTERNAL_CHECK( first[axis] >= 0 && first[axis] + 4 <= m_Dims[axis] );

  // The sum of squares must cover all 64 weights before the first correction can be formed, hence
  // two passes over the support.
  double w[4][4][4];
  double sumOfSquares = 0;
  for ( int k = 0; k < 4; ++k )
    for ( int l = 0; l < 4; ++l )
      for ( int m = 0; m < 4; ++m )
        {
          w[k][l][m] = wx[m] * wy[l] * wz[k];
          sumOfSquares += w[k][l][m] * w[k][l][m];
        }

  for ( int k = 0; k < 4; ++k )
    for ( int l = 0; l < 4; ++l )
      {
        // Counts control points, not parameters: in a 10 x 10 x 10 grid, a support starting at (2,
        // 1, 4) has its first row at (4 * 10 + 1) * 10 + 2 = 412.
        const size_t row = ( static_cast<size_t>( first[2] + k ) * m_Dims[1] + first[1] + l ) * m_Dims[0] + first[0];
        for ( int m = 0; m < 4; ++m )
          {
            const double w2 = w[k][l][m] * w[k][l][m];
            // The request w / S times the residual is weighted by w squared. For a lone data point
            // the later division by w squared leaves exactly that request, and the 64 moves,
            // weighted by w again, add up to the residual.
            m_Corrections[row + m] += ( w2 * w[k][l][m] / sumOfSquares ) * residual;
            m_Weights[row + m] += w2;
          }
      }
}

void
SplineWarpMultilevelFit::MoveControlPoints( SplineWarpXform& warp ) const
{
  PLIX_INTERNAL_CHECK( warp.m_Dims == m_Dims && warp.GetNumberOfControlPoints() == m_Weights.size() );
  for ( size_t c = 0; c < m_Weights.size(); ++c )
    {
      // Weights are sums of squares, so contributions cannot cancel to 0. Skipping 0 avoids
      // dividing 0 by 0 for control points out of reach of the data.
      if ( m_Weights[c] != 0 )
        {
          SpaceVectorType position = warp.GetShiftedControlPointPositionByOffset( c );
          // The mean correction is added to the current position, so repeated steps build on one
          // another.
          for ( int axis = 0; axis < 3; ++axis )
            position[axis] += m_Corrections[c][axis] / m_Weights[c];
          warp.SetShiftedControlPointPositionByOffset( position, c );
        }
    }
}

} // namespace plix
