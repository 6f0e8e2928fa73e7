/*
 * Holds a run of elements of one type T in a raw buffer and converts, rescales, thresholds and
 * copies them, often exchanging values with callers as double. Padding is not a mask: an element
 * is padding when the flag is set and it equals the padding value. In-place arithmetic such as
 * Rescale, Threshold and GammaCorrection goes through TransformNonPadding, which leaves those
 * elements alone. The buffer travels with the function that frees it, and Alloc and FreeData keep
 * pointer, size and function in step.
 */
#include <base/numerics/TemplateArray.h>

#include <base/numerics/HistogramMapping.h>
#include <base/numerics/TypedArrayFunction.h>

#include <system/Memory.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace plix
{

template <class T> TemplateArray<T>::TemplateArray( const size_t datasize )
{
  m_DataType = TypeTraits::DataTypeID;
  // When the allocation gives null, nothing is thrown here: the array ends up with size 0, which
  // is what CloneVirtual checks for.
  this->Alloc( datasize );
}

// Uses the buffer as it is, without copying, so it must hold at least datasize elements of T. With
// a null freeFunction the buffer stays the caller's to release, because FreeData then only drops
// the pointer.
template <class T>
TemplateArray<T>::TemplateArray( void* const data, const size_t datasize, const bool paddingFlag, const void* const paddingData,
                                 const FreeFunctionPointer freeFunction )
{
  m_DataType = TypeTraits::DataTypeID;
  m_Data = static_cast<T*>( data );
  m_DataSize = datasize;
  m_FreeFunction = freeFunction;
  m_PaddingFlag = paddingFlag;
  if ( paddingData )
    memcpy( &m_PaddingValue, paddingData, sizeof( T ) );
}

// Applies op once to each element that is not padding, or to all of them when the flag is off.
// Padding is tested on the old value, so op may itself return the padding value, as in
// ThresholdToPadding; a result that happens to equal it counts as padding from then on.
template <class T>
template <class TOperation>
void
TemplateArray<T>::TransformNonPadding( TOperation op )
{
  if ( m_PaddingFlag )
    {
      const T paddingValue = m_PaddingValue;
      for ( size_t i = 0; i < m_DataSize; ++i )
        {
          if ( m_Data[i] != paddingValue )
            m_Data[i] = op( m_Data[i] );
        }
    }
  else
    {
      for ( size_t i = 0; i < m_DataSize; ++i )
        m_Data[i] = op( m_Data[i] );
    }
}

// Gives a new buffer that the caller must free, or null if it cannot be allocated. Padding
// elements are copied with their stored value, without a substitute.
template <class T>
double*
TemplateArray<T>::GetData() const
{
  double* data = Memory::ArrayC::Allocate<double>( m_DataSize );
  if ( data )
    {
      for ( size_t i = 0; i < m_DataSize; ++i )
        data[i] = static_cast<double>( m_Data[i] );
    }
  return data;
}

template <class T>
void
TemplateArray<T>::SetData( const double* const data )
{
  for ( size_t i = 0; i < m_DataSize; ++i )
    m_Data[i] = this->ConvertItem( data[i] );
}

template <class T>
TypedArray::SmartPtr
TemplateArray<T>::Convert( const ScalarDataType dtype ) const
{
  if ( !TypeItemSize( dtype ) )
    return TypedArray::Create( dtype, 0 ); // reports the unknown type and gives null

  void* data = this->ConvertArray( dtype );
  // Null means failure only when there are elements to convert; an empty array goes on and yields
  // an empty result.
  if ( !data && m_DataSize )
    return TypedArray::SmartPtr();

  // The padding value is set afterwards, through double, because paddingData would be read as
  // bytes of the destination type while m_PaddingValue is a T.
  TypedArray::SmartPtr result = TypedArray::Create( dtype, data, m_DataSize, false, nullptr, &Memory::ArrayC::DeleteWrapper );
  if ( m_PaddingFlag )
    result->SetPaddingValue( static_cast<double>( m_PaddingValue ) );
  return result;
}

template <class T>
void*
TemplateArray<T>::ConvertSubArray( const ScalarDataType dtype, const size_t fromIdx, const size_t len ) const
{
  const size_t itemSize = TypeItemSize( dtype );
  if ( !itemSize )
    return nullptr;

  void* data = Memory::ArrayC::Allocate<char>( len * itemSize );
  if ( data )
    this->ConvertSubArray( data, dtype, fromIdx, len );
  return data;
}

// The range is not checked: fromIdx + len must stay within the array, and destination must have
// room for len elements of dtype.
template <class T>
void
TemplateArray<T>::ConvertSubArray( void* const destination, const ScalarDataType dtype, const size_t fromIdx, const size_t len ) const
{
  if ( dtype == TypeTraits::DataTypeID )
    {
      memcpy( destination, m_Data + fromIdx, len * sizeof( T ) );
      return;
    }

  const T* from = m_Data + fromIdx;
  // The destination type is resolved once, outside the loop, so the loop itself runs without a
  // type switch per element.
  VisitScalarDataType( dtype, [destination, from, len]<class TDestination>() {
    TDestination* to = static_cast<TDestination*>( destination );
    for ( size_t i = 0; i < len; ++i )
      to[i] = DataTypeTraits<TDestination>::Convert( from[i] );
  } );
}

// Without a padding value, a request for padding falls back to zero. Clearing the bytes works for
// the floating types too, as all bits zero is 0.0 there.
template <class T>
void
TemplateArray<T>::ClearArray( const bool usePadding )
{
  if ( usePadding && m_PaddingFlag )
    std::fill( m_Data, m_Data + m_DataSize, m_PaddingValue );
  else if ( m_Data )
    memset( m_Data, 0, m_DataSize * sizeof( T ) );
}

template <class T>
void
TemplateArray<T>::ChangeEndianness()
{
  if constexpr ( sizeof( T ) > 1 )
    {
      for ( size_t i = 0; i < m_DataSize; ++i )
        m_Data[i] = Memory::ByteSwap( m_Data[i] );
    }
}

template <class T>
void
TemplateArray<T>::Rescale( const double scale, const double offset )
{
  this->TransformNonPadding( [scale, offset]( const T v ) { return TypeTraits::Convert( scale * v + offset ); } );
}

// The factor is applied before the conversion to T, so fractions survive the shift: v = 3 with
// scale 0.5, offset 0 and one bit gives 1.5 * 2 = 3. The limit on shiftBits keeps 1 << shiftBits
// within a 32-bit int.
template <class T>
void
TemplateArray<T>::RescaleAndShift( const double scale, const double offset, const size_t shiftBits )
{
  PLIX_INTERNAL_CHECK( shiftBits < 31 );
  const double factor = static_cast<double>( 1 << shiftBits );
  this->TransformNonPadding( [scale, offset, factor]( const T v ) { return TypeTraits::Convert( ( scale * v + offset ) * factor ); } );
}

// Maps the value range onto itself with exponent 1 / gamma: for a range of 0 to 100 and gamma 2,
// 25 becomes 100 * 0.25^(1/2) = 50. The minimum is returned early, which keeps zero out of the
// logarithm and also avoids a division by a zero width when all values are equal.
template <class T>
void
TemplateArray<T>::GammaCorrection( const double gamma )
{
  if ( !( gamma > 0 ) )
    return;

  const Types::Range<T> range = this->GetRangeTemplate();
  const T lower = range.m_LowerBound;
  const double width = static_cast<double>( range.m_UpperBound ) - static_cast<double>( lower );

  // The sum is converted as a whole: converting only the offset from the minimum would saturate for signed types
  // whose range is wider than their largest value (a char range from -100 to 100).
  this->TransformNonPadding( [lower, width, gamma]( const T v ) {
    if ( !( v > lower ) )
      return v;
    const double relative = ( static_cast<double>( v ) - static_cast<double>( lower ) ) / width;
    return TypeTraits::Convert( lower + width * std::exp( std::log( relative ) / gamma ) );
  } );
}

template <class T>
void
TemplateArray<T>::ApplyFunctionFloat( float ( *f )( const float ) )
{
  this->TransformNonPadding( [f]( const T v ) { return TypeTraits::Convert( f( static_cast<float>( v ) ) ); } );
}

template <class T>
void
TemplateArray<T>::ApplyFunctionDouble( double ( *f )( const double ) )
{
  this->TransformNonPadding( [f]( const T v ) { return TypeTraits::Convert( f( static_cast<double>( v ) ) ); } );
}

template <class T>
void
TemplateArray<T>::MakeAbsolute()
{
  // Through double and Convert, so that the most negative integer saturates instead of staying negative.
  if constexpr ( std::is_signed_v<T> )
    this->TransformNonPadding( []( const T v ) { return TypeTraits::Convert( std::fabs( static_cast<double>( v ) ) ); } );
}

// The limits are applied to the rescaled value, not to the input: with scale 2, offset 10 and
// limits 0 and 200, 50 becomes 110 and 120 becomes 250, then 200.
template <class T>
void
TemplateArray<T>::Rescale( const double scale, const double offset, const double truncLo, const double truncHi )
{
  const T lower = TypeTraits::Convert( truncLo );
  const T upper = TypeTraits::Convert( truncHi );
  this->TransformNonPadding( [=]( const T v ) {
    const T w = TypeTraits::Convert( scale * v + offset );
    if ( w < truncLo )
      return lower;
    if ( w > truncHi )
      return upper;
    return w;
  } );
}

template <class T>
void
TemplateArray<T>::Threshold( const Types::Range<double>& range )
{
  const T lower = TypeTraits::Convert( range.m_LowerBound );
  const T upper = TypeTraits::Convert( range.m_UpperBound );
  this->TransformNonPadding( [lower, upper]( const T v ) { return ( v < lower ) ? lower : ( ( v > upper ) ? upper : v ); } );
}

template <class T>
void
TemplateArray<T>::ThresholdToPadding( const Types::Range<double>& range )
{
  const T lower = TypeTraits::Convert( range.m_LowerBound );
  const T upper = TypeTraits::Convert( range.m_UpperBound );
  const T paddingValue = m_PaddingValue;
  this->TransformNonPadding( [lower, upper, paddingValue]( const T v ) { return ( ( v < lower ) || ( v > upper ) ) ? paddingValue : v; } );
}

// The comparison is strict, so with a threshold of 10 the value 10 gives Zero() and 11 gives
// One(). The threshold is converted to T first.
template <class T>
void
TemplateArray<T>::Binarize( const double threshold )
{
  const T value = TypeTraits::Convert( threshold );
  this->TransformNonPadding( [value]( const T v ) { return ( v > value ) ? TypeTraits::One() : TypeTraits::Zero(); } );
}

template <class T>
void
TemplateArray<T>::FreeData()
{
  if ( m_Data && m_FreeFunction )
    m_FreeFunction( m_Data );

  // Without its buffer the array is empty: a size left behind would send every later element loop to the null
  // pointer, and a free function left behind would belong to no buffer.
  m_Data = nullptr;
  m_DataSize = 0;
  m_FreeFunction = nullptr;
}

template <class T>
double*
TemplateArray<T>::GetSubArray( double* const toPtr, const size_t fromIdx, const size_t len, const double substitute ) const
{
  for ( size_t k = 0; k < len; ++k )
    toPtr[k] = this->ValueAt( fromIdx + k, substitute );
  return toPtr;
}

// The caller owns the returned buffer; null means it could not be allocated.
template <class T>
double*
TemplateArray<T>::GetSubArray( const size_t fromIdx, const size_t len, const double substitute ) const
{
  double* data = Memory::ArrayC::Allocate<double>( len );
  if ( !data )
    return nullptr;
  return this->GetSubArray( data, fromIdx, len, substitute );
}

// Padding is recognised by value, so an array without a padding value first needs one, and the
// type's own choice is used. The index is not checked.
template <class T>
void
TemplateArray<T>::SetPaddingAt( const size_t index )
{
  if ( !m_PaddingFlag )
    this->SetPaddingValueTemplate( TypeTraits::ChoosePaddingValue() );
  m_Data[index] = m_PaddingValue;
}

template <class T>
void
TemplateArray<T>::SetPaddingValue( const double paddingValue )
{
  this->SetPaddingValueTemplate( TypeTraits::Convert( paddingValue ) );
}

template <class T>
void
TemplateArray<T>::SetPaddingPtr( const void* const paddingData )
{
  T paddingValue;
  // Copied bytewise, so paddingData needs no particular alignment; it must hold a value in the
  // representation of T.
  memcpy( &paddingValue, paddingData, sizeof( T ) );
  this->SetPaddingValueTemplate( paddingValue );
}

// The padding value and flag stay set, so the replaced elements become ordinary data unless the
// replacement converts to the padding value itself.
template <class T>
void
TemplateArray<T>::ReplacePaddingData( const double value )
{
  if ( !m_PaddingFlag )
    return;

  const T replacement = TypeTraits::Convert( value );
  std::replace( m_Data, m_Data + m_DataSize, m_PaddingValue, replacement );
}

// Fills from fromOffset up to but not including toOffset, and overwrites padding elements as well.
// The offsets are not checked.
template <class T>
void
TemplateArray<T>::BlockSet( const double value, const size_t fromOffset, const size_t toOffset )
{
  std::fill( m_Data + fromOffset, m_Data + toOffset, TypeTraits::Convert( value ) );
}

template <class T>
void
TemplateArray<T>::ApplyFunctionObject( const TypedArrayFunction& f )
{
  // Values go to the function in blocks: one virtual call per block, not per element.
  constexpr size_t blockSize = 1024;
  double block[blockSize];
  for ( size_t start = 0; start < m_DataSize; start += blockSize )
    {
      // The last block may be shorter: 2500 elements go as 1024, 1024 and 452.
      const size_t length = std::min( blockSize, m_DataSize - start );
      for ( size_t k = 0; k < length; ++k )
        block[k] = static_cast<double>( m_Data[start + k] );

      f.ApplyToBlock( block, length );

      for ( size_t k = 0; k < length; ++k )
        {
          // The function has seen the padding values too, but its results for them are dropped.
          // The test works because m_Data still holds the old value at this point.
          if ( !this->IsPaddingAt( start + k ) )
            m_Data[start + k] = TypeTraits::Convert( block[k] );
        }
    }
}

// The old buffer is released before the new one is requested, so the old contents are lost even
// when the allocation fails; the array is then empty.
template <class T>
void
TemplateArray<T>::Alloc( const size_t datasize )
{
  this->FreeData();
  if ( datasize )
    {
      m_Data = Memory::ArrayC::Allocate<T>( datasize );
      if ( m_Data )
        {
          m_DataSize = datasize;
          m_FreeFunction = &Memory::ArrayC::DeleteWrapper;
        }
    }
}

// The clone has its own buffer, even when this array merely uses one that belongs to someone else.
// A size that differs from the source reveals a failed allocation, and the clone is deleted before
// the throw so that it does not leak.
template <class T>
TemplateArray<T>*
TemplateArray<T>::CloneVirtual() const
{
  Self* clone = new Self( m_DataSize );
  if ( clone->m_DataSize != m_DataSize )
    {
      delete clone;
      throw std::bad_alloc();
    }

  if ( m_DataSize )
    memcpy( clone->m_Data, m_Data, m_DataSize * sizeof( T ) );
  clone->m_PaddingValue = m_PaddingValue;
  clone->m_PaddingFlag = m_PaddingFlag;
  clone->m_DataClass = m_DataClass;
  return clone;
}

} // namespace plix

#include "TemplateArrayStatistics.txx"

namespace plix
{

// An explicit instantiation covers just the members defined before it, so the include above has to
// come first. Each supported element type needs its own line.
template class TemplateArray<unsigned char>;
template class TemplateArray<signed char>;
template class TemplateArray<short>;
template class TemplateArray<unsigned short>;
template class TemplateArray<int>;
template class TemplateArray<float>;
template class TemplateArray<double>;

} // namespace plix
