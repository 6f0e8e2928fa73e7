#pragma once

#include <segmentation/labelcombination/LabelCombinationLocalWeighting.h>

#include <cstddef>
#include <vector>

namespace plix
{

/// Multi-atlas label combination by locally weighted voting: each voxel gets the label with the largest sum of
/// the local NCC weights of the atlases that assign it.
///
/// An atlas is valid at a voxel where its label map holds a label (see LabelCombinationLabels). Where no atlas is
/// valid the result is padding (-1); where all valid atlases agree their label is taken without computing any
/// NCC; otherwise each valid atlas adds its patch NCC with the target, times its global weight, to the sum of its
/// label, and the largest sum wins (ties keep the smaller label; 0 when no sum is positive). The global weight of
/// an atlas is 1, or with SetUseGlobalAtlasWeights 1 / (its whole-image NCC with the target).
class LabelCombinationLocalVoting : public LabelCombinationLocalWeighting
{
public:
  typedef LabelCombinationLocalWeighting Superclass;

  explicit LabelCombinationLocalVoting( const UniformVolume::SmartConstPtr& targetImage ) : Superclass( targetImage ) {}

  /// Appends an atlas: its intensity image and its label map, both on the target grid. Either grid off the
  /// target's ends the program (an error message, ExitException with code 1) before anything is appended.
  void AddAtlas( const UniformVolume::SmartConstPtr& image, const UniformVolume::SmartConstPtr& labels );

  void SetUseGlobalAtlasWeights( const bool flag ) { m_UseGlobalAtlasWeights = flag; }

  TypedArray::SmartPtr GetResult() const override;

  /// Computes the global weights, then the labels of the voxels of a region (inside the target's crop region)
  /// into a signed 16-bit array of one element per target voxel. Throws plix::Exception for another array.
  void ComputeResultForRegion( const RegionType& region, TypedArray& result ) const;

  /// The largest label in any atlas label map; 0 without labels.
  int ComputeMaximumLabelValue() const;

  /// The number of voxels, over all atlas label maps, that hold the label.
  size_t ComputeLabelNumberOfPixels( const int label ) const;

  /// Removes the atlas's intensity image and label map.
  void DeleteAtlas( const size_t index ) override;

protected:
  std::vector<UniformVolume::SmartConstPtr> m_AtlasLabels;

  bool m_UseGlobalAtlasWeights = false;

  /// One per atlas, recomputed for every result.
  mutable std::vector<double> m_GlobalAtlasWeights;

  /// The numbers of voxels of the labels 0 to maxLabel over all atlas label maps, in one pass.
  std::vector<size_t> ComputeLabelNumbersOfPixels( const int maxLabel ) const;

  /// A signed 16-bit array of one element per target voxel, as the labels of a region are written into it.
  short* GetResultPointer( TypedArray& result ) const;
};

} // namespace plix
