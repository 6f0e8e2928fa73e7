/*
 * Answers questions about element type codes through plain switches: their names, their sizes, and
 * the way between size, sign and type. Codes outside a switch fall to its default, which gives 0,
 * TYPE_NONE or the unchanged input.
 */
#include <base/numerics/ScalarDataType.h>

namespace plix
{

// The order must follow the enum codes, since a code is used directly as the index.
const char* const DataTypeName[8] = { "byte (8bit unsigned)", "char (8bit signed)",    "short (16bit signed)", "ushort (16bit unsigned)",
                                      "int (32bit signed)",   "uint (32bit unsigned)", "float (32bit)",        "double (64bit)" };

size_t
TypeItemSize( const ScalarDataType dtype )
{
  switch ( dtype )
    {
    case TYPE_BYTE:
    case TYPE_CHAR:
      return 1;
    case TYPE_SHORT:
    case TYPE_USHORT:
      return 2;
    case TYPE_INT:
    case TYPE_UINT:
    case TYPE_FLOAT:
      return 4;
    case TYPE_DOUBLE:
      return 8;
    default:
      return 0;
    }
}

// Sizes other than 1, 2 and 4 give TYPE_NONE, so an 8-byte integer has no type here.
ScalarDataType
SelectDataTypeInteger( const unsigned char itemSize, const bool signBit )
{
  switch ( itemSize )
    {
    case 1:
      return signBit ? TYPE_CHAR : TYPE_BYTE;
    case 2:
      return signBit ? TYPE_SHORT : TYPE_USHORT;
    case 4:
      return TYPE_INT;
    default:
      return TYPE_NONE;
    }
}

ScalarDataType
GetSignedDataType( const ScalarDataType dtype )
{
  switch ( dtype )
    {
    case TYPE_BYTE:
      return TYPE_CHAR;
    case TYPE_USHORT:
      return TYPE_SHORT;
    case TYPE_UINT:
      return TYPE_INT;
    default:
      return dtype;
    }
}

// TYPE_INT becomes TYPE_UINT here, although SelectDataTypeInteger( 4, false ) gives TYPE_INT.
ScalarDataType
GetUnsignedDataType( const ScalarDataType dtype )
{
  switch ( dtype )
    {
    case TYPE_CHAR:
      return TYPE_BYTE;
    case TYPE_SHORT:
      return TYPE_USHORT;
    case TYPE_INT:
      return TYPE_UINT;
    default:
      return dtype;
    }
}

} // namespace plix
