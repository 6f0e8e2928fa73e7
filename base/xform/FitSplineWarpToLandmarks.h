#pragma once

#include <base/image/LandmarkPairList.h>
#include <base/numerics/FixedArray.h>
#include <base/numerics/FixedVector.h>
#include <base/xform/AffineXform.h>
#include <base/xform/SplineWarpXform.h>

#include <vector>

namespace plix
{

/// Fits a cubic B-spline warp that maps the source location of every landmark pair onto its target location, on
/// top of an initial affine transformation, by multilevel B-spline approximation: coarse grids take up the smooth
/// part of the displacement, finer ones the detail. Residuals are recomputed through the warp after every update.
///
/// Only the source and target locations of the pairs are used. A source location outside the warp's domain falls
/// into the nearest cell (clamped at both ends) with the cubic pieces extrapolated, and still takes part.
class FitSplineWarpToLandmarks
{
public:
  typedef SplineWarpXform::SpaceVectorType SpaceVectorType;
  typedef SplineWarpXform::ControlPointIndexType ControlPointIndexType;

  /// Settings of a fit; callers set all three.
  class Parameters
  {
  public:
    /// Grids from coarse to fine; the grid is refined between consecutive levels.
    int m_Levels = 1;

    /// The most updates on one grid.
    int m_IterationsPerLevel = 1;

    /// A level ends once an update improves the RMS residual by less than this fraction of it (0: only when it
    /// gets worse).
    double m_ResidualThreshold = 0;
  };

  /// Keeps a copy of the pairs.
  explicit FitSplineWarpToLandmarks( const LandmarkPairList& landmarkPairs );

  /// A new warp over the domain whose final grid has finalDims control points per axis, placed on a copy of the
  /// initial affine transformation (the identity when null). The levels are reduced when the final dims cannot be
  /// coarsened often enough. Throws plix::Exception for a negative number of levels, a domain that is not finite
  /// and positive, or fewer than 4 final control points on an axis.
  SplineWarpXform::SmartPtr Fit( const SpaceVectorType& domain, const ControlPointIndexType& finalDims, const AffineXform* initialAffine,
                                 const Parameters& parameters );

  /// A new warp started from a coarse spacing of finalSpacing * 2^(levels - 1) and refined level by level. Throws
  /// plix::Exception for fewer than one level, a spacing that is not finite and positive, a domain that is not
  /// finite and positive, or a final grid beyond what a warp can index.
  SplineWarpXform::SmartPtr Fit( const SpaceVectorType& domain, const double finalSpacing, const AffineXform* initialAffine,
                                 const Parameters& parameters );

  /// Runs the level loop on the warp.
  void FitSpline( SplineWarpXform& warp, const Parameters& parameters );

  /// Recomputes every pair's cell, weights and residual (target minus the warp's image of the source) and returns
  /// the root mean square residual; not a number without pairs.
  double ComputeResiduals( const SplineWarpXform& warp );

private:
  LandmarkPairList m_LandmarkPairs;

  /// Per pair: the first control point of its source location's support, ...
  std::vector<ControlPointIndexType> m_GridCells;

  /// ... the B-spline weights per axis of its position in that cell, ...
  std::vector<FixedArray<3, FixedVector<4, double>>> m_SplineWeights;

  /// ... and its residual.
  std::vector<SpaceVectorType> m_Residuals;

  /// The updates of one level until its iterations run out or the residual stops improving enough.
  void FitLevel( SplineWarpXform& warp, const Parameters& parameters );
};

} // namespace plix
