#pragma once

#include <base/image/UniformVolume.h>

#include <base/numerics/TypedArray.h>
#include <base/numerics/Units.h>

#include <list>

namespace plix
{

/// Smoothing of a volume's data with a spherical filter mask (FilterMask) of Gaussian weights in world units,
/// optionally weighted by intensities so that smoothing stays within regions of consistent intensity.
///
/// Each filter returns a new array with the element type of the volume's data, or a null pointer when the volume
/// has no data, and leaves its inputs unchanged. A voxel whose weights sum to 0 (no neighbour with a value, or a
/// mask value of 0) is marked as padding. The mask value of a voxel is 1 without a mask array, else the mask
/// array's value there (0 where it has none; a NaN counts as not 0). Neighbours without a value take no part.
///
/// Every other array (subject, average, mask, list members) must have the volume's grid layout and at least its
/// number of voxels: a shorter or missing one throws plix::Exception, as does a radius that is negative or not
/// finite. All filters run in the calling thread, slice after slice, reporting the slice as progress.
class FilterVolume
{
public:
  typedef std::list<TypedArray::SmartPtr> ArrayListType;

  FilterVolume() = delete;

  /// Gaussian smoothing, each result normalised by the weights of the neighbours that have a value.
  static TypedArray::SmartPtr GaussianFilter( const UniformVolume& volume, const Units::GaussianSigma& width, const double radius,
                                              const TypedArray* maskData = nullptr );

  /// Bilateral smoothing: each neighbour's spatial weight is multiplied by a Gaussian of the distance between its
  /// subject value and the centre's, counted in bins of a 1024-bin histogram over the subject's value range, with
  /// a standard deviation of intensitySigma * 1024 bins, cut off beyond 2 intensitySigma * 1024 bins (at most
  /// 1023 bins: no two bins lie further apart). Voxels and neighbours without a subject value take no part.
  static TypedArray::SmartPtr TervaneFilter( const UniformVolume& volume, const TypedArray& subjectData, const TypedArray* maskData,
                                             const Units::GaussianSigma& intensitySigma, const Units::GaussianSigma& width,
                                             const double radius );

  /// Each neighbour's spatial weight is multiplied by the conditional probability of its subject value given the
  /// centre's average value, estimated per voxel from the joint histogram of the average data (x) against every
  /// image of the list (y) over the neighbourhood. Both axes span the average's value range in
  /// min(128, range / binWidth + 1) bins; a bin width that is not positive throws plix::Exception. A voxel
  /// without an average value, or whose average bin holds no count, is padding.
  static TypedArray::SmartPtr StudholmeFilter( const UniformVolume& volume, const TypedArray& subjectData, const TypedArray& averageData,
                                               const TypedArray* maskData, const ArrayListType& imageList, const double binWidth,
                                               const Units::GaussianSigma& width, const double radius );

  /// The same with several subjects: the weight of a neighbour is its spatial weight times, in single precision,
  /// the conditional probability of every subject that has a value there; a neighbour where no subject has a
  /// value keeps its spatial weight. With no subjects this is GaussianFilter up to the single-precision weights.
  static TypedArray::SmartPtr StudholmeFilter( const UniformVolume& volume, const ArrayListType& subjectData, const TypedArray& averageData,
                                               const TypedArray* maskData, const ArrayListType& imageList, const double binWidth,
                                               const Units::GaussianSigma& width, const double radius );
};

} // namespace plix
