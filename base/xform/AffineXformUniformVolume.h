#pragma once

#include <base/xform/XformUniformVolume.h>

#include <vector>

namespace plix
{

class AffineXform;
class UniformVolume;

/// An affine transformation bound to the grid of one volume: each grid point costs two vector additions, each
/// further point of a row one.
///
/// Grid point (i, j, k) maps to the affine image of (i dx, j dy, k dz): the volume's offset is not applied. The
/// transformation is read only at binding time.
class AffineXformUniformVolume : public XformUniformVolume
{
public:
  typedef AffineXformUniformVolume Self;
  typedef XformUniformVolume Superclass;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;

  AffineXformUniformVolume( const UniformVolume& volume, const AffineXform& xform );

  void GetTransformedGrid( SpaceVectorType& v, const int idxX, const int idxY, const int idxZ ) const override;

  void GetTransformedGridRow( SpaceVectorType* const v, const size_t numPoints, const int idxX, const int idxY,
                              const int idxZ ) const override;

private:
  /// The transformed contribution of each grid index per axis; the image of the origin is carried by the z table.
  std::vector<SpaceVectorType> m_AxisX;
  std::vector<SpaceVectorType> m_AxisY;
  std::vector<SpaceVectorType> m_AxisZ;
};

} // namespace plix
