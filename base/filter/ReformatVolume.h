#pragma once

#include <base/filter/Interpolators.h>
#include <base/filter/UniformVolumeInterpolatorBase.h>

#include <base/image/UniformVolume.h>

#include <base/numerics/TypedArray.h>

#include <base/xform/AffineXform.h>
#include <base/xform/WarpXform.h>

#include <system/SmartConstPointer.h>
#include <system/SmartPointer.h>

#include <cstddef>

namespace plix
{

/// Resampling of a floating volume on the grid of a reference volume: every reference grid point is mapped into
/// the floating volume and the floating data are interpolated there.
///
/// The mapping is the B-spline warp when one is set, otherwise the affine transformation; the two are never
/// composed (a warp carries its own initial affine transformation). Reference grid points whose image cannot be
/// interpolated (outside the floating grid, or no data around it) become padding. The result has the element type
/// of the floating data.
///
/// Typical use: set the interpolation, the reference and floating volumes, the transformation and optionally the
/// padding value, then call PlainReformat once. The object shares the volumes and transformations with its
/// caller and never changes them.
class ReformatVolume
{
public:
  typedef ReformatVolume Self;

  /// Linear interpolation, no transformation, no padding value in use.
  ReformatVolume() = default;

  void SetInterpolation( const Interpolators::InterpolationEnum interpolation ) { m_Interpolation = interpolation; }

  void SetReferenceVolume( const UniformVolume::SmartConstPtr& referenceVolume ) { m_ReferenceVolume = referenceVolume; }
  void SetFloatingVolume( const UniformVolume::SmartConstPtr& floatingVolume ) { m_FloatingVolume = floatingVolume; }

  /// A null pointer clears the setting.
  void SetAffineXform( const AffineXform::SmartConstPtr& affineXform ) { m_AffineXform = affineXform; }

  /// Only a B-spline warp is used; a warp of another kind counts as no warp. A null pointer clears the setting.
  void SetWarpXform( const WarpXform::SmartConstPtr& warpXform ) { m_WarpXform = warpXform; }

  /// Stores the value only: it marks unmapped voxels after SetUsePaddingValue( true ).
  void SetPaddingValue( const double& paddingValue ) { m_PaddingValue = paddingValue; }
  void SetUsePaddingValue( const bool usePaddingValue ) { m_UsePaddingValue = usePaddingValue; }

  /// A new volume with the reference volume's grid, geometry and meta information and no data; null without a
  /// reference volume.
  UniformVolume::SmartPtr MakeTargetVolume() const;

  /// A new interpolator over the volume: 0 nearest neighbour, 1 partial volume, 2 linear, 3 cubic, 4 cosine-windowed
  /// sinc; every other number, automatic included, gives linear (callers that offer automatic resolve it first).
  /// Throws plix::Exception for a null volume.
  static UniformVolumeInterpolatorBase::SmartPtr CreateInterpolator( const Interpolators::InterpolationEnum interpolation,
                                                                     const UniformVolume::SmartConstPtr& volume );

  /// The same with this object's interpolation method.
  UniformVolumeInterpolatorBase::SmartPtr CreateInterpolator( const UniformVolume::SmartConstPtr& volume ) const
  {
    return CreateInterpolator( m_Interpolation, volume );
  }

  /// The floating data on the reference grid as a new volume (null without a reference volume). The result's
  /// padding value is the stored one when its use is on, else the floating data's when they have one, else the
  /// element type's default once a voxel needs it. The planes are shared out over the global thread pool (from inside
  /// one of its tasks they run in that task); the result does not depend on the number of threads. Throws
  /// plix::Exception when the floating volume or its data are missing, or when neither a B-spline warp nor an
  /// affine transformation is set.
  UniformVolume::SmartPtr PlainReformat() const;

  /// One plane (z index) of the reference grid, written in x-fastest order into the target from targetOffset on;
  /// returns the array written. A null target gets a new array of the floating data's type holding one plane,
  /// with the stored padding value when its use is on (the floating data's padding value is not copied); the
  /// caller's pointer is not changed. Without a B-spline warp or affine transformation nothing is written (a new
  /// array is returned all padding). Runs in the calling thread. Throws plix::Exception when the reference or
  /// floating volume or the floating data are missing, when the plane lies outside the reference grid, or when
  /// the plane does not fit into the target from targetOffset on.
  TypedArray::SmartPtr PlainReformat( const int plane, const TypedArray::SmartPtr& target = TypedArray::SmartPtr::Null(),
                                      const size_t targetOffset = 0 ) const;

private:
  double m_PaddingValue = 0;
  bool m_UsePaddingValue = false;
  Interpolators::InterpolationEnum m_Interpolation = Interpolators::LINEAR;

  UniformVolume::SmartConstPtr m_ReferenceVolume;
  UniformVolume::SmartConstPtr m_FloatingVolume;
  AffineXform::SmartConstPtr m_AffineXform;
  WarpXform::SmartConstPtr m_WarpXform;

  /// Throws plix::Exception unless a floating volume with data is set.
  void CheckFloatingData() const;

  /// A new array of the floating data's type and the given size, with the stored padding value when its use is on.
  TypedArray::SmartPtr CreateResultArray( const size_t size ) const;
};

} // namespace plix
