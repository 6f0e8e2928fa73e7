#pragma once

#include <base/numerics/DataTypeTraits.h>
#include <base/numerics/TypedArray.h>

#include <system/InternalCheck.h>

#include <type_traits>

namespace plix
{

/// Typed array of elements of type T. The element accessors are inline and the class is final, so code that
/// holds the concrete class (after VisitTemplateArray) reads and writes elements without virtual calls.
template <class T> class TemplateArray final : public TypedArray
{
public:
  typedef TemplateArray<T> Self;
  typedef TypedArray Superclass;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;
  typedef DataTypeTraits<T> TypeTraits;
  typedef T ValueType;

  /// A new array with an uninitialised owned buffer.
  static SmartPtr Create( const size_t size ) { return SmartPtr( new Self( size ) ); }

  explicit TemplateArray( const size_t datasize = 0 );

  /// Wrap a buffer; owned when a free function is given, borrowed otherwise.
  TemplateArray( void* const data, const size_t datasize, const bool paddingFlag, const void* const paddingData,
                 const FreeFunctionPointer freeFunction );

  ~TemplateArray() override { this->FreeData(); }

  T* GetDataPtrConcrete() { return m_Data; }
  const T* GetDataPtrConcrete() const { return m_Data; }

  /// Store a padding value and set the flag.
  void SetPaddingValueTemplate( const T paddingValue )
  {
    m_PaddingValue = paddingValue;
    m_PaddingFlag = true;
  }

  T GetPaddingValueTemplate() const { return m_PaddingValue; }

  bool Get( double& value, const size_t index ) const override
  {
    if ( this->IsPaddingAt( index ) )
      {
        value = 0;
        return false;
      }
    value = static_cast<double>( m_Data[index] );
    return true;
  }

  double ValueAt( const size_t index, const double substitute = 0 ) const override
  {
    return this->IsPaddingAt( index ) ? substitute : static_cast<double>( m_Data[index] );
  }

  void GetSequence( double* const values, const size_t index, const size_t length ) const override
  {
    this->GetSubArray( values, index, length, 0 );
  }

  void Set( const double value, const size_t index ) override { m_Data[index] = this->ConvertItem( value ); }

  ScalarDataType GetType() const override { return TypeTraits::DataTypeID; }
  size_t GetItemSize() const override { return sizeof( T ); }
  const void* GetPaddingPtr() const override { return &m_PaddingValue; }
  double GetPaddingValue() const override { return static_cast<double>( m_PaddingValue ); }
  bool PaddingDataAt( const size_t index ) const override { return this->IsPaddingAt( index ); }

  double* GetData() const override;
  void SetData( const double* const data ) override;

  Superclass::SmartPtr Convert( const ScalarDataType dtype ) const override;
  void* ConvertSubArray( const ScalarDataType dtype, const size_t fromIdx, const size_t len ) const override;
  void ConvertSubArray( void* const destination, const ScalarDataType dtype, const size_t fromIdx, const size_t len ) const override;

  void ClearArray( const bool usePadding = false ) override;
  void ChangeEndianness() override;
  void Rescale( const double scale, const double offset = 0 ) override;
  void RescaleAndShift( const double scale, const double offset, const size_t shiftBits ) override;
  void GammaCorrection( const double gamma ) override;
  void ApplyFunctionFloat( float ( *f )( const float ) ) override;
  void ApplyFunctionDouble( double ( *f )( const double ) ) override;
  void MakeAbsolute() override;
  void Rescale( const double scale, const double offset, const double truncLo, const double truncHi ) override;
  void Threshold( const Types::Range<double>& range ) override;
  void ThresholdToPadding( const Types::Range<double>& range ) override;
  void Binarize( const double threshold = 0 ) override;

  void FreeData() override;

  void* GetDataPtr( const size_t offset = 0 ) override { return m_Data + offset; }
  const void* GetDataPtr( const size_t offset = 0 ) const override { return m_Data + offset; }

  double* GetSubArray( double* const toPtr, const size_t fromIdx, const size_t len, const double substitute = 0 ) const override;
  double* GetSubArray( const size_t fromIdx, const size_t len, const double substitute = 0 ) const override;

  void SetPaddingAt( const size_t index = 0 ) override;
  void SetPaddingValue( const double paddingValue ) override;
  void SetPaddingPtr( const void* const paddingData ) override;
  void ReplacePaddingData( const double value = 0 ) override;

  bool IsPaddingAt( const size_t index ) const override { return m_PaddingFlag && ( m_Data[index] == m_PaddingValue ); }
  bool IsPaddingOrZeroAt( const size_t index ) const override { return this->IsPaddingAt( index ) || ( m_Data[index] == 0 ); }

  Types::Range<double> GetRange() const override { return Types::Range<double>( this->GetRangeTemplate() ); }

  double GetEntropy( const bool fractional = false, const int numberOfBins = 128 ) const override;
  double GetEntropy( Histogram<unsigned int>& histogram ) const override;
  double GetEntropy( Histogram<double>& histogram, const bool fractional = false ) const override;
  double GetEntropy( Histogram<double>& histogram, const double* const kernel, const size_t kernelRadius ) const override;

  size_t GetStatistics( double& mean, double& variance ) const override;

  Histogram<unsigned int>::SmartPtr GetHistogram( const unsigned int numberOfBins, const bool centeredBins = false ) const override;

  void BlockSet( const double value, const size_t fromOffset, const size_t toOffset ) override;

  void ApplyFunctionObject( const TypedArrayFunction& f ) override;

  void Alloc( const size_t datasize ) override;

  Self* CloneVirtual() const override;

  T* GetDataPtrTemplate( const size_t offset = 0 ) { return m_Data + offset; }
  const T* GetDataPtrTemplate( const size_t offset = 0 ) const { return m_Data + offset; }

  /// Conversion with this array's padding: a non-finite value stored into an integer array becomes its padding value.
  T ConvertItem( const double value ) const { return TypeTraits::Convert( value, m_PaddingFlag, m_PaddingValue ); }

  /// Smallest and largest finite non-padding value in T; 0 to 0 when there is none.
  Types::Range<T> GetRangeTemplate() const;

private:
  /// v = op(v) for every non-padding element; the loop the value operations share.
  template <class TOperation> void TransformNonPadding( TOperation op );

  /// visit(v) for every non-padding element; the loop the summaries share.
  template <class TVisitor> void ForEachNonPadding( TVisitor visit ) const;

  T* m_Data = nullptr;
  T m_PaddingValue = 0;
};

extern template class TemplateArray<unsigned char>;
extern template class TemplateArray<signed char>;
extern template class TemplateArray<short>;
extern template class TemplateArray<unsigned short>;
extern template class TemplateArray<int>;
extern template class TemplateArray<float>;
extern template class TemplateArray<double>;

typedef TemplateArray<unsigned char> ByteArray;
typedef TemplateArray<signed char> CharArray;
typedef TemplateArray<short> ShortArray;
typedef TemplateArray<unsigned short> UShortArray;
typedef TemplateArray<int> IntArray;
typedef TemplateArray<float> FloatArray;
typedef TemplateArray<double> DoubleArray;

/// Call f with the array as its element class: the one place where a run-time type code becomes a template
/// argument, so that element loops in f run without virtual calls. Works for const and mutable arrays.
template <class TArray, class F>
requires std::is_same_v<std::remove_const_t<TArray>, TypedArray> decltype( auto ) VisitTemplateArray( TArray& array, F&& f )
{
  auto as = [&array]<class T>() -> auto&
  {
    if constexpr ( std::is_const_v<TArray> )
      return static_cast<const TemplateArray<T>&>( array );
    else
      return static_cast<TemplateArray<T>&>( array );
  };

  switch ( array.GetType() )
    {
    case TYPE_BYTE:
      return f( as.template operator()<unsigned char>() );
    case TYPE_CHAR:
      return f( as.template operator()<signed char>() );
    case TYPE_SHORT:
      return f( as.template operator()<short>() );
    case TYPE_USHORT:
      return f( as.template operator()<unsigned short>() );
    case TYPE_INT:
      return f( as.template operator()<int>() );
    case TYPE_FLOAT:
      return f( as.template operator()<float>() );
    case TYPE_DOUBLE:
      return f( as.template operator()<double>() );
    default:
      // Every array is a TemplateArray of one of the seven element types.
      PLIX_INTERNAL_CHECK( false );
    }
}

} // namespace plix
