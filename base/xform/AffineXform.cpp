/*
 * Keeps an affine transformation in two forms, fifteen parameters and a matrix with its inverse,
 * and brings them back into step after a change. Parameter setters write their values and go
 * through ComposeMatrix, which rebuilds the matrix and the inverse; SetMatrix goes the other way
 * by decomposition. The scale parameters are factors or their logarithms, depending on a flag that
 * must agree with the stored values whenever they are read. The number of degrees of freedom also
 * matters, since 7 ties the three scales together.
 */
#include <base/xform/AffineXform.h>

#include <system/Console.h>
#include <system/ExitException.h>

#include <algorithm>
#include <cmath>

namespace plix
{

AffineXform::AffineXform() : m_NumberDOFs( DefaultNumberOfDOFs() ), m_LogScaleFactors( false )
{
  this->AllocateOwnParameters();
  this->MakeIdentityXform();
}

AffineXform::AffineXform( const double ( &matrix )[4][4], const double* center ) : AffineXform( MatrixType( matrix ), center ) {}

AffineXform::AffineXform( const MatrixType& matrix, const double* center )
    : m_Matrix( matrix ), m_NumberDOFs( DefaultNumberOfDOFs() ), m_LogScaleFactors( false )
{
  this->AllocateOwnParameters();
  // The centre has to be stored before the decomposition, which takes it as an input.
  if ( center )
    std::copy( center, center + 3, this->RetCenter() );
  this->DecomposeMatrix();
}

AffineXform::AffineXform( const AffineXform& other )
    : Superclass( other ), m_NumberDOFs( other.m_NumberDOFs ), m_LogScaleFactors( other.m_LogScaleFactors )
{
  // The base shares the other's vector; an affine transformation owns its parameters.
  m_ParameterVector = other.m_ParameterVector->Clone();
  // The parameter pointer must refer to the clone before ComposeMatrix runs, which may write the
  // tied scales through it.
  this->RefreshParameterPointer();
  this->ComposeMatrix();
}

AffineXform&
AffineXform::operator=( const AffineXform& other )
{
  if ( this != &other )
    {
      // Values are copied into the existing storage, so this object keeps its own vector. The
      // degrees of freedom and the scale flag must follow before ComposeMatrix, which depends on
      // both.
      std::copy( other.m_Parameters, other.m_Parameters + 15, m_Parameters );
      m_NumberDOFs = other.m_NumberDOFs;
      m_LogScaleFactors = other.m_LogScaleFactors;
      this->ComposeMatrix();
    }
  return *this;
}

const std::set<short>&
AffineXform::GetSupportedDOFs()
{
  // Of the four-digit codes, GetParamStep gives no rotation steps for 3003 and 3033, and no scale
  // steps for 3003 and 3303.
  static const std::set<short> supported = { 0, 3, 6, 7, 9, 12, 3003, 3033, 3303 };
  return supported;
}

void
AffineXform::MakeIdentityXform()
{
  // This also moves the centre to the origin. Zero is already the neutral scale in logarithmic
  // form; only plain factors need the 1.
  std::fill( m_Parameters, m_Parameters + 15, 0.0 );
  if ( !m_LogScaleFactors )
    std::fill( this->RetScales(), this->RetScales() + 3, 1.0 );
  this->ComposeMatrix();
}

void
AffineXform::ComposeMatrix()
{
  // With 7 degrees of freedom the first scale rules: (2,3,4) becomes (2,2,2). This has to precede
  // the composition, or matrix and parameters would disagree.
  if ( m_NumberDOFs == 7 )
    m_Parameters[7] = m_Parameters[8] = m_Parameters[6];

  m_Matrix.Compose( m_Parameters, m_LogScaleFactors );
  try
    {
      // The inverse is renewed together with the matrix. A singular result, for instance from a
      // plain scale factor of 0, leaves as ExitException, so callers of the setters do not see
      // SingularMatrixException.
      this->UpdateInverse();
    }
  catch ( const MatrixType::SingularMatrixException& )
    {
      StdErr << "ERROR: AffineXform::ComposeMatrix created singular matrix\n";
      throw ExitException( 1 );
    }
}

bool
AffineXform::DecomposeMatrix()
{
  // Only parameters are written; SetMatrix and DecomposeOrExit refresh the inverse themselves.
  return m_Matrix.Decompose( m_Parameters, this->RetCenter(), m_LogScaleFactors );
}

void
AffineXform::DecomposeOrExit( const char* message )
{
  try
    {
      this->DecomposeMatrix();
      this->UpdateInverse();
    }
  catch ( const MatrixType::SingularMatrixException& )
    {
      StdErr << message;
      throw ExitException( 1 );
    }
}

// Unlike ComposeMatrix, this lets a SingularMatrixException pass to the caller, who can still
// react to it.
void
AffineXform::SetMatrix( const MatrixType& matrix )
{
  m_Matrix = matrix;
  this->DecomposeMatrix();
  this->UpdateInverse();
}

void
AffineXform::CheckParameterCount( const ParameterVectorType& v )
{
  // Fifteen values are copied in and out as a block, centre included, so a vector of just the
  // variable parameters is too short.
  PLIX_INTERNAL_CHECK( v.Dim() >= 15 );
}

void
AffineXform::SetParamVector( ParameterVectorType& v )
{
  CheckParameterCount( v );
  Superclass::SetParamVector( v );
  this->CanonicalRotationRange();
  this->ComposeMatrix();
  // The caller's vector receives the normalised values: an angle of 190 comes back as -170, and
  // tied scales come back equal. The const overload leaves out this step.
  std::copy( m_Parameters, m_Parameters + 15, v.GetElements() );
}

void
AffineXform::SetParamVector( const ParameterVectorType& v )
{
  CheckParameterCount( v );
  Superclass::SetParamVector( v );
  this->CanonicalRotationRange();
  this->ComposeMatrix();
}

void
AffineXform::SetParameter( const size_t idx, const double value )
{
  // The index is not checked. With 7 degrees of freedom a value set at index 7 or 8 is replaced by
  // the one at 6 during composition.
  m_Parameters[idx] = value;
  this->CanonicalRotationRange();
  this->ComposeMatrix();
}

void
AffineXform::CanonicalRotationRange()
{
  // The remainder by whole turns is exact; stepping by 360 until in range would never end for an infinite or
  // huge angle from a diverging optimiser. Non-finite angles are left as they are.
  for ( double* angle = this->RetAngles(); angle != this->RetAngles() + 3; ++angle )
    {
      if ( ( *angle > 180 || *angle < -180 ) && std::isfinite( *angle ) )
        {
          *angle = std::fmod( *angle, 360.0 );
          // The remainder keeps the sign of the angle and lies within one turn, so a single
          // correction is enough: 550 leaves 190 and becomes -170, while 540 leaves 180 and stays,
          // as both ends of the range are allowed.
          if ( *angle > 180 )
            *angle -= 360;
          else if ( *angle < -180 )
            *angle += 360;
        }
    }
}

void
AffineXform::SetNumberDOFs( const int numberDOFs )
{
  m_NumberDOFs = numberDOFs;
  // Tying the scales can change the matrix, so it is composed anew; other values leave the
  // parameters alone.
  if ( m_NumberDOFs == 7 )
    {
      m_Parameters[7] = m_Parameters[8] = m_Parameters[6];
      this->ComposeMatrix();
    }
  else
    {
      this->UpdateInverse();
    }
}

void
AffineXform::SetUseLogScaleFactors( const bool logScaleFactors )
{
  // Without this return a repeated call would take the logarithm of a logarithm.
  if ( logScaleFactors == m_LogScaleFactors )
    return;

  // The values are converted, not reinterpreted, so the matrix stays valid and needs no
  // composition: a factor of 2 becomes about 0.693 and back. Going to logarithms requires positive
  // factors.
  for ( double* scale = this->RetScales(); scale != this->RetScales() + 3; ++scale )
    *scale = logScaleFactors ? std::log( *scale ) : std::exp( *scale );
  m_LogScaleFactors = logScaleFactors;
  this->UpdateInverse();
}

AffineXform::SpaceVectorType
AffineXform::GetScales() const
{
  SpaceVectorType scales = SpaceVectorType::FromPointer( this->RetScales() );
  if ( m_LogScaleFactors )
    {
      for ( double& scale : scales )
        scale = std::exp( scale );
    }
  return scales;
}

double
AffineXform::GetGlobalScaling() const
{
  const double* scales = this->RetScales();
  // This is the product over the three axes, not a mean: factors (2,2,2) give 8, and so does exp
  // of three times 0.693.
  return m_LogScaleFactors ? std::exp( scales[0] + scales[1] + scales[2] ) : scales[0] * scales[1] * scales[2];
}

void
AffineXform::SetXlate( const double dx, const double dy, const double dz )
{
  m_Parameters[0] = dx;
  m_Parameters[1] = dy;
  m_Parameters[2] = dz;
  this->ComposeMatrix();
}

namespace
{

/// Copies three values into the parameters unless they are those parameters already.
void
CopyThree( const double* from, double* to )
{
  if ( from != to )
    std::copy( from, from + 3, to );
}

} // namespace

void
AffineXform::SetAngles( const double* angles )
{
  // Angles are stored as given, without reduction to the canonical range.
  CopyThree( angles, this->RetAngles() );
  this->ComposeMatrix();
}

void
AffineXform::SetScales( const double* scales )
{
  // The values must be in the form currently in use, so logarithms when that flag is set.
  CopyThree( scales, this->RetScales() );
  this->ComposeMatrix();
}

void
AffineXform::SetScales( const double sx, const double sy, const double sz )
{
  const double scales[3] = { sx, sy, sz };
  this->SetScales( scales );
}

void
AffineXform::SetCenter( const double* center )
{
  // The translation stays as it is, so the mapping itself generally changes; ChangeCenter is the
  // one that preserves it.
  CopyThree( center, this->RetCenter() );
  this->ComposeMatrix();
}

void
AffineXform::ChangeCenter( const SpaceVectorType& newCenter )
{
  const SpaceVectorType delta = newCenter - SpaceVectorType::FromPointer( this->RetCenter() );
  // Keeping the mapping for a centre moved by delta requires t' = t - delta + delta * M. With a
  // pure scaling by 2 and the centre moved from 0 to 10 along x, the translation becomes 0 - 10 +
  // 20 = 10, and the origin still maps to ( 0 - 10 ) * 2 + 10 + 10 = 0. The old centre must be
  // read before it is overwritten.
  const SpaceVectorType translation = SpaceVectorType::FromPointer( this->RetXlate() ) - delta + this->RotateScaleShear( delta );
  std::copy( translation.begin(), translation.end(), this->RetXlate() );
  std::copy( newCenter.begin(), newCenter.end(), this->RetCenter() );
  this->UpdateInverse();
}

AffineXform::SpaceVectorType
AffineXform::RotateScaleShear( const SpaceVectorType& v ) const
{
  // Points are row vectors, multiplied from the left. Without translation or centre, this suits
  // differences of points.
  return v * m_Matrix.GetTopLeft3x3();
}

bool
AffineXform::ApplyInverse( const SpaceVectorType& v, SpaceVectorType& u, const double ) const
{
  u = this->CachedInverse().Apply( v );
  return true;
}

size_t
AffineXform::VariableParamVectorDim() const
{
  // The four-digit codes exceed 12 and so report 12 parameters; the ones they hold fixed are
  // marked by a step of 0 in GetParamStep.
  return static_cast<size_t>( std::clamp( m_NumberDOFs, 0, 12 ) );
}

double
AffineXform::GetParamStep( const size_t idx, const SpaceVectorType& volumeSize, const double mmStep ) const
{
  if ( m_NumberDOFs <= 0 || idx >= static_cast<size_t>( m_NumberDOFs ) )
    return 0;

  const bool noRotation = ( m_NumberDOFs == 3003 ) || ( m_NumberDOFs == 3033 );
  const bool noScale = ( m_NumberDOFs == 3303 ) || ( m_NumberDOFs == 3003 );
  const double largestExtent = volumeSize.MaxValue();

  switch ( idx )
    {
    case 0:
    case 1:
    case 2:
      return mmStep;
    case 3:
    case 4:
      case 5: {
        if ( noRotation )
          return 0;
        // The angle by which a point at the image's extent, seen from the rotation axis, moves by mmStep.
        const size_t axis = idx - 3;
        double radiusSquared = 0;
        for ( size_t other = 0; other < 3; ++other )
          if ( other != axis )
            radiusSquared += volumeSize[other] * volumeSize[other];
        // For rotation about x with extents 30 and 40 along y and z the radius is 50, so a step of
        // 1 gives about 1.15 degrees.
        return 180 * mmStep / ( Units::UnitBase::Pi() * std::sqrt( radiusSquared ) );
      }
    case 6:
    case 7:
    case 8:
      if ( noScale )
        return 0;
      // Both forms enlarge a scale of 1 equally: extent 100 and step 1 give 0.005, or log( 1.005 )
      // in logarithmic form.
      return m_LogScaleFactors ? std::log( 1 + 0.5 * mmStep / largestExtent ) : 0.5 * mmStep / largestExtent;
    case 9:
    case 10:
    case 11:
      return 0.5 * mmStep / largestExtent;
    // Indices from 12 on get here only when the degrees of freedom exceed 12, as with the
    // four-digit codes.
    default:
      return mmStep;
    }
}

} // namespace plix
