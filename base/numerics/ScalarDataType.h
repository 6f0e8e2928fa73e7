#pragma once

#include <cstddef>

namespace plix
{

/// Element type of a typed array; the codes are stored in files and archives, so they never change.
enum ScalarDataType
{
  TYPE_BYTE = 0,
  TYPE_CHAR = 1,
  TYPE_SHORT = 2,
  TYPE_USHORT = 3,
  TYPE_INT = 4,
  TYPE_UINT = 5,
  TYPE_FLOAT = 6,
  TYPE_DOUBLE = 7,
  TYPE_NONE = -1
};

/// Human-readable names of the eight element types, indexed by code; there is no entry for TYPE_NONE.
extern const char* const DataTypeName[8];

/// Bytes per element; 0 for TYPE_NONE and any unknown code.
size_t TypeItemSize( const ScalarDataType dtype );

/// Integer type of the given size. Four-byte integers are always signed, because no array holds unsigned 32-bit elements.
ScalarDataType SelectDataTypeInteger( const unsigned char itemSize, const bool signBit );

/// Signed counterpart of an unsigned integer type; every other code unchanged.
ScalarDataType GetSignedDataType( const ScalarDataType dtype );

/// Unsigned counterpart of a signed integer type; every other code (floating types included) unchanged.
ScalarDataType GetUnsignedDataType( const ScalarDataType dtype );

} // namespace plix
