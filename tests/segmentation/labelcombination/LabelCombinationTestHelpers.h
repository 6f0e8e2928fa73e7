#pragma once

#include <base/image/UniformVolume.h>
#include <base/numerics/TypedArray.h>

#include <system/DebugOutput.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/StreamCapture.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace plix
{
namespace Testing
{

/// An array of the given type holding the values; NaN stands for padding (the array then carries a padding value,
/// -1 unless given).
inline TypedArray::SmartPtr
MakeLabelArray( const std::vector<double>& values, const ScalarDataType type = TYPE_FLOAT, const double paddingValue = -1 )
{
  TypedArray::SmartPtr array = TypedArray::Create( type, values.size() );
  for ( size_t n = 0; n < values.size(); ++n )
    if ( std::isnan( values[n] ) )
      {
        array->SetPaddingValue( paddingValue );
        array->SetPaddingAt( n );
      }
    else
      {
        array->Set( values[n], n );
      }
  return array;
}

/// The elements of an array as doubles, NaN (or another stand-in, so that vectors compare equal) for padding.
inline std::vector<double>
ArrayValues( const TypedArray& array, const double padding = std::nan( "" ) )
{
  std::vector<double> values( array.GetDataSize() );
  for ( size_t n = 0; n < values.size(); ++n )
    {
      double value;
      values[n] = array.Get( value, n ) ? value : padding;
    }
  return values;
}

/// A label volume of unit spacing at the origin with value f(x, y, z).
inline UniformVolume::SmartPtr
MakeLabelVolume( const DataGrid::IndexType& dims, const std::function<double( long long, long long, long long )>& f,
                 const ScalarDataType type = TYPE_SHORT )
{
  UniformVolume::SmartPtr volume = MakeFilledVolume( dims, V( 1, 1, 1 ), V( 0, 0, 0 ), type, f );
  volume->GetData()->SetDataClass( DATACLASS_LABEL );
  return volume;
}

/// What a computation writes to standard output at a verbosity level; the level is restored afterwards.
inline std::string
LabelCombinationOutputAtLevel( const int level, const std::function<void()>& run )
{
  const int saved = DebugOutput::GetGlobalLevel();
  DebugOutput::SetGlobalLevel( level );
  std::string text;
  try
    {
      StreamCapture capture( std::cout );
      run();
      text = capture.GetText();
    }
  catch ( ... )
    {
      DebugOutput::SetGlobalLevel( saved );
      throw;
    }
  DebugOutput::SetGlobalLevel( saved );
  return text;
}

/// The mean Dice coefficient over the labels (other than 0) that occur in the truth, of a result against it.
inline double
MeanDiceOverLabels( const TypedArray& result, const TypedArray& truth )
{
  std::vector<double> both, inResult, inTruth;
  for ( size_t n = 0; n < truth.GetDataSize(); ++n )
    {
      double r, t;
      const long long labelR = result.Get( r, n ) ? static_cast<long long>( r ) : -1;
      const long long labelT = truth.Get( t, n ) ? static_cast<long long>( t ) : -1;
      const long long largest = std::max( labelR, labelT );
      if ( largest >= static_cast<long long>( inTruth.size() ) )
        {
          both.resize( largest + 1, 0 );
          inResult.resize( largest + 1, 0 );
          inTruth.resize( largest + 1, 0 );
        }
      if ( labelR >= 0 )
        inResult[labelR] += 1;
      if ( labelT >= 0 )
        inTruth[labelT] += 1;
      if ( labelR >= 0 && labelR == labelT )
        both[labelR] += 1;
    }
  double sum = 0;
  size_t count = 0;
  for ( size_t label = 1; label < inTruth.size(); ++label )
    if ( inTruth[label] > 0 )
      {
        sum += 2 * both[label] / ( inResult[label] + inTruth[label] );
        ++count;
      }
  return count ? sum / count : 0.0;
}

} // namespace Testing
} // namespace plix
