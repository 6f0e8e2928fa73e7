/*
 * Writes a polynomial transformation as one section, with the coefficients fetched as a flat
 * vector.
 */
#include <io/archive/ClassStreamOutput.h>

#include <base/xform/PolynomialXform.h>

namespace plix
{

ClassStreamOutput&
operator<<( ClassStreamOutput& stream, const PolynomialXform& polynomialXform )
{
  stream.Begin( "polynomial_xform" );
  // The reader derives the number of coefficients from this degree and refuses any other count.
  stream.WriteInt( "degree", polynomialXform.Degree() );
  stream.WriteCoordinateArray( "center", polynomialXform.Center().begin(), 3, 10 );

  Xform::ParameterVectorType coefficients;
  polynomialXform.GetParamVector( coefficients );
  stream.WriteCoordinateArray( "coefficients", coefficients.GetElements(), static_cast<int>( polynomialXform.ParamVectorDim() ), 10 );
  stream.End();
  return stream;
}

} // namespace plix
