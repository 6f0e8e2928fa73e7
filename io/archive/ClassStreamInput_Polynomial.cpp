/*
 * Reads a "polynomial_xform" section into a PolynomialXform, checking each value before the next
 * step depends on it. The degree sizes the transformation, whose parameter count then fixes how
 * many coefficients the archive must hold, neither fewer nor more. Failures leave the section and
 * throw, while the caller's object is assigned only after everything has been read.
 */
#include <io/archive/ClassStreamInput.h>

#include <base/xform/PolynomialHelper.h>

#include <system/Console.h>
#include <system/Exception.h>

#include <string>
#include <vector>

namespace plix
{

// Reports the problem with the archive's path, leaves the section and throws; it never returns.
// The exception's type is a template parameter so that the throw keeps it: through a base
// reference, a derived exception would be sliced to its base.
template <class TException>
void
ClassStreamInput::RefusePolynomialSection( const std::string& problem, const TException& exception )
{
  this->Refuse( "polynomial xform archive \"" + this->GetPath() + "\" " + problem );
  this->LeaveSection();
  throw exception;
}

// A missing array is reported here with the caller's wording, but a damaged one only leaves the
// section and throws. Returning normally means that all count values were read.
template <class TValue>
void
ClassStreamInput::ReadPolynomialArray( const char* key, TValue* values, const int count, const std::string& missing,
                                       const Exception& exception )
{
  const ArrayRead read = this->ReadCheckedArray( key, values, count );
  if ( read == ARRAY_MISSING )
    this->RefusePolynomialSection( missing, exception );
  if ( read == ARRAY_DAMAGED )
    {
      this->LeaveSection();
      throw exception;
    }
}

// Asks for one value more than expected, for instance 13 where 12 are due; success means that the
// array is too long. For a correct array this read fails, so the status from before the probe is
// put back.
bool
ClassStreamInput::HoldsMoreValues( const std::string& key, const int count )
{
  const StatusCode status = m_Status;
  std::vector<double> probe( count + 1 );
  const bool more = this->ReadDoubleArray( key, probe.data(), count + 1 );
  m_Status = status;
  return more;
}

void
ClassStreamInput::ReadPolynomial( PolynomialXform& polynomialXform )
{
  const RegistrationImages images
      = this->SeekXformSection( "polynomial_xform", SCOPE_WITH_REGISTRATION, "Did not find 'registration' section in archive",
                                "Did not find 'polynomial_xform' section in archive" );

  // The degree decides how many coefficients are allocated and read, so it is checked as the archive gives it,
  // before it is narrowed to the transformation's degree type, where 260 would pass as 4.
  int degree = -1;
  this->ReadPolynomialArray( "degree", &degree, 1, "has no 'degree'",
                             Exception( "Did not find 'degree' value in polynomial xform archive" ) );
  // This check must precede the construction below, which allocates by degree.
  if ( degree < 0 || degree > PolynomialHelper::MaxDegree )
    {
      this->RefusePolynomialSection( "has degree " + std::to_string( degree ) + "; expected 0 to "
                                         + std::to_string( PolynomialHelper::MaxDegree ),
                                     PolynomialHelper::DegreeUnsupported() );
    }
  // A local object takes the values, so that a throw further down leaves the caller's
  // transformation unchanged.
  PolynomialXform result( degree );

  double center[3];
  this->ReadPolynomialArray( "center", center, 3, "has no 'center' of 3 values",
                             Exception( "Could not read 'center' array from polynomial xform archive" ) );
  result.SetCenter( Xform::SpaceVectorType::FromPointer( center ) );

  const int numberOfCoefficients = static_cast<int>( result.ParamVectorDim() );
  const std::string expected
      = " than the " + std::to_string( numberOfCoefficients ) + " 'coefficients' of degree " + std::to_string( degree );
  // Too few values, too many and a trailing token that is not a number all end in this one
  // exception; the recorded refusal tells them apart.
  const Exception coefficientsMissing( "Could not read 'coeffients' array from polynomial xform archive" );
  Xform::ParameterVectorType coefficients( numberOfCoefficients );
  this->ReadPolynomialArray( "coefficients", coefficients.GetElements(), numberOfCoefficients, "has fewer" + expected,
                             coefficientsMissing );
  if ( this->HoldsMoreValues( "coefficients", numberOfCoefficients ) )
    this->RefusePolynomialSection( "has more" + expected, coefficientsMissing );
  // A token after the last coefficient that is not a number has been refused as such.
  if ( this->HasRefusal() )
    {
      this->LeaveSection();
      throw coefficientsMissing;
    }
  result.SetParamVector( coefficients );
  this->LeaveSection();

  // The metadata is set after the assignment, on the object that the caller keeps.
  polynomialXform = result;
  SetReadMetaInfo( polynomialXform, images );
}

ClassStreamInput&
operator>>( ClassStreamInput& stream, PolynomialXform& polynomialXform )
{
  stream.ReadPolynomial( polynomialXform );
  return stream;
}

ClassStreamInput&
operator>>( ClassStreamInput& stream, PolynomialXform::SmartPtr& polynomialXform )
{
  // Degree 0 is only a placeholder, since ReadPolynomial assigns a whole transformation of the
  // archive's degree over it.
  polynomialXform = stream.ReadOrNull( new PolynomialXform( 0 ) );
  return stream;
}

} // namespace plix
