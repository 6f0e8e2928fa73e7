#pragma once

#include <base/xform/AffineXform.h>
#include <base/xform/SplineWarpXform.h>

#include <system/InternalCheck.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace plix
{

/// Multilevel B-spline approximation of scattered data, shared by the spline fits to landmarks, deformation fields
/// and transformation lists: the schedule of control-point grids from coarse to fine, and the approximation step
/// that spreads the residuals of data points onto the control points supporting them.
///
/// In one step each data point asks every control point of its 4 x 4 x 4 support to move by (w / S) times its
/// residual, w being the point's tensor-product weight of that control point and S the sum of all 64 squared
/// weights: that move alone would match the point exactly. A control point reached by several data points moves by
/// the mean of their requests weighted by w^2; control points that no data point reaches stay where they are.
class SplineWarpMultilevelFit
{
public:
  typedef SplineWarpXform::SpaceVectorType SpaceVectorType;
  typedef SplineWarpXform::ControlPointIndexType ControlPointIndexType;

  /// @name Grid schedule
  /// The fits name themselves (fitName) in the plix::Exception that rejects their arguments.
  ///@{
  /// Undoes the levels - 1 refinements that lead to the final dims (each maps n control points to 2 n - 3) for as
  /// long as all three dims are odd and the smallest exceeds 4, and returns the number of levels that could be
  /// kept; a shortened schedule is noted at debug level 2. Fewer than two levels leave the dims unchanged.
  static int CoarsenGrid( ControlPointIndexType& dims, const int levels );

  /// The warp of the coarsest level for a final grid of finalDims control points over the domain, placed as the
  /// initial affine transformation (the identity when null). levels is reduced as CoarsenGrid does; with 0 levels
  /// the warp is the final grid itself. Throws for a negative number of levels, a domain that is not finite and
  /// positive on every axis, or fewer than 4 final control points on an axis.
  static SplineWarpXform::SmartPtr MakeCoarsestWarp( const char* fitName, const SpaceVectorType& domain,
                                                     const ControlPointIndexType& finalDims, int& levels,
                                                     const AffineXform* initialAffine );

  /// The warp of the coarsest level for a final control-point spacing: finalSpacing * 2^(levels - 1), fitted into
  /// the domain as the warp's inexact set-up does, so that the actual spacing may differ. Throws for fewer than one
  /// level, a spacing that is not finite and positive, a domain that is not finite and positive on every axis, or
  /// a final grid beyond what a warp can index.
  static SplineWarpXform::SmartPtr MakeCoarsestWarp( const char* fitName, const SpaceVectorType& domain, const double finalSpacing,
                                                     const int levels, const AffineXform* initialAffine );

  /// Moves the warp's domain to start at the origin of the data it is fitted to, which need not be (0, 0, 0), and
  /// places its control points there as its initial affine transformation.
  static void PlaceDomain( SplineWarpXform& warp, const SpaceVectorType& origin );

  /// Runs fitLevel once per level on the warp, refining its grid before every level but the first, and notes the
  /// level (debug level 5) and its grid (level 6).
  static void RunLevels( SplineWarpXform& warp, const int levels, const std::function<void( SplineWarpXform& )>& fitLevel );
  ///@}

  /// @name Approximation step
  ///@{
  /// Zero corrections and weights for every control point of the warp.
  void Reset( const SplineWarpXform& warp );

  /// Spreads the residual of one data point whose support starts at control point `first`, with the four
  /// B-spline weights of each axis.
  void AddDataPoint( const ControlPointIndexType& first, const double* wx, const double* wy, const double* wz,
                     const SpaceVectorType& residual );

  /// Moves every control point with a weight other than 0 (NaN included) by its weighted mean correction.
  void MoveControlPoints( SplineWarpXform& warp ) const;

  /// One whole step over the grid registered with the warp: the residual of every grid point for which
  /// counts( offset ) holds (offset x + dims x ( y + dims y z ), the index into residuals) is spread with the
  /// registered cells and weights, in grid order, and the control points are moved.
  template <class TCounts>
  void ApproximateOnRegisteredGrid( SplineWarpXform& warp, const std::vector<SpaceVectorType>& residuals, TCounts&& counts )
  {
    const SplineWarpGridTables& tables = warp.GetGridTables();
    const SplineWarpGridTables::GridDimsType& dims = tables.GetVolumeDims();
    const int *cellsX = tables.GetGridIndexes( 0 ).data(), *cellsY = tables.GetGridIndexes( 1 ).data(),
              *cellsZ = tables.GetGridIndexes( 2 ).data();
    const double *splineX = tables.GetGridSpline( 0 ).data(), *splineY = tables.GetGridSpline( 1 ).data(),
                 *splineZ = tables.GetGridSpline( 2 ).data();

    PLIX_INTERNAL_CHECK( tables.IsRegistered() && residuals.size() == static_cast<size_t>( dims[0] * dims[1] * dims[2] ) );

    this->Reset( warp );
    size_t offset = 0;
    ControlPointIndexType first;
    for ( long long z = 0; z < dims[2]; ++z )
      {
        first[2] = cellsZ[z];
        for ( long long y = 0; y < dims[1]; ++y )
          {
            first[1] = cellsY[y];
            for ( long long x = 0; x < dims[0]; ++x, ++offset )
              {
                if ( counts( offset ) )
                  {
                    first[0] = cellsX[x];
                    this->AddDataPoint( first, splineX + 4 * x, splineY + 4 * y, splineZ + 4 * z, residuals[offset] );
                  }
              }
          }
      }
    this->MoveControlPoints( warp );
  }
  ///@}

private:
  ControlPointIndexType m_Dims = ControlPointIndexType( 0 );
  std::vector<SpaceVectorType> m_Corrections;
  std::vector<double> m_Weights;
};

} // namespace plix
