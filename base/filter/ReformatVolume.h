#pragma once

#include <base/filter/Interpolators.h>
#include <base/filter/UniformVolumeInterpolatorBase.h>

#include <base/image/UniformVolume.h>

#include <base/numerics/TypedArray.h>

#include <base/xform/AffineXform.h>
#include <base/xform/SplineWarpXform.h>
#include <base/xform/WarpXform.h>

#include <system/SmartConstPointer.h>
#include <system/SmartPointer.h>
#include <system/ThreadParameters.h>

#include <cstddef>
#include <vector>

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

  /// \name The reference volume pushed forward through its B-spline warp, and a population registered to it
  /// averaged there.
  ///
  /// The output grid has the reference's spacing; each output voxel's location is mapped back into the reference
  /// by inverting the warp numerically (to a tenth of the smallest spacing), and the other images are reached
  /// from there through their own transformations (transformation k maps reference space into volume k). Voxels
  /// whose location cannot be inverted, or for which no image gives a value, are padding. The work runs as one
  /// task per configured thread (Threads::RunThreads); every voxel is computed alone, so the result does not
  /// depend on the number of threads. Task 0 reports progress into the range the caller opened.
  /// @{

  typedef std::vector<SplineWarpXform::SmartPtr> SplineWarpXformListType;
  typedef std::vector<UniformVolume::SmartPtr> UniformVolumeListType;

  /// A new volume without data (the caller owns it) over the box from the origin to the reference's physical
  /// size, widened, when volumeOffset is given, to enclose the images of the box's eight corners under the warp;
  /// volumeOffset then receives the box's lower corner. origin receives the lower corner and spacing the
  /// reference's spacing; the dims are size / spacing truncated, plus 1, per axis, and the volume's own spacing
  /// follows from its size and dims. Throws plix::Exception without a reference volume, when volumeOffset is given
  /// without a B-spline warp, or when the warped box is not finite.
  UniformVolume* CreateTransformedReference( double* const origin, double* const spacing, double* const volumeOffset = nullptr ) const;

  /// The reference pushed forward (the caller owns the new volume), with the reference data's element type,
  /// data class and, when its use is on, the stored padding value:
  /// - label data: each voxel the label with the largest sum of trilinear weights over the corners of the cells
  ///   that hold the location in the reference (when includeReferenceData) and in every listed volume; ties go to
  ///   the lower label, no votes give 0, negative labels take no part;
  /// - grey data without transformations: the reference interpolated with the stored method;
  /// - grey data with transformations: the mean of the values interpolated in the reference (when
  ///   includeReferenceData) and in every listed volume.
  /// Writes "ERROR: " to the error console and returns null when the warp is not a B-spline warp, when the lists
  /// differ in length (no list counts as empty), or when an entry is null or a volume has no data. Throws
  /// plix::Exception without a reference volume with data.
  UniformVolume* GetTransformedReference( const SplineWarpXformListType* xformList, const UniformVolumeListType* volumeList,
                                          double* const volumeOffset = nullptr, const bool includeReferenceData = true ) const;

  /// The mean local volume change of all warps at each output voxel, as 32-bit floats (the caller owns the new
  /// volume): the reference warp's global scaling over its Jacobian determinant, times the mean over the listed
  /// warps (and 1 for the reference itself when includeReferenceData) of the Jacobian determinant over the global
  /// scaling. Voxels with nothing to average are padding. Errors as GetTransformedReference.
  UniformVolume* GetTransformedReferenceJacobianAvg( const SplineWarpXformListType* xformList, double* const volumeOffset = nullptr,
                                                     const bool includeReferenceData = true ) const;

  /// Parameters of one task of the operations above; the task index and count are the base's.
  class GetTransformedReferenceTP : public ThreadParameters<const ReformatVolume>
  {
  public:
    /// The output array; every task writes only its own voxels.
    TypedArray::SmartPtr m_DataArray;
    const SplineWarpXform* m_SplineXform = nullptr;
    DataGrid::IndexType m_Dims;
    const double* m_Origin = nullptr;
    const double* m_Delta = nullptr;
    /// The reference plus the listed volumes.
    unsigned int m_NumberOfImages = 0;
    const SplineWarpXformListType* m_XformList = nullptr;
    const UniformVolumeListType* m_VolumeList = nullptr;
    /// Grey data: the reference's interpolator, then one per listed volume; the label vote probes without them.
    const std::vector<UniformVolumeInterpolatorBase::SmartConstPtr>* m_InterpolatorList = nullptr;
    bool m_IncludeReferenceData = true;
    /// The padding value to store: the array's, or its element type's default when it has none yet.
    double m_PaddingValue = 0;
    /// Set by the task when it marked a voxel as padding.
    bool m_Padded = false;
  };

  /// \name Task functions, for Threads::RunThreads.
  /// @{
  static void* GetTransformedReferenceGrey( void* arg );
  static void* GetTransformedReferenceGreyAvg( void* arg );
  static void* GetTransformedReferenceLabel( void* arg );
  static void* GetTransformedReferenceJacobianAvgThread( void* arg );
  /// @}
  /// @}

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

  /// The B-spline warp, or null (after an error message naming the operation) when the warp is of another kind,
  /// when a list holds a null entry or a volume without data, or, withVolumes, when the lists differ in length.
  /// Throws plix::Exception without a reference volume with data.
  const SplineWarpXform* CheckTransformedReferenceInputs( const char* operation, const SplineWarpXformListType* xformList,
                                                          const UniformVolumeListType* volumeList, const bool withVolumes ) const;

  /// The output volume with a new data array of the given type (the stored padding value when its use is on),
  /// filled by one task of the function per configured thread.
  UniformVolume* RunTransformedReferenceTasks( void* ( *task )(void*), const ScalarDataType type, GetTransformedReferenceTP prototype,
                                               double* const volumeOffset ) const;
};

} // namespace plix
