#pragma once

#include <base/numerics/Matrix2D.h>
#include <base/numerics/TypedArray.h>

#include <cstddef>
#include <vector>

namespace plix
{

/// Combines label maps of one voxel grid, each with any number of labels, by modelling every rater (or atlas)
/// with a confusion matrix: for every true label, the probability of each label the rater assigns. The matrices
/// are estimated by expectation-maximisation starting from the majority vote (LabelCombinationVoting); each voxel
/// then gets the label of largest posterior probability, -1 where that is shared or every posterior is 0.
///
/// Optionally only the disputed voxels (where the raters with a label do not all agree) take part in the
/// estimation; the final labelling still covers every voxel. Padding and values that are no label (see
/// LabelCombinationLabels) mean that the rater gives no label at the voxel.
///
/// Labels are indexed densely, in increasing order, over the labels that occur in any input: a label that occurs
/// nowhere has a zero prior and a zero posterior and could never win, so leaving it out changes no result while the
/// matrices shrink from the largest label value squared to the number of labels present squared.
///
/// The whole estimation runs in the constructor, on the caller's thread.
class LabelCombinationMultiClassSTAPLE
{
public:
  /// The matrices of all raters would exceed this many bytes: the estimation refuses to start.
  static constexpr size_t MaxMatrixBytes = size_t( 2 ) << 30;

  /// Runs exactly maxIterations iterations. Throws plix::Exception for an empty list, a null or short array, and
  /// for more labels than the matrices may hold.
  LabelCombinationMultiClassSTAPLE( const std::vector<TypedArray::SmartPtr>& data, const int maxIterations,
                                    const bool disputedOnly = false );

  /// Signed 16-bit label data, one element per voxel, without padding value.
  TypedArray::SmartPtr& GetResult() { return m_Result; }

private:
  typedef Matrix2D<double> MatrixType;

  /// The vote first, the combined labels at the end.
  TypedArray::SmartPtr m_Result;

  /// Relative frequency of each present label among all rater labels of the counted voxels.
  std::vector<double> m_Priors;

  /// Per rater: rows by the (dense) label the rater assigns, columns by the true label.
  std::vector<MatrixType> m_Confusion;

  /// Per rater: where each iteration accumulates the next confusion matrix.
  std::vector<MatrixType> m_ConfusionUpdate;
};

} // namespace plix
