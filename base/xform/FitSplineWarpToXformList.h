#pragma once

#include <base/image/UniformVolume.h>
#include <base/xform/FitAffineToXformList.h>
#include <base/xform/SplineWarpXform.h>
#include <base/xform/XformList.h>

#include <vector>

namespace plix
{

/// Approximates a chain of transformations, sampled on the grid of a reference volume, by one cubic B-spline warp
/// over the volume's extent, by multilevel B-spline approximation (one single-pass approximation of the remaining
/// residual per level, each on a grid twice as fine). The affine part may be fitted first and used as the warp's
/// initial affine transformation. Grid points the chain cannot map take no part.
class FitSplineWarpToXformList : public FitAffineToXformList
{
public:
  typedef SplineWarpXform::ControlPointIndexType ControlPointIndexType;

  /// Samples the chain on the volume's grid as absolute positions.
  FitSplineWarpToXformList( const UniformVolume& volume, const XformList& xformList );

  /// A new warp whose final grid has finalDims control points per axis, on the affine fit of the samples with
  /// fitAffineFirst (which throws plix::Exception when no grid point is valid) or on the identity. Levels are
  /// reduced when the final dims cannot be coarsened often enough; with 0 levels the final grid is returned
  /// unfitted. Throws plix::Exception for a negative number of levels, fewer than 4 final control points on an
  /// axis, or a volume of a single grid point along an axis.
  SplineWarpXform::SmartPtr Fit( const ControlPointIndexType& finalDims, const int levels, const bool fitAffineFirst );

  /// A new warp started from a coarse spacing of finalSpacing * 2^(levels - 1). Throws plix::Exception as above,
  /// and for fewer than one level, a spacing that is not finite and positive, or a final grid beyond what a warp
  /// can index.
  SplineWarpXform::SmartPtr Fit( const double finalSpacing, const int levels, const bool fitAffineFirst );

  /// Runs the level loop on the warp.
  void FitSpline( SplineWarpXform& warp, const int levels );

  /// Per valid grid point, the sampled image minus the warp's image of the grid point, from the volume grid
  /// registered with the warp; entries of invalid grid points are not written.
  void ComputeResiduals( const SplineWarpXform& warp );

private:
  std::vector<SpaceVectorType> m_Residuals;

  /// The affine fit of the samples with fitAffineFirst, else null (the identity).
  AffineXform::SmartPtr GetInitialAffine( const bool fitAffineFirst );
};

} // namespace plix
