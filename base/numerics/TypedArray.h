#pragma once

#include <base/numerics/DataClass.h>
#include <base/numerics/Histogram.h>
#include <base/numerics/ScalarDataType.h>
#include <base/numerics/Types.h>

#include <system/Exception.h>
#include <system/SmartPointer.h>

#include <cstddef>
#include <vector>

namespace plix
{

class TypedArrayFunction;

template <class T> class TemplateArray;

/// Array of values of one scalar data type, with a data class and an optional padding value that marks missing
/// data. Callers that do not know the element type use the double-valued virtual interface; element loops run
/// in TemplateArray over the typed buffer. Padding elements read as absent, are left alone by value operations
/// and are left out of every summary.
class TypedArray
{
public:
  typedef TypedArray Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;

  /// Releases a buffer that an array owns.
  typedef void ( *FreeFunctionPointer )( void* );

  /// Thrown by Copy for arrays of different length.
  class SizeMismatchException : public Exception
  {
  public:
    SizeMismatchException() : Exception( "", nullptr ) {}
  };

  /// Wrap a buffer without copying it. With a free function the array owns the buffer and releases it through
  /// that function; without one it only borrows it. The padding value is read as one element (0 for null).
  /// TYPE_UINT gives an int array; an unknown type prints a message and gives null.
  static SmartPtr Create( const ScalarDataType dtype, void* const data, const size_t size, const bool paddingFlag = false,
                          const void* const paddingData = nullptr, const FreeFunctionPointer freeFunction = nullptr );

  /// A new array owning an uninitialised buffer.
  static SmartPtr Create( const ScalarDataType dtype, const size_t size );

  /// A new array owning an uninitialised buffer of the given size, with the element type, padding flag and value
  /// and data class of another: an array derived from a label map stays a label map, and values equal to the
  /// other's padding value keep reading as padding.
  static SmartPtr CreateLike( const TypedArray& other, const size_t size );

  virtual ~TypedArray() = default;

  TypedArray( const TypedArray& ) = delete;
  TypedArray& operator=( const TypedArray& ) = delete;

  size_t GetDataSize() const { return m_DataSize; }
  size_t GetDataSizeBytes() const { return m_DataSize * this->GetItemSize(); }

  DataClass GetDataClass() const { return m_DataClass; }
  void SetDataClass( const DataClass dataClass ) { m_DataClass = dataClass; }

  bool GetPaddingFlag() const { return m_PaddingFlag; }

  /// Elements equal to the padding value stop counting as padding; the value is kept.
  void ClearPaddingFlag() { m_PaddingFlag = false; }

  SmartPtr Clone() const { return SmartPtr( this->CloneVirtual() ); }

  /// Padding element: stores 0 and returns false.
  virtual bool Get( double& value, const size_t index ) const = 0;

  /// The substitute for a padding element, else the value.
  virtual double ValueAt( const size_t index, const double substitute = 0 ) const = 0;

  /// length elements from index on, 0 for padding.
  virtual void GetSequence( double* const values, const size_t index, const size_t length ) const = 0;

  /// Store a value through the array's own conversion (non-finite values become its padding value).
  virtual void Set( const double value, const size_t index ) = 0;

  virtual ScalarDataType GetType() const = 0;
  virtual size_t GetItemSize() const = 0;
  virtual const void* GetPaddingPtr() const = 0;

  /// The padding value, whether or not the flag is set.
  virtual double GetPaddingValue() const = 0;

  virtual bool PaddingDataAt( const size_t index ) const = 0;

  /// All elements as doubles in a new C-heap buffer (released with Memory::ArrayC::Delete); null on failure.
  virtual double* GetData() const = 0;

  /// Store every element from a buffer of doubles, through the array's own conversion.
  virtual void SetData( const double* const data ) = 0;

  /// New grey array of another type; a padding value is converted like any value. Null for an unknown type.
  virtual SmartPtr Convert( const ScalarDataType dtype ) const = 0;

  /// Elements converted into a new C-heap buffer; padding is converted like any value. Null on failure.
  virtual void* ConvertSubArray( const ScalarDataType dtype, const size_t fromIdx, const size_t len ) const = 0;

  /// Elements converted into a given buffer; TYPE_UINT gives unsigned 32-bit values; an unknown type writes nothing.
  virtual void ConvertSubArray( void* const destination, const ScalarDataType dtype, const size_t fromIdx, const size_t len ) const = 0;

  virtual void* ConvertArray( const ScalarDataType dtype ) const { return this->ConvertSubArray( dtype, 0, m_DataSize ); }

  /// With usePadding and a padding value: every element becomes padding; otherwise every byte becomes 0.
  virtual void ClearArray( const bool usePadding = false ) = 0;

  /// Reverse the byte order within every element.
  virtual void ChangeEndianness() = 0;

  /// Non-padding v become scale * v + offset.
  virtual void Rescale( const double scale, const double offset = 0 ) = 0;

  /// Non-padding v become (scale * v + offset) * 2^shift (shift below 31).
  virtual void RescaleAndShift( const double scale, const double offset, const size_t shiftBits ) = 0;

  /// Map the array's value range linearly onto the given range. A constant array maps to the lower end.
  virtual void RescaleToRange( const Types::Range<double>& toRange );

  /// Non-padding values above the minimum L become L + W * ((v - L) / W)^(1 / gamma), W the range width;
  /// nothing changes for gamma not greater than 0.
  virtual void GammaCorrection( const double gamma ) = 0;

  virtual void ApplyFunction( float ( *f )( const float ) ) { this->ApplyFunctionFloat( f ); }
  virtual void ApplyFunction( double ( *f )( const double ) ) { this->ApplyFunctionDouble( f ); }
  virtual void ApplyFunctionFloat( float ( *f )( const float ) ) = 0;
  virtual void ApplyFunctionDouble( double ( *f )( const double ) ) = 0;

  /// Absolute values, saturated at the largest value of the type.
  virtual void MakeAbsolute() = 0;

  /// As Rescale, then clamped to [truncLo, truncHi].
  virtual void Rescale( const double scale, const double offset, const double truncLo, const double truncHi ) = 0;

  /// Clamp non-padding values to the range (ends converted to the element type first).
  virtual void Threshold( const Types::Range<double>& range ) = 0;

  /// Non-padding values outside the range become the padding value; the padding flag is not changed.
  virtual void ThresholdToPadding( const Types::Range<double>& range ) = 0;

  /// Clamp rare extreme values so that no more than about one target bin's worth of elements lies beyond each end.
  virtual void PruneHistogram( const bool pruneHi, const bool pruneLo, const size_t numberOfBinsTarget,
                               const size_t numberOfBinsInternal = 1024 );

  /// Non-padding values above the threshold (converted to the element type) become 1, the others 0.
  virtual void Binarize( const double threshold = 0 ) = 0;

  /// Release an owned buffer; a borrowed one is only forgotten. The array is empty afterwards.
  virtual void FreeData() = 0;

  virtual void* GetDataPtr( const size_t offset = 0 ) = 0;
  virtual const void* GetDataPtr( const size_t offset = 0 ) const = 0;

  /// len elements from fromIdx on, the substitute for padding.
  virtual double* GetSubArray( double* const toPtr, const size_t fromIdx, const size_t len, const double substitute = 0 ) const = 0;

  /// As above into a new C-heap buffer; null on failure.
  virtual double* GetSubArray( const size_t fromIdx, const size_t len, const double substitute = 0 ) const = 0;

  /// Make an element padding, choosing the type's default padding value when the array has none.
  virtual void SetPaddingAt( const size_t index = 0 ) = 0;

  virtual void SetPaddingValue( const double paddingValue ) = 0;
  virtual void SetPaddingPtr( const void* const paddingData ) = 0;

  /// Elements equal to the padding value become the given value (only when the padding flag is set).
  virtual void ReplacePaddingData( const double value = 0 ) = 0;

  virtual bool IsPaddingAt( const size_t index ) const = 0;
  virtual bool IsPaddingOrZeroAt( const size_t index ) const = 0;

  /// Smallest and largest finite non-padding value; 0 to 0 when there is none.
  virtual Types::Range<double> GetRange() const = 0;

  /// Entropy (natural logarithm) of the values in a histogram over the array's range; NaN for no values.
  virtual double GetEntropy( const bool fractional = false, const int numberOfBins = 128 ) const = 0;

  /// Entropy of the values counted into the given histogram (reset first; range and bins kept).
  virtual double GetEntropy( Histogram<unsigned int>& histogram ) const = 0;
  virtual double GetEntropy( Histogram<double>& histogram, const bool fractional = false ) const = 0;

  /// As above, each value spread over neighbouring bins with a symmetric kernel.
  virtual double GetEntropy( Histogram<double>& histogram, const double* const kernel, const size_t kernelRadius ) const = 0;

  /// Mean and population variance of the non-padding values; returns their number.
  virtual size_t GetStatistics( double& mean, double& variance ) const = 0;

  /// Percentile as a fraction (0.5 is the median), from a histogram of the given number of bins.
  virtual double GetPercentile( const double percentile, const size_t nBins = 256 ) const;
  virtual std::vector<double> GetPercentileList( const std::vector<double>& percentileList, const size_t nBins = 256 ) const;

  /// Histogram of the non-padding values over the array's range.
  virtual Histogram<unsigned int>::SmartPtr GetHistogram( const unsigned int numberOfBins, const bool centeredBins = false ) const = 0;

  /// Elements from fromOffset up to, not including, toOffset become the value.
  virtual void BlockSet( const double value, const size_t fromOffset, const size_t toOffset ) = 0;

  virtual void Fill( const double value ) { this->BlockSet( value, 0, m_DataSize ); }

  /// Convert blockLength elements from fromOffset on into the target's buffer at toOffset, in the target's type.
  virtual void BlockCopy( TypedArray& target, const size_t toOffset, const size_t fromOffset, const size_t blockLength ) const;

  /// Convert all elements of an array of equal length into this one; SizeMismatchException otherwise.
  virtual void Copy( const TypedArray& source );

  /// Exchange two blocks that do not overlap.
  virtual void BlockSwap( const size_t fromOffset, const size_t toOffset, const size_t blockLength );

  virtual void BlockReverse( const size_t fromOffset, const size_t blockLength );

  /// Non-padding v become f(v).
  virtual void ApplyFunctionObject( const TypedArrayFunction& f ) = 0;

  /// Replace the buffer by a new uninitialised one of the given length (released through the old free function).
  virtual void Alloc( const size_t datasize ) = 0;

  /// Independent copy with the same padding and data class.
  virtual Self* CloneVirtual() const = 0;

protected:
  DataClass m_DataClass = DATACLASS_GREY;
  ScalarDataType m_DataType = TYPE_NONE;
  FreeFunctionPointer m_FreeFunction = nullptr;
  size_t m_DataSize = 0;
  bool m_PaddingFlag = false;

private:
  // Only the element classes implement the interface; code that turns a type code into an element class
  // relies on that.
  TypedArray() = default;

  template <class T> friend class TemplateArray;
};

} // namespace plix
