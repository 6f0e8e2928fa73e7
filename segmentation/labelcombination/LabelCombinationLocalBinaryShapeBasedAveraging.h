#pragma once

#include <segmentation/labelcombination/LabelCombinationLocalWeighting.h>

#include <vector>

namespace plix
{

/// Multi-atlas combination of one binary structure (label maps read as: any label other than 0 inside, the rest
/// outside) by locally weighted shape-based averaging.
///
/// Each atlas contributes the signed squared distance map of its structure, computed when the atlas is added.
/// Where all valid atlases agree on inside or outside the result is 1 or 0 without any NCC; otherwise each atlas is
/// weighted by its best patch NCC with the target over the search region of shifts, its distance is read at the
/// voxel moved by its best shift, and the voxel is inside (1) where the weighted sum is 0 or less, else 0. With
/// SetDetectOutliers, atlases whose distance value at a voxel lies outside the quartile fences of all atlases'
/// values there are left out at that voxel; where none is left, or without atlases, the result is padding (-1).
class LabelCombinationLocalBinaryShapeBasedAveraging : public LabelCombinationLocalWeighting
{
public:
  typedef LabelCombinationLocalWeighting Superclass;

  explicit LabelCombinationLocalBinaryShapeBasedAveraging( const UniformVolume::SmartConstPtr& targetImage ) : Superclass( targetImage ) {}

  /// Appends an atlas: its intensity image and the distance map of its label map, both on the target grid. Either
  /// grid off the target's ends the program (an error message, ExitException with code 1) before anything is
  /// appended.
  void AddAtlas( const UniformVolume::SmartConstPtr& image, const UniformVolume::SmartConstPtr& labels );

  void SetDetectOutliers( const bool flag ) { m_DetectOutliers = flag; }

  TypedArray::SmartPtr GetResult() const override;

  /// Computes the voxels of a region (inside the target's crop region) into a signed 16-bit array of one element
  /// per target voxel. Throws plix::Exception for another array.
  void ComputeResultForRegion( const RegionType& region, TypedArray& result ) const;

  /// Removes the atlas's intensity image and distance map.
  void DeleteAtlas( const size_t index ) override;

private:
  std::vector<UniformVolume::SmartConstPtr> m_AtlasDistanceMaps;
  bool m_DetectOutliers = false;
};

} // namespace plix
