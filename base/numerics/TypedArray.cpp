/*
 * Implements the operations of the array interface that need no element type of their own:
 * creation, range mapping, histogram pruning, percentiles and block moves. Creation turns a
 * run-time type code into an element class once, and from then on work reaches the typed loops
 * through virtual calls. Pruning and range mapping first derive limits or factors from the current
 * values, then hand them to Threshold or Rescale, which change the buffer in place. Copies between
 * arrays go through ConvertSubArray, while swapping and reversing move raw bytes within one array.
 */
#include <base/numerics/TypedArray.h>

#include <base/numerics/TemplateArray.h>

#include <system/Console.h>
#include <system/InternalCheck.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace plix
{

namespace
{

/// The element class for a type code, made by make.template operator()<T>(); TYPE_UINT gives int, since no
/// array holds unsigned 32-bit elements. Null and a message for an unknown code.
template <class F>
TypedArray::SmartPtr
CreateOfType( const ScalarDataType dtype, F&& make )
{
  TypedArray::SmartPtr result;
  // The visitor's return value only tells whether the code was known, so the new array leaves the
  // lambda through result, which stays null otherwise.
  const bool known = VisitScalarDataType( dtype, [&]<class T>() {
    typedef std::conditional_t<std::is_same_v<T, unsigned int>, int, T> ElementType;
    result = TypedArray::SmartPtr( make.template operator()<ElementType>() );
  } );
  if ( !known )
    StdErr.printf( "TypedArray::Create - Data type %d unknown.", static_cast<int>( dtype ) );
  return result;
}

} // namespace

TypedArray::SmartPtr
TypedArray::Create( const ScalarDataType dtype, void* const data, const size_t size, const bool paddingFlag, const void* const paddingData,
                    const FreeFunctionPointer freeFunction )
{
  return CreateOfType(
      dtype, [=]<class T>() -> TypedArray* { return new TemplateArray<T>( data, size, paddingFlag, paddingData, freeFunction ); } );
}

TypedArray::SmartPtr
TypedArray::Create( const ScalarDataType dtype, const size_t size )
{
  return CreateOfType( dtype, [size]<class T>() -> TypedArray* { return new TemplateArray<T>( size ); } );
}

TypedArray::SmartPtr
TypedArray::CreateLike( const TypedArray& other, const size_t size )
{
  SmartPtr result = Create( other.GetType(), size );
  // The element type is the same, so the raw pointer can be read as one element. Without the flag
  // the other's padding value is not carried over.
  if ( other.GetPaddingFlag() )
    result->SetPaddingPtr( other.GetPaddingPtr() );
  result->SetDataClass( other.GetDataClass() );
  return result;
}

void
TypedArray::RescaleToRange( const Types::Range<double>& toRange )
{
  const Types::Range<double> fromRange = this->GetRange();
  const double fromWidth = fromRange.Width();

  // A constant array has no width to scale by; every value goes to the lower end instead of becoming NaN.
  const double scale = ( fromWidth != 0 ) ? toRange.Width() / fromWidth : 0.0;
  // Maps the old lower end onto the new one. From 10..30 to 0..1, scale is 0.05 and offset -0.5,
  // so 10 gives 0 and 30 gives 1.
  const double offset = toRange.m_LowerBound - fromRange.m_LowerBound * scale;
  this->Rescale( scale, offset );
}

void
TypedArray::PruneHistogram( const bool pruneHi, const bool pruneLo, const size_t numberOfBinsTarget, const size_t numberOfBinsInternal )
{
  PLIX_INTERNAL_CHECK( ( numberOfBinsTarget > 0 ) && ( numberOfBinsInternal > 0 ) );

  // The uncentred histogram spans exactly the array's range. The clamp positions step by W / n, a little finer
  // than the histogram's own bins of W / (n - 1): they are the documented positions of this operation.
  const Histogram<unsigned int>::SmartPtr histogram = this->GetHistogram( static_cast<unsigned int>( numberOfBinsInternal ), false );
  const Types::Range<double> range = histogram->GetRange();
  // Number of elements that may pass before an end is fixed: 1000 elements and 10 target bins give
  // 100. With fewer elements than target bins it is 0, and the first occupied bin ends the search.
  const size_t share = m_DataSize / numberOfBinsTarget;
  const double binWidth = range.Width() / numberOfBinsInternal;

  double lower = range.m_LowerBound;
  double upper = range.m_UpperBound;

  if ( pruneHi )
    {
      size_t accumulated = 0;
      for ( size_t bin = numberOfBinsInternal - 1; bin > 0; --bin )
        {
          accumulated += ( *histogram )[bin];
          if ( accumulated > share )
            {
              // The limit is the lower position of the bin where the count first exceeds the
              // share. With a range of 0..1024 and 1024 internal bins, stopping at bin 900 gives
              // 900.
              upper = range.m_LowerBound + binWidth * bin;
              break;
            }
        }
    }

  if ( pruneLo )
    {
      // Counting restarts from the bottom, independently of the upper search.
      size_t accumulated = 0;
      for ( size_t bin = 0; bin < numberOfBinsInternal; ++bin )
        {
          accumulated += ( *histogram )[bin];
          if ( accumulated > share )
            {
              lower = range.m_LowerBound + binWidth * bin;
              break;
            }
        }
    }

  // An end that was not pruned still holds the histogram's bound, so finite values on that side
  // stay as they are.
  this->Threshold( Types::Range<double>( lower, upper ) );
}

double
TypedArray::GetPercentile( const double percentile, const size_t nBins ) const
{
  return this->GetHistogram( static_cast<unsigned int>( nBins ), false )->GetPercentile( percentile );
}

std::vector<double>
TypedArray::GetPercentileList( const std::vector<double>& percentileList, const size_t nBins ) const
{
  // One histogram serves all requests, so the array is scanned for it once rather than once per
  // percentile.
  const Histogram<unsigned int>::SmartPtr histogram = this->GetHistogram( static_cast<unsigned int>( nBins ), false );

  std::vector<double> result( percentileList.size() );
  for ( size_t i = 0; i < percentileList.size(); ++i )
    result[i] = histogram->GetPercentile( percentileList[i] );
  return result;
}

void
TypedArray::BlockCopy( TypedArray& target, const size_t toOffset, const size_t fromOffset, const size_t blockLength ) const
{
  // Offsets count elements, not bytes, and both blocks must lie inside their arrays. Only the
  // target's buffer and type are passed on, so its padding value plays no part in the conversion.
  this->ConvertSubArray( target.GetDataPtr( toOffset ), target.GetType(), fromOffset, blockLength );
}

void
TypedArray::Copy( const TypedArray& source )
{
  // Checked before anything is written, so this array is unchanged when the exception is thrown.
  if ( source.m_DataSize != m_DataSize )
    throw SizeMismatchException();

  source.ConvertSubArray( this->GetDataPtr( 0 ), this->GetType(), 0, m_DataSize );
}

void
TypedArray::BlockSwap( const size_t fromOffset, const size_t toOffset, const size_t blockLength )
{
  // Overlapping blocks would be silently mangled.
  PLIX_INTERNAL_CHECK( ( fromOffset + blockLength <= toOffset ) || ( toOffset + blockLength <= fromOffset ) );

  constexpr size_t chunkSize = 2048;
  char buffer[chunkSize];

  char* first = static_cast<char*>( this->GetDataPtr( fromOffset ) );
  char* second = static_cast<char*>( this->GetDataPtr( toOffset ) );
  // Works in bytes, so one loop serves every element type. 1000 doubles are 8000 bytes: three
  // chunks of 2048, then one of 1856.
  for ( size_t remaining = blockLength * this->GetItemSize(); remaining > 0; )
    {
      const size_t chunk = std::min( chunkSize, remaining );
      memcpy( buffer, first, chunk );
      memcpy( first, second, chunk );
      memcpy( second, buffer, chunk );
      first += chunk;
      second += chunk;
      remaining -= chunk;
    }
}

void
TypedArray::BlockReverse( const size_t fromOffset, const size_t blockLength )
{
  // An empty block must leave here, since the offset of its last element below would be one before
  // its start.
  if ( blockLength < 2 )
    return;

  const size_t itemSize = this->GetItemSize();
  // Holds one element; double is the largest element type.
  char buffer[sizeof( double )];

  char* lower = static_cast<char*>( this->GetDataPtr( fromOffset ) );
  char* upper = static_cast<char*>( this->GetDataPtr( fromOffset + blockLength - 1 ) );
  // The pointers close in from both ends. Of five elements, 0 and 4 swap, then 1 and 3, and the
  // middle one stays.
  for ( ; lower < upper; lower += itemSize, upper -= itemSize )
    {
      memcpy( buffer, lower, itemSize );
      memcpy( lower, upper, itemSize );
      memcpy( upper, buffer, itemSize );
    }
}

} // namespace plix
