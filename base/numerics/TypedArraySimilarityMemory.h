#pragma once

#include <base/numerics/JointHistogram.h>
#include <base/numerics/Types.h>

#include <cstddef>

namespace plix
{

class TypedArray;

/// Histogram range and bin count kept across repeated mutual-information computations, so that their values are
/// comparable. With the re-check flag, ranges grow by whole bins of the first bin width when later arrays reach
/// beyond them. Owned by the caller; not for concurrent use.
class TypedArraySimilarityMemory
{
public:
  explicit TypedArraySimilarityMemory( const bool repeatCheck = true, const unsigned int minNumBins = 8,
                                       const unsigned int maxNumBins = 128 )
      : m_RepeatCheck( repeatCheck ), m_MinNumBins( minNumBins ), m_MaxNumBins( maxNumBins )
  {}

  /// The remembered range of the first array of a pair; the first call fixes it and the bin count.
  Types::Range<double> GetRangeX( const TypedArray* array, const size_t numberOfBins );

  /// The same for the second array.
  Types::Range<double> GetRangeY( const TypedArray* array, const size_t numberOfBins );

  /// Reset joint histogram over the remembered ranges and bin counts.
  JointHistogram<unsigned int>::SmartPtr CreateHistogram( const TypedArray* array, const TypedArray* otherArray );

private:
  bool m_RepeatCheck;

  bool m_ValidX = false;
  Types::Range<double> m_RangeX = Types::Range<double>( 0, 0 );
  size_t m_NumberBinsX = 0;

  bool m_ValidY = false;
  Types::Range<double> m_RangeY = Types::Range<double>( 0, 0 );
  size_t m_NumberBinsY = 0;

  unsigned int m_MinNumBins;
  unsigned int m_MaxNumBins;
};

} // namespace plix
