#pragma once

#include <registration/framework/Functional.h>

#include <base/image/Region.h>
#include <base/image/UniformVolume.h>
#include <base/numerics/DataClass.h>

#include <system/CannotBeCopied.h>

namespace plix
{

/// Common base of the voxel-matching functionals: the reference and floating volumes and the grid facts derived
/// from them once (dimensions, extents, inverse spacings, crop regions, data classes).
class VoxelMatchingFunctional : public Functional, private CannotBeCopied
{
public:
  typedef VoxelMatchingFunctional Self;
  typedef SmartPointer<Self> SmartPtr;

  VoxelMatchingFunctional( const UniformVolume::SmartPtr& reference, const UniformVolume::SmartPtr& floating )
  {
    this->InitFloating( floating );
    this->InitReference( reference );
  }

  ~VoxelMatchingFunctional() override {}

  /// The block of reference voxels, within the reference crop region, that a grid-frame region relative to the
  /// reference origin can touch.
  DataGrid::RegionType GetReferenceGridRange( const UniformVolume::CoordinateRegionType& region ) const;

protected:
  UniformVolume::SmartPtr m_ReferenceGrid;
  UniformVolume::SmartPtr m_FloatingGrid;
  DataClass m_ReferenceDataClass = DATACLASS_GREY;
  DataClass m_FloatingDataClass = DATACLASS_GREY;
  DataGrid::RegionType m_ReferenceCropRegion;
  DataGrid::IndexType m_FloatingDims;
  UniformVolume::CoordinateVectorType m_FloatingSize;
  UniformVolume::CoordinateVectorType m_FloatingInverseDelta;

  /// The floating crop region in grid-frame coordinates.
  UniformVolume::CoordinateRegionType m_FloatingCropRegionCoordinates;

  /// The same region in fractional floating grid indices, the unit of the transformed reference positions:
  /// (coordinate - floating offset) / spacing.
  UniformVolume::CoordinateRegionType m_FloatingCropRegionFractIndex;

  DataGrid::IndexType m_ReferenceDims;
  UniformVolume::CoordinateVectorType m_ReferenceSize;
  UniformVolume::CoordinateVectorType m_ReferenceInvDelta;

private:
  void InitFloating( const UniformVolume::SmartPtr& floating );
  void InitReference( const UniformVolume::SmartPtr& reference );
};

} // namespace plix
