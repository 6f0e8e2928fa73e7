#pragma once

#include <base/numerics/TypedArray.h>
#include <base/numerics/TypedArraySimilarityMemory.h>

#include <vector>

namespace plix
{

/// Similarity of two arrays of equal length compared element by element. A valid pair is an index at which
/// neither element is padding; the pair-wise measures use only valid pairs.
class TypedArraySimilarity
{
public:
  /// Both arrays exist and have the same number of elements. Every measure that checks this returns NaN otherwise.
  static bool CheckArrayDimensions( const TypedArray* array0, const TypedArray* array1 );

  /// H(X) + H(Y) - H(X, Y) from a joint histogram (natural logarithm). With a memory, its ranges and bin counts.
  static double GetMutualInformation( const TypedArray* array0, const TypedArray* array1,
                                      TypedArraySimilarityMemory* const memory = nullptr );

  /// (H(X) + H(Y)) / H(X, Y).
  static double GetNormalizedMutualInformation( const TypedArray* array0, const TypedArray* array1,
                                                TypedArraySimilarityMemory* const memory = nullptr );

  /// Correlation ratio of Y given X: 1 - (weighted variance of Y within the X bins) / (variance of all of Y).
  static double GetCorrelationRatio( const TypedArray* array0, const TypedArray* array1 );

  /// Minus the mean squared difference.
  static double GetMinusMeanSquaredDifference( const TypedArray* array0, const TypedArray* array1 );

  /// -10 log10 (mean squared difference / width of the range of Y), in decibels.
  static double GetPeakSignalToNoiseRatio( const TypedArray* data, const TypedArray* signal );

  /// Pearson correlation coefficient.
  static double GetCrossCorrelation( const TypedArray* array0, const TypedArray* array1 );

  /// X - scale * Y at the valid pairs (0 elsewhere), in the signed counterpart of X's type, with
  /// scale = sum x^2 / sum x y over all indices (padding read as 0), stored into the caller's variable.
  /// Null (and a NaN scale) for arrays that fail CheckArrayDimensions.
  static TypedArray::SmartPtr GetDifferenceArray( const TypedArray* array0, const TypedArray* array1, double& scaleFactor );

  /// Entropy of the difference array over 128 bins; NaN for arrays that fail CheckArrayDimensions.
  static double GetDifferenceArrayEntropy( const TypedArray* array0, const TypedArray* array1, double& scaleFactor );

  /// Least-squares factor s for which s * X best matches Y: sum x y / sum x^2 (padding read as 0); NaN for
  /// arrays that fail CheckArrayDimensions.
  static double GetOptimalScale( const TypedArray* array0, const TypedArray* array1 );

  /// Mutual information of two sets of channels under a Gaussian model of their covariance (padding read as 0).
  /// A singular covariance gives the limit of a vanishing determinant (infinite mutual information).
  static double GetMutualInformation( const std::vector<const TypedArray*>& data0, const std::vector<const TypedArray*>& data1,
                                      const bool normalized = false );
};

} // namespace plix
