/*
 * Keeps histogram ranges and bin counts stable over a series of computations. The first array seen
 * on an axis fixes that axis' range and bin count; later ones can only widen them, and only if
 * re-checking is on. Both axes go through the same helper, each with its own members.
 */
#include <base/numerics/TypedArraySimilarityMemory.h>

#include <base/numerics/JointHistogramBase.h>
#include <base/numerics/TypedArray.h>

#include <algorithm>
#include <cmath>

namespace plix
{

namespace
{

/// Widen a remembered range to cover another, by whole bins of its current width. A remembered range without a
/// usable bin width (from a constant first array) becomes the union of both, keeping the bin count.
void
WidenRange( Types::Range<double>& remembered, size_t& numberOfBins, const Types::Range<double>& range )
{
  // The bins span one step fewer than their count. A single bin therefore divides by 0, and the
  // result fails the test below.
  const double binWidth = remembered.Width() / ( numberOfBins - 1 );
  if ( !( binWidth > 0 ) || !std::isfinite( binWidth ) )
    {
      remembered.m_LowerBound = std::min( remembered.m_LowerBound, range.m_LowerBound );
      remembered.m_UpperBound = std::max( remembered.m_UpperBound, range.m_UpperBound );
      return;
    }

  if ( range.m_LowerBound < remembered.m_LowerBound )
    {
      // Bin width stays the same because bounds and count grow together. From 0 to 70 with 8 bins
      // the width is 10; a new range of -15 to 85 adds 2 bins at each end, giving -20 to 90 with
      // 12 bins.
      const size_t addBins = 1 + static_cast<size_t>( ( remembered.m_LowerBound - range.m_LowerBound ) / binWidth );
      remembered.m_LowerBound -= addBins * binWidth;
      numberOfBins += addBins;
    }

  if ( range.m_UpperBound > remembered.m_UpperBound )
    {
      const size_t addBins = 1 + static_cast<size_t>( ( range.m_UpperBound - remembered.m_UpperBound ) / binWidth );
      remembered.m_UpperBound += addBins * binWidth;
      numberOfBins += addBins;
    }
}

/// The shared logic of GetRangeX and GetRangeY over one axis' members.
Types::Range<double>
RememberRange( bool& valid, Types::Range<double>& remembered, size_t& rememberedBins, const bool repeatCheck, const TypedArray* array,
               const size_t numberOfBins )
{
  if ( !valid )
    {
      // The proposed bin count is used on this first call only; later calls ignore it.
      rememberedBins = numberOfBins;
      remembered = array->GetRange();
      valid = true;
    }
  else if ( repeatCheck )
    {
      WidenRange( remembered, rememberedBins, array->GetRange() );
    }
  return remembered;
}

} // namespace

Types::Range<double>
TypedArraySimilarityMemory::GetRangeX( const TypedArray* array, const size_t numberOfBins )
{
  return RememberRange( m_ValidX, m_RangeX, m_NumberBinsX, m_RepeatCheck, array, numberOfBins );
}

Types::Range<double>
TypedArraySimilarityMemory::GetRangeY( const TypedArray* array, const size_t numberOfBins )
{
  return RememberRange( m_ValidY, m_RangeY, m_NumberBinsY, m_RepeatCheck, array, numberOfBins );
}

JointHistogram<unsigned int>::SmartPtr
TypedArraySimilarityMemory::CreateHistogram( const TypedArray* array, const TypedArray* otherArray )
{
  const size_t numberOfBins = JointHistogramBase::CalcNumBins( array->GetDataSize(), m_MinNumBins, m_MaxNumBins );

  // Both range calls must come before the histogram is built, because they set or enlarge
  // m_NumberBinsX and m_NumberBinsY. Widening can take these past m_MaxNumBins.
  const Types::Range<double> rangeX = this->GetRangeX( array, numberOfBins );
  const Types::Range<double> rangeY = this->GetRangeY( otherArray, numberOfBins );

  JointHistogram<unsigned int>::SmartPtr histogram( new JointHistogram<unsigned int>( m_NumberBinsX, m_NumberBinsY, true ) );
  histogram->SetRangeX( rangeX );
  histogram->SetRangeY( rangeY );
  return histogram;
}

} // namespace plix
