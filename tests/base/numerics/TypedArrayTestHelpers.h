#pragma once

#include <base/numerics/TypedArray.h>

#include <system/Memory.h>

#include <vector>

namespace plix
{
namespace Testing
{

/// A new array of the type holding the values, each stored through Set.
inline TypedArray::SmartPtr
MakeArray( const ScalarDataType dtype, const std::vector<double>& values )
{
  TypedArray::SmartPtr array = TypedArray::Create( dtype, values.size() );
  for ( size_t i = 0; i < values.size(); ++i )
    array->Set( values[i], i );
  return array;
}

/// Every stored element as double, padding elements with their stored value.
inline std::vector<double>
Values( const TypedArray& array )
{
  double* data = array.GetData();
  std::vector<double> values( data, data + array.GetDataSize() );
  Memory::ArrayC::Delete( data );
  return values;
}

} // namespace Testing
} // namespace plix
