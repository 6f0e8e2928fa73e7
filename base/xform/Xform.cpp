/*
 * Holds a transformation's parameters in a reference-counted vector, with a raw pointer to its
 * elements for direct access, and offers a numerical inverse and a landmark error built on the
 * virtual Apply. Whatever replaces the vector must refresh the raw pointer afterwards. Copying and
 * assigning share the vector, so independent parameters need an explicit clone of it.
 */
#include <base/xform/Xform.h>

#include <base/image/AnatomicalOrientationBase.h>
#include <base/image/LandmarkPairList.h>

namespace plix
{

Xform::Xform() : m_Parameters( nullptr ), m_NumberOfParameters( 0 )
{
  this->SetMetaInfo( "SPACE", AnatomicalOrientationBase::ORIENTATION_STANDARD );
}

Xform::Xform( const Xform& other )
    : MetaInformationObject( other ), m_Parameters( nullptr ), m_NumberOfParameters( other.m_NumberOfParameters ),
      m_ParameterVector( other.m_ParameterVector )
{
  // The raw pointer is derived from the vector just shared, not copied from the other object.
  this->RefreshParameterPointer();
  this->SetMetaInfo( "SPACE", AnatomicalOrientationBase::ORIENTATION_STANDARD );
}

Xform&
Xform::operator=( const Xform& other )
{
  MetaInformationObject::operator=( other );
  m_ParameterVector = other.m_ParameterVector;
  m_NumberOfParameters = other.m_NumberOfParameters;
  this->RefreshParameterPointer();
  return *this;
}

void
Xform::AllocateParameterVector( const size_t numberOfParameters )
{
  m_NumberOfParameters = numberOfParameters;
  // Without parameters there is no vector at all, and the refresh below then sets the raw pointer
  // to null.
  if ( numberOfParameters )
    m_ParameterVector = ParameterVectorType::SmartPtr( new ParameterVectorType( numberOfParameters, 0.0 ) );
  else
    m_ParameterVector = ParameterVectorType::SmartPtr::Null();
  this->RefreshParameterPointer();
}

void
Xform::RefreshParameterPointer()
{
  m_Parameters = m_ParameterVector ? m_ParameterVector->GetElements() : nullptr;
}

void
Xform::SetParamVector( ParameterVectorType& v )
{
  // The qualified name bypasses virtual dispatch, so this runs the base version even when a
  // derived class overrides the const overload.
  Xform::SetParamVector( static_cast<const ParameterVectorType&>( v ) );
}

void
Xform::SetParamVector( const ParameterVectorType& v )
{
  // An existing vector is overwritten in place, so transformations sharing it get the new values
  // too; only a missing one is created.
  if ( m_ParameterVector )
    *m_ParameterVector = v;
  else
    m_ParameterVector = ParameterVectorType::SmartPtr( new ParameterVectorType( v ) );
  this->RefreshParameterPointer();
}

Xform*
Xform::CopyParamVector( const Xform* other )
{
  PLIX_INTERNAL_CHECK( m_ParameterVector && other->m_ParameterVector );
  // Through the virtual setter, so that a class deriving state from its parameters (the affine matrix and its
  // cached inverse) follows.
  this->SetParamVector( static_cast<const ParameterVectorType&>( *other->m_ParameterVector ) );
  return this;
}

Xform::ParameterVectorType&
Xform::GetParamVector( ParameterVectorType& v, const size_t offset ) const
{
  const size_t dim = this->ParamVectorDim();
  // The vector grows when needed but is never shortened: 12 parameters at offset 6 need 18
  // elements, and a vector of 30 stays at 30.
  v.AdjustDimension( std::max( v.Dim(), offset + dim ) );
  std::copy( m_Parameters, m_Parameters + dim, v.GetElements() + offset );
  return v;
}

bool
Xform::ApplyInverseWithInitial( const SpaceVectorType& v, SpaceVectorType& u, const SpaceVectorType& initial, const double accuracy ) const
{
  // Damped Newton search for the point that maps to v. The start is projected because Apply and
  // the Jacobian are evaluated at the estimate.
  SpaceVectorType estimate = initial;
  this->ProjectToDomain( estimate );

  // The residual belongs to the point actually held, the projected one: taking it at the unprojected start could
  // report success for an estimate whose own residual exceeds the accuracy.
  SpaceVectorType residual = this->Apply( estimate ) - v;
  double error = residual.RootSumOfSquares();

  double damping = 1.0;
  // Only rejected steps halve the damping, and it is never raised again. The tenth rejection
  // brings it to 1/1024, below 0.001, and ends the search. A NaN error fails the first test, so
  // the loop stops and the result is false.
  while ( ( error > accuracy ) && ( damping > 0.001 ) )
    {
      const Matrix3x3<double> jacobianInverse = this->GetJacobian( estimate ).GetInverse();
      // Multiplying the row vector by the transposed inverse equals applying the inverse Jacobian
      // to the residual as a column.
      SpaceVectorType candidate = estimate - damping * ( residual * jacobianInverse.GetTranspose() );
      this->ProjectToDomain( candidate );

      const SpaceVectorType candidateResidual = this->Apply( candidate ) - v;
      const double candidateError = candidateResidual.RootSumOfSquares();
      // Strictly smaller, so a candidate that projection puts back on the same point counts as
      // rejected and the loop cannot stall.
      if ( candidateError < error )
        {
          estimate = candidate;
          residual = candidateResidual;
          error = candidateError;
        }
      else
        {
          damping *= 0.5;
        }
    }

  // The best estimate is handed back even on failure; the return value tells whether it meets the
  // accuracy.
  u = estimate;
  return error <= accuracy;
}

double
Xform::GetLandmarksMSD( const LandmarkPairList& pairs ) const
{
  // Avoids dividing zero by zero when there are no pairs.
  if ( pairs.empty() )
    return 0.0;

  double sum = 0.0;
  for ( const LandmarkPair& pair : pairs )
    sum += ( this->Apply( pair.m_Location ) - pair.m_TargetLocation ).SumOfSquares();
  return sum / pairs.size();
}

} // namespace plix
