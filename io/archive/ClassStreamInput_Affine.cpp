/*
 * Reads an affine transformation from an "affine_xform" section into an AffineXform. ReadAffine
 * seeks the section, collects five triples through ReadAffineTriple, leaves the section and only
 * then touches the caller's object, so an exception while reading leaves that object as it was.
 * Both stream operators and Get end in ReadAffine; they differ in the scope searched and in
 * whether the object is the caller's or newly made.
 */
#include <io/archive/ClassStreamInput.h>

#include <base/numerics/CompatibilityMatrix4x4.h>

#include <system/Exception.h>

#include <algorithm>

namespace plix
{

// The result tells whether the archive held the key, not whether values are usable: an absent key
// fills in the default and returns false. Damaged values leave the section before the throw, so
// ReadAffine needs no cleanup of its own.
bool
ClassStreamInput::ReadAffineTriple( const char* key, double* values, const double defaultValue )
{
  switch ( this->ReadCheckedArray( key, values, 3 ) )
    {
    case ARRAY_READ:
      return true;
    case ARRAY_MISSING:
      std::fill_n( values, 3, defaultValue );
      return false;
    default:
      this->LeaveSection();
      throw Exception( "Damaged 'affine_xform' section in affine xform archive" );
    }
}

void
ClassStreamInput::ReadAffine( AffineXform& affineXform, const SectionScope scope )
{
  const RegistrationImages images
      = this->SeekXformSection( "affine_xform", scope, "Did not find 'registration' section in affine xform archive",
                                "Did not find 'affine_xform' section in affine xform archive" );

  double parameters[15];
  this->ReadAffineTriple( "xlate", parameters, 0 );
  this->ReadAffineTriple( "rotate", parameters + 3, 0 );
  bool logScaleFactors = false;
  // With neither key present the scales stay 1 and the flag stays false, so they count as plain
  // factors of 1.
  if ( !this->ReadAffineTriple( "scale", parameters + 6, 1 ) )
    logScaleFactors = this->ReadAffineTriple( "log_scale", parameters + 6, 1 );
  this->ReadAffineTriple( "shear", parameters + 9, 0 );
  this->ReadAffineTriple( "center", parameters + 12, 0 );
  this->LeaveSection();

  Vector<double> parameterVector( 15 );
  parameterVector.SetFromArray( parameters, 15 );
  if ( this->GetFileVersionMajor() < 2 )
    {
      // Older archives composed the same parameters in another order; express their matrix in today's.
      const CompatibilityMatrix4x4<double> matrix( parameterVector, logScaleFactors );
      matrix.Decompose( parameterVector.GetElements(), parameters + 12, logScaleFactors );
    }

  // The flag decides whether elements 6 to 8 are factors or logarithms, so it must match the key
  // they came from.
  affineXform.SetUseLogScaleFactors( logScaleFactors );
  affineXform.SetParamVector( parameterVector );
  SetReadMetaInfo( affineXform, images );
}

ClassStreamInput&
operator>>( ClassStreamInput& stream, AffineXform& affineXform )
{
  stream.ReadAffine( affineXform, ClassStreamInput::SCOPE_WITH_REGISTRATION );
  return stream;
}

ClassStreamInput&
ClassStreamInput::Get( AffineXform::SmartPtr& affineXform, const SectionScope scope )
{
  affineXform = this->ReadOrNull( new AffineXform, [this, scope]( AffineXform& xform ) { this->ReadAffine( xform, scope ); } );
  return *this;
}

ClassStreamInput&
operator>>( ClassStreamInput& stream, AffineXform::SmartPtr& affineXform )
{
  return stream.Get( affineXform, ClassStreamInput::SCOPE_WITH_REGISTRATION );
}

} // namespace plix
