/*
 * Converts raw voxel values of many element types into labels, label counts, byte masks and
 * outlier fences, and rejects inputs that are missing or too short. Both mask functions check the
 * volume and then run one shared block loop, differing only in the test they pass to it. Wherever
 * elements are read in bulk, the element type is resolved once per call or block, and padding is
 * compared before the value is converted. No state is kept between calls, so the order of calls
 * does not matter.
 */
#include <segmentation/labelcombination/LabelCombinationLabels.h>

#include <base/filter/ThreadPoolLoop.h>
#include <base/numerics/TemplateArray.h>

#include <system/Exception.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace plix
{

namespace
{

/// Elements per work item when a mask is built on the worker pool.
constexpr size_t LabelMaskBlockSize = 65536;

/// A byte volume on the grid of a label map, 1 where the label of the value passes the test.
template <class TSelect>
UniformVolume::SmartPtr
LabelCombinationMakeMask( const UniformVolume& labelMap, const TSelect& select )
{
  // This has to come first: the data pointer is dereferenced below, and the blocks read one
  // element for each grid point.
  LabelCombinationLabels::CheckVolume( &labelMap, "LabelCombinationLabels::GetLabelMask" );
  UniformVolume::SmartPtr mask = labelMap.CloneGrid();
  const size_t numberOfPixels = labelMap.GetNumberOfPixels();
  ByteArray::SmartPtr maskData = ByteArray::Create( numberOfPixels );
  maskData->SetDataClass( DATACLASS_LABEL );
  mask->SetData( maskData );

  const TypedArray& labels = *labelMap.GetData();
  unsigned char* const maskPtr = maskData->GetDataPtrConcrete();
  // Rounds up so that a partial last block is still processed: 65537 pixels give 131072 / 65536 =
  // 2 blocks, the second holding one pixel, and 0 pixels give none.
  const size_t numberOfBlocks = ( numberOfPixels + LabelMaskBlockSize - 1 ) / LabelMaskBlockSize;
  // Each block writes its own range of the mask, so the workers need no lock.
  ThreadPoolLoop::ForEach( numberOfBlocks, [&]( const size_t block, const size_t ) {
    const size_t from = block * LabelMaskBlockSize;
    const size_t to = std::min( numberOfPixels, from + LabelMaskBlockSize );
    VisitTemplateArray( labels, [&]( const auto& typed ) {
      const auto* const values = typed.GetDataPtrTemplate();
      const bool hasPadding = typed.GetPaddingFlag();
      // Padding is compared in the element type, before conversion, because a padding value such
      // as 255 would otherwise pass as a valid label.
      const auto padding = typed.GetPaddingValueTemplate();
      for ( size_t offset = from; offset < to; ++offset )
        maskPtr[offset] = ( !( hasPadding && values[offset] == padding )
                            && select( LabelCombinationLabels::FromValue( static_cast<double>( values[offset] ) ) ) )
                              ? 1
                              : 0;
    } );
  } );
  return mask;
}

} // namespace

size_t
LabelCombinationLabels::GetNumberOfLabels( const TypedArray& data )
{
  const double upper = data.GetRange().m_UpperBound;
  // The negated comparison also catches a NaN bound, which joins negative bounds in giving the
  // minimum of one label.
  if ( !( upper >= 0 ) )
    return 1;
  // Tested before the cast below, since converting an infinite or oversized double to an integer
  // is undefined.
  if ( upper >= static_cast<double>( MaxLabel ) )
    return MaxNumberOfLabels;
  // The cast truncates as FromValue does: an upper bound of 2.7 gives 3, for labels 0, 1 and 2.
  return static_cast<size_t>( upper ) + 1;
}

// The caller must keep from + count within the array and provide room for count labels. The
// narrowing to short loses nothing, as FromValue returns at most 32767.
void
LabelCombinationLabels::GetLabels( const TypedArray& data, const size_t from, const size_t count, short* const labels )
{
  VisitTemplateArray( data, [&]( const auto& typed ) {
    // The padding test written out, as IsPaddingAt is a virtual call per element.
    const auto* const values = typed.GetDataPtrTemplate( from );
    const bool hasPadding = typed.GetPaddingFlag();
    const auto padding = typed.GetPaddingValueTemplate();
    for ( size_t i = 0; i < count; ++i )
      labels[i] = ( hasPadding && values[i] == padding ) ? -1 : static_cast<short>( FromValue( static_cast<double>( values[i] ) ) );
  } );
}

void
LabelCombinationLabels::GetValues( const TypedArray& data, const size_t from, const size_t count, double* const values )
{
  // NaN stands in for padding so that GetQuartileFences, which drops values that are not finite,
  // ignores it.
  data.GetSubArray( values, from, count, std::numeric_limits<double>::quiet_NaN() );
}

size_t
LabelCombinationLabels::CheckArrays( const std::vector<TypedArray::SmartPtr>& arrays, const char* const caller )
{
  if ( arrays.empty() )
    throw Exception( std::string( caller ) + ": no input arrays" );
  for ( size_t n = 0; n < arrays.size(); ++n )
    if ( !arrays[n] )
      throw Exception( std::string( caller ) + ": input array #" + std::to_string( n ) + " is null" );

  // The first array sets the length. Longer ones are accepted and their surplus is not part of the
  // returned count.
  const size_t numberOfValues = arrays[0]->GetDataSize();
  for ( size_t n = 1; n < arrays.size(); ++n )
    if ( arrays[n]->GetDataSize() < numberOfValues )
      throw Exception( std::string( caller ) + ": input array #" + std::to_string( n ) + " holds "
                       + std::to_string( arrays[n]->GetDataSize() ) + " values, fewer than the " + std::to_string( numberOfValues )
                       + " of the first" );
  return numberOfValues;
}

void
LabelCombinationLabels::CheckVolume( const UniformVolume* const volume, const char* const caller )
{
  // The order matters, as each test dereferences what the one before it has established.
  if ( !volume )
    throw Exception( std::string( caller ) + ": null volume" );
  if ( !volume->GetData() )
    throw Exception( std::string( caller ) + ": volume without data" );
  if ( volume->GetData()->GetDataSize() < volume->GetNumberOfPixels() )
    throw Exception( std::string( caller ) + ": volume data hold " + std::to_string( volume->GetData()->GetDataSize() ) + " values for "
                     + std::to_string( volume->GetNumberOfPixels() ) + " grid points" );
}

UniformVolume::SmartPtr
LabelCombinationLabels::GetLabelMask( const UniformVolume& labelMap, const int label )
{
  return LabelCombinationMakeMask( labelMap, [label]( const int value ) { return value == label; } );
}

UniformVolume::SmartPtr
LabelCombinationLabels::GetNonZeroMask( const UniformVolume& labelMap )
{
  // Being above 0 excludes both label 0 and the -1 of values that are no label. A value of 0.5
  // truncates to 0 and is not selected.
  return LabelCombinationMakeMask( labelMap, []( const int value ) { return value > 0; } );
}

void
LabelCombinationLabels::GetQuartileFences( double* const values, const size_t count, double& lowerFence, double& upperFence )
{
  double* const finiteEnd = std::partition( values, values + count, []( const double value ) { return std::isfinite( value ); } );
  const size_t numberOfFinite = finiteEnd - values;
  if ( !numberOfFinite )
    {
      lowerFence = -std::numeric_limits<double>::infinity();
      upperFence = std::numeric_limits<double>::infinity();
      return;
    }

  std::sort( values, finiteEnd );
  // Both positions stay below the count, even for a single value, where both are 0 and the fences
  // collapse onto it. For the values 1 to 8 the positions are 2 and 6, so Q1 is 3, Q3 is 7 and the
  // fences are -3 and 13.
  const double q1 = values[static_cast<size_t>( numberOfFinite * 0.25 )];
  const double q3 = values[static_cast<size_t>( numberOfFinite * 0.75 )];
  lowerFence = q1 - 1.5 * ( q3 - q1 );
  upperFence = q3 + 1.5 * ( q3 - q1 );
}

} // namespace plix
