#pragma once

#include <registration/framework/Functional.h>
#include <registration/imagepair/ImagePairSimilarityMeasure.h>

#include <base/image/Region.h>
#include <base/image/UniformVolume.h>
#include <base/numerics/DataClass.h>

#include <system/CannotBeCopied.h>

namespace plix
{

/// Common base of the image-pair functionals: binds a reference and a floating image, keeps the geometry their
/// evaluations need, owns the similarity measure and the force-outside setting, and maps physical regions onto
/// reference voxel ranges.
///
/// Transformations map reference grid locations into the floating image's coordinates; a location is turned into
/// a fractional floating grid index by multiplying with the floating inverse spacing.
class ImagePairRegistrationFunctional : public Functional, private CannotBeCopied
{
public:
  typedef ImagePairRegistrationFunctional Self;
  typedef Functional Superclass;
  typedef SmartPointer<Self> SmartPtr;
  typedef FixedVector<3, double> SpaceVectorType;
  typedef Region<3, long long> IndexRegionType;
  typedef Region<3, double> CoordinateRegionType;

  /// Takes the geometry of both volumes; force-outside off, no measure yet.
  ImagePairRegistrationFunctional( const UniformVolume::SmartConstPtr& refVolume, const UniformVolume::SmartConstPtr& fltVolume );

  ~ImagePairRegistrationFunctional() override = default;

  /// With the flag set, reference voxels that map outside the floating image count as pairs with the given
  /// floating intensity (stored converted into the measure's floating unit) instead of being left out. The
  /// measure must exist.
  virtual void SetForceOutside( const bool flag = true, const double value = 0 );

  /// The reference voxels within a physical region, as an index range clipped to the reference crop region that
  /// holds at least one voxel per axis (a region outside the crop region gives the nearest border layer).
  IndexRegionType GetReferenceGridRange( const CoordinateRegionType& region ) const;

  const ImagePairSimilarityMeasure& GetMetric() const { return *m_Metric; }

protected:
  UniformVolume::SmartConstPtr m_ReferenceGrid;
  UniformVolume::SmartConstPtr m_FloatingGrid;

  DataClass m_ReferenceDataClass;
  DataClass m_FloatingDataClass;

  IndexRegionType m_ReferenceCropRegion;

  ImagePairSimilarityMeasure::SmartPtr m_Metric;

  UniformVolume::IndexType m_FloatingDims;
  SpaceVectorType m_FloatingSize;
  SpaceVectorType m_FloatingInverseDelta;

  CoordinateRegionType m_FloatingCropRegionCoordinates;
  CoordinateRegionType m_FloatingCropRegionFractional;

  UniformVolume::IndexType m_ReferenceDims;
  SpaceVectorType m_ReferenceSize;
  SpaceVectorType m_ReferenceInvDelta;

  bool m_ForceOutsideFlag = false;

  /// Already converted by the measure's GetFloatingValueScaled.
  double m_ForceOutsideValueRescaled = 0;

private:
  void InitFloating( const UniformVolume::SmartConstPtr& fltVolume );
  void InitReference( const UniformVolume::SmartConstPtr& refVolume );
};

} // namespace plix
