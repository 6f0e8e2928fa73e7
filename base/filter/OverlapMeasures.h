#pragma once

#include <base/numerics/TypedArray.h>

#include <system/SmartPointer.h>

#include <cstddef>
#include <vector>

namespace plix
{

/// Agreement of several label images of the same layout: intersection and union counts of one label between two
/// images, and groupwise overlap ratios over a range of labels and all pairs of images.
///
/// Only the values count, not any geometry, and only the offsets below the shortest image's length. A voxel has a
/// label when it has a value (padding has none); labels are values truncated toward zero.
class OverlapMeasures
{
public:
  typedef std::vector<TypedArray::SmartPtr> DataArrayListType;

  /// Shares the images with the caller. Throws plix::Exception for an empty list or a null image.
  explicit OverlapMeasures( const DataArrayListType& dataArrays );

  /// The number of offsets where both images hold the label (intersection) and where either does (union).
  /// Throws plix::Exception when an image is null or shorter than the images given to the constructor.
  void ComputePairwiseOverlapMinMax( double& overlapMin, double& overlapMax, const TypedArray::SmartPtr& data0,
                                     const TypedArray::SmartPtr& data1, const int label ) const;

  /// Overlap of the labels firstLabel .. firstLabel + numberOfLabels - 1 over all image pairs: the summed
  /// intersections over the summed unions of every (label, pair), each term weighted by 1 / v (equalWeighted),
  /// 1 (volumeWeighted) or 1 / v^2 (inverseWeighted), v being the pair's total volume of the label. Returns the
  /// number of labels of the range that occur in any image. A result whose denominator is 0 (one image, or no
  /// label present) is not written.
  size_t ComputeGroupwiseOverlap( const int firstLabel, const int numberOfLabels, double& overlapEqualWeighted,
                                  double& overlapVolumeWeighted, double& overlapInverseWeighted ) const;

private:
  DataArrayListType m_DataArrays;
  size_t m_NumberOfImages;
  size_t m_NumberOfPixels;
};

} // namespace plix
