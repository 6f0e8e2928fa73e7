#pragma once

#include <base/xform/SplineWarpGridTables.h>
#include <base/xform/SplineWarpXform.h>
#include <base/xform/XformUniformVolume.h>

namespace plix
{

class UniformVolume;

/// A B-spline warp bound to the grid of one volume, for reformatting and registration loops that visit every
/// grid point.
///
/// The per-axis tables follow the warp's control-point grid at binding time; the parameters are read at every
/// call, so later parameter changes are seen, but a refined warp needs a new binding. The warp is kept alive by
/// the shared pointer.
class SplineWarpXformUniformVolume : public XformUniformVolume
{
public:
  typedef SplineWarpXformUniformVolume Self;
  typedef XformUniformVolume Superclass;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;

  /// Binds the volume's grid (its offset taken in the warp's domain coordinates) to the warp.
  SplineWarpXformUniformVolume( const UniformVolume& volume, const SplineWarpXform::SmartConstPtr& warp );

  void GetTransformedGrid( SpaceVectorType& v, const int idxX, const int idxY, const int idxZ ) const override;

  /// Grid spacings wider than the control-point spacing and grids reaching outside the warp's domain are handled:
  /// every point is evaluated in its own (clamped) cell.
  void GetTransformedGridRow( SpaceVectorType* const v, const size_t numPoints, const int idxX, const int idxY,
                              const int idxZ ) const override;

private:
  SplineWarpXform::SmartConstPtr m_Xform;

  /// Cells, weights and derivative weights per grid index and axis.
  SplineWarpGridTables m_Tables;
};

} // namespace plix
