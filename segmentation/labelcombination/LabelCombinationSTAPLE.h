#pragma once

#include <base/numerics/ScalarDataType.h>
#include <base/numerics/TypedArray.h>

#include <cstddef>
#include <vector>

namespace plix
{

template <class T> class TemplateArray;

/// Combines the binary segmentations of one image by several raters into a per-voxel probability of foreground
/// and estimates each rater's sensitivity and specificity at the same time: simultaneous truth and performance
/// level estimation, an expectation-maximisation that alternates between the performance parameters (M-step)
/// and the voxel weights (E-step).
///
/// Decisions are the values themselves: 1 foreground, 0 background. Padding and values that are no label (see
/// LabelCombinationLabels) read as 0 in the M-step and in the initial mean, and are skipped in the E-step.
///
/// The weights live only in the result array, so its element type sets their precision throughout: with an
/// integer type every weight is rounded, and each iteration works on hard memberships. The foreground prior is
/// the mean decision over all raters and voxels, fixed before the first iteration.
///
/// The whole estimation runs in the constructor, a fixed number of iterations without convergence test. Voxels
/// are shared out over the global worker pool in blocks of fixed size whose sums are added in block order, so
/// the result does not depend on the number of workers.
class LabelCombinationSTAPLE
{
public:
  /// Throws plix::Exception for an empty list, a null or short array, or a result type that is none of the
  /// scalar types.
  LabelCombinationSTAPLE( const std::vector<TypedArray::SmartPtr>& data, const int maxIterations,
                          const ScalarDataType resultType = TYPE_FLOAT );

  /// The voxel weights W, one per voxel, label data class, no padding value.
  TypedArray::SmartPtr& GetResult() { return m_Result; }

  /// Estimated probability that rater i says 1 where the truth is foreground; 0 when no iteration ran.
  double GetSensitivity( const size_t i ) const { return m_Sensitivity.at( i ); }

  /// Estimated probability that rater i says 0 where the truth is background; 0 when no iteration ran.
  double GetSpecificity( const size_t i ) const { return m_Specificity.at( i ); }

private:
  TypedArray::SmartPtr m_Result;
  std::vector<double> m_Sensitivity;
  std::vector<double> m_Specificity;

  /// The estimation on the result's element class.
  template <class T> void Estimate( TemplateArray<T>& result, const std::vector<TypedArray::SmartPtr>& data, const int maxIterations );
};

} // namespace plix
