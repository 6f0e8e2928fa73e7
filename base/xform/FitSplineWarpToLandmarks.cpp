/*
 * Fits a warp to scattered landmark pairs from coarse to fine, with repeated updates on each grid.
 * Both Fit overloads build the coarsest warp and pass it to FitSpline, which runs FitLevel once
 * per grid. FitLevel alternates between ComputeResiduals and an update that reads the cells,
 * weights and residuals left in the members, so these must be recomputed after every change to the
 * warp. The three arrays follow the order of the pair list, and one object cannot run two fits at
 * the same time.
 */
#include <base/xform/FitSplineWarpToLandmarks.h>

#include <base/xform/SplineWarpMultilevelFit.h>

#include <system/DebugOutput.h>

#include <cmath>

namespace plix
{

FitSplineWarpToLandmarks::FitSplineWarpToLandmarks( const LandmarkPairList& landmarkPairs ) : m_LandmarkPairs( landmarkPairs ) {}

SplineWarpXform::SmartPtr
FitSplineWarpToLandmarks::Fit( const SpaceVectorType& domain, const ControlPointIndexType& finalDims, const AffineXform* initialAffine,
                               const Parameters& parameters )
{
  // Copied because the level count may be lowered to suit finalDims, while the caller's settings
  // stay as they are.
  Parameters adjusted = parameters;
  SplineWarpXform::SmartPtr warp
      = SplineWarpMultilevelFit::MakeCoarsestWarp( "FitSplineWarpToLandmarks", domain, finalDims, adjusted.m_Levels, initialAffine );
  this->FitSpline( *warp, adjusted );
  return warp;
}

SplineWarpXform::SmartPtr
FitSplineWarpToLandmarks::Fit( const SpaceVectorType& domain, const double finalSpacing, const AffineXform* initialAffine,
                               const Parameters& parameters )
{
  SplineWarpXform::SmartPtr warp
      = SplineWarpMultilevelFit::MakeCoarsestWarp( "FitSplineWarpToLandmarks", domain, finalSpacing, parameters.m_Levels, initialAffine );
  this->FitSpline( *warp, parameters );
  return warp;
}

void
FitSplineWarpToLandmarks::FitSpline( SplineWarpXform& warp, const Parameters& parameters )
{
  SplineWarpMultilevelFit::RunLevels( warp, parameters.m_Levels, [&]( SplineWarpXform& level ) { this->FitLevel( level, parameters ); } );
}

void
FitSplineWarpToLandmarks::FitLevel( SplineWarpXform& warp, const Parameters& parameters )
{
  // Besides the starting error, this call supplies the cells, weights and residuals for the first
  // update; those of the coarser grid no longer apply.
  double rmsBefore = this->ComputeResiduals( warp );
  DebugOutput( 6 ) << "  RMS residual before update is " << rmsBefore << "\n";

  SplineWarpMultilevelFit update;
  for ( int iteration = 0; iteration < parameters.m_IterationsPerLevel; ++iteration )
    {
      // All pairs are added before any control point moves, because pairs with overlapping support
      // share control points and their contributions have to be combined.
      update.Reset( warp );
      for ( size_t pair = 0; pair < m_Residuals.size(); ++pair )
        {
          const FixedArray<3, FixedVector<4, double>>& weights = m_SplineWeights[pair];
          update.AddDataPoint( m_GridCells[pair], weights[0].begin(), weights[1].begin(), weights[2].begin(), m_Residuals[pair] );
        }
      update.MoveControlPoints( warp );

      // Also prepares the data for the next iteration. If the error falls from 2.0 to 1.9, the
      // improvement is 0.1 / 2.0 = 0.05: a threshold of 0.1 ends the level, one of 0.01 continues.
      // The update is kept either way, even when the error grew.
      const double rmsAfter = this->ComputeResiduals( warp );
      DebugOutput( 6 ) << "  RMS residual after update is " << rmsAfter << "\n";

      // Written so that an undefined improvement (no residual left, or no pairs) does not end the level.
      if ( parameters.m_ResidualThreshold > ( rmsBefore - rmsAfter ) / rmsBefore )
        break;
      rmsBefore = rmsAfter;
    }
}

double
FitSplineWarpToLandmarks::ComputeResiduals( const SplineWarpXform& warp )
{
  const size_t numberOfPairs = m_LandmarkPairs.size();
  m_GridCells.resize( numberOfPairs );
  m_SplineWeights.resize( numberOfPairs );
  m_Residuals.resize( numberOfPairs );

  double sumOfSquares = 0;
  size_t pair = 0;
  for ( const LandmarkPair& landmarkPair : m_LandmarkPairs )
    {
      warp.PrecomputeLocationSpline( landmarkPair.m_Location, m_GridCells[pair], m_SplineWeights[pair] );
      m_Residuals[pair] = landmarkPair.m_TargetLocation - warp.Apply( landmarkPair.m_Location );
      sumOfSquares += m_Residuals[pair].SumOfSquares();
      ++pair;
    }
  // The mean is over pairs, not coordinates: residuals (3, 4, 0) and (0, 0, 0) give sqrt( 25 / 2
  // ), about 3.54.
  return std::sqrt( sumOfSquares / static_cast<double>( numberOfPairs ) );
}

} // namespace plix
