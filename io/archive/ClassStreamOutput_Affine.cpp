/*
 * Writes an affine transformation as five triples in one section, under the keys that ReadAffine
 * looks up.
 */
#include <io/archive/ClassStreamOutput.h>

#include <base/xform/AffineXform.h>

namespace plix
{

ClassStreamOutput&
operator<<( ClassStreamOutput& stream, const AffineXform& affineXform )
{
  stream.Begin( "affine_xform" );
  stream.WriteCoordinateArray( "xlate", affineXform.RetXlate(), 3, 10 );
  stream.WriteCoordinateArray( "rotate", affineXform.RetAngles(), 3, 10 );
  // The key alone records how the scales are kept; the reader sets its flag from it.
  stream.WriteCoordinateArray( affineXform.GetUseLogScaleFactors() ? "log_scale" : "scale", affineXform.RetScales(), 3, 10 );
  stream.WriteCoordinateArray( "shear", affineXform.RetShears(), 3, 10 );
  stream.WriteCoordinateArray( "center", affineXform.RetCenter(), 3, 10 );
  stream.End();
  return stream;
}

} // namespace plix
