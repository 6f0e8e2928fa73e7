#pragma once

#include <base/numerics/TypedArray.h>

#include <vector>

namespace plix
{

/// Voxel-wise statistics of populations of co-registered images: at every pixel, a test across the subjects.
///
/// A set holds one array per subject; every array has the pixel count of the first array of the first set. A
/// subject contributes at a pixel when its array reports a value there (padding is missing data). A pixel is
/// masked out when the mask reports no value or 0 there; masked-out pixels are padding in every output. Outputs
/// are new float arrays; optional outputs are requested by passing the address of a pointer to receive them.
///
/// The t-tests store a signed probability 1 - p: positive when the mean of X exceeds that of Y, negative
/// otherwise; the one-sample test signs the other way (negative for a positive mean). Where no test can run the
/// probability and t hold 0 when a set has no value, and padding when the values give less than one degree of
/// freedom (unpaired: fewer than 3 values in all; paired and one-sample: fewer than 2). Mean maps hold the mean
/// of a set's values at every pixel where the set has one, padding elsewhere.
///
/// Sets whose arrays differ in pixel count, a null array or an empty first set throw plix::Exception before any
/// output is made.
class HypothesisTests
{
public:
  typedef std::vector<TypedArray::SmartPtr> ImageSet;

  static TypedArray::SmartPtr GetUnpairedTwoTailedTTest( const ImageSet& dataX, const ImageSet& dataY, TypedArray::SmartPtr* tstatData,
                                                         TypedArray::SmartPtr* avgXData, TypedArray::SmartPtr* avgYData,
                                                         const TypedArray* mask = nullptr );

  /// The k-th valid X value of a pixel is paired with its k-th valid Y value; a pixel with different numbers of
  /// valid X and Y values gets 0. Sets of different sizes throw plix::Exception.
  static TypedArray::SmartPtr GetPairedTwoTailedTTest( const ImageSet& dataX, const ImageSet& dataY, TypedArray::SmartPtr* tstatData,
                                                       TypedArray::SmartPtr* avgXData, TypedArray::SmartPtr* avgYData,
                                                       const TypedArray* mask = nullptr );

  /// Test of the mean against 0.
  static TypedArray::SmartPtr GetOneSampleTTest( const ImageSet& data, TypedArray::SmartPtr* tstatData, TypedArray::SmartPtr* avgData,
                                                 const TypedArray* mask = nullptr );

  /// Pearson correlation over the subjects valid in both sets, with its two-tailed p value on request (padding
  /// below 3 pairs); padding without a pair. Sets of different sizes throw plix::Exception.
  static TypedArray::SmartPtr GetPairedCorrelation( const ImageSet& dataX, const ImageSet& dataY, TypedArray::SmartPtr* pData,
                                                    const TypedArray* mask = nullptr );

  /// (mean of Y - mean of X) / standard deviation of X (divisor: the count); padding unless both sets have a value.
  static TypedArray::SmartPtr GetZScores( const ImageSet& dataX, const ImageSet& dataY, const TypedArray* mask = nullptr );

  /// Variance over mean of X minus that of Y (variances with the count as divisor); padding unless both sets have
  /// a value.
  static TypedArray::SmartPtr GetGeneticCovariance( const ImageSet& dataX, const ImageSet& dataY, const TypedArray* mask = nullptr );
};

} // namespace plix
