/*
 * Keeps the geometry and parameter layout of a control point grid and reads and writes control
 * point positions in the flat parameter array. Allocation sets the dims, the count and the zeroed
 * parameters, and Update then derives from the dims the strides that offset calculations rely on.
 * Control point number n owns parameters 3n to 3n + 2, which is the link between grid indices,
 * offsets and optimiser parameters.
 */
#include <base/xform/WarpXform.h>

#include <algorithm>

namespace plix
{

WarpXform::WarpXform()
    : m_Dims( 0 ), m_Domain( 0.0 ), m_Spacing( 0.0 ), m_InverseSpacing( 0.0 ), m_Offset( 0.0 ), m_NumberOfControlPoints( 0 ),
      m_IgnoreEdge( 0 ), m_FastMode( false ), m_GlobalScaling( 1.0 ), m_InitialAffineScales( 1.0 ), m_StrideX( 0 ), m_StrideY( 0 ),
      m_StrideXY( 0 ), m_StrideZ( 0 ), m_StrideXZ( 0 ), m_StrideYZ( 0 ), m_StrideXYZ( 0 )
{}

bool
WarpXform::InDomainFrom( const SpaceVectorType& corner, const SpaceVectorType& v ) const
{
  // The comparison is negated as a whole because every comparison with NaN is false; testing for
  // "outside" directly would let NaN through.
  for ( int axis = 0; axis < 3; ++axis )
    if ( !( v[axis] >= corner[axis] && v[axis] <= corner[axis] + m_Domain[axis] ) )
      return false;
  return true;
}

void
WarpXform::ProjectToDomainFrom( const SpaceVectorType& corner, SpaceVectorType& v ) const
{
  // The domain size must not be negative, as std::clamp needs its lower bound no greater than its
  // upper. A NaN coordinate stays NaN.
  for ( int axis = 0; axis < 3; ++axis )
    v[axis] = std::clamp( v[axis], corner[axis], corner[axis] + m_Domain[axis] );
}

WarpXform::ControlPointRegionType
WarpXform::GetAllControlPointsRegion() const
{
  return ControlPointRegionType( ControlPointIndexType( 0 ), m_Dims );
}

WarpXform::ControlPointIndexType
WarpXform::GetControlPointIndex( const size_t n ) const
{
  ControlPointIndexType index;
  // With dims 4 x 5 x 6, n = 47 gives x = 47 % 4 = 3, y = 11 % 5 = 1 and z = 11 / 5 = 2. An empty
  // grid would divide by zero here.
  index[0] = static_cast<int>( n % m_Dims[0] );
  index[1] = static_cast<int>( ( n / m_Dims[0] ) % m_Dims[1] );
  index[2] = static_cast<int>( n / m_Dims[0] / m_Dims[1] );
  return index;
}

double
WarpXform::GetParamStep( const size_t idx, const SpaceVectorType&, const double mmStep ) const
{
  if ( !this->GetParameterActive( idx ) )
    return 0;

  // The three parameters of a control point share its index and so its edge test. With an edge of
  // 1 and 6 control points along an axis, indices 1 to 4 keep their step.
  const ControlPointIndexType index = this->GetControlPointIndex( idx / 3 );
  const int edge = static_cast<int>( m_IgnoreEdge );
  for ( int axis = 0; axis < 3; ++axis )
    if ( index[axis] < edge || index[axis] >= m_Dims[axis] - edge )
      return 0;
  return mmStep;
}

void
WarpXform::AllocateControlPoints( const ControlPointIndexType& dims )
{
  m_Dims = dims;
  // Widening the first factor makes the whole product size_t, so large grids do not overflow int.
  m_NumberOfControlPoints = static_cast<size_t>( dims[0] ) * dims[1] * dims[2];
  this->AllocateParameterVector( 3 * m_NumberOfControlPoints );

  // Flags of an earlier grid would be read beyond their end.
  this->DeleteParameterActiveFlags();
}

void
WarpXform::InitGrid( const SpaceVectorType& domain, const ControlPointIndexType& dims )
{
  m_Domain = domain;
  m_Offset = SpaceVectorType( 0.0 );
  // Allocation comes before Update, which reads the dims set there. The call to Update is virtual,
  // so a derived class computes its spacing at this point too.
  this->AllocateControlPoints( dims );
  this->Update( false );
}

void
WarpXform::Update( const bool )
{
  // Strides count parameters, not control points. For dims 4 x 5 x 6 they are 3, 12 and 60, so
  // control point (3, 1, 2) starts at 9 + 12 + 120 = 141, which is 3 * 47.
  m_StrideX = 3;
  m_StrideY = m_StrideX * m_Dims[0];
  m_StrideZ = m_StrideY * m_Dims[1];
  m_StrideXY = m_StrideX + m_StrideY;
  m_StrideXZ = m_StrideX + m_StrideZ;
  m_StrideYZ = m_StrideY + m_StrideZ;
  m_StrideXYZ = m_StrideX + m_StrideY + m_StrideZ;
}

void
WarpXform::GetDerivativeLandmarksMSD( double& lowerMSD, double& upperMSD, const LandmarkPairList& pairs, const unsigned int idx,
                                      const double step )
{
  // The error is computed inside the lambda so that each call sees the parameter value set just
  // before it.
  this->EvaluateAtParameterSteps( lowerMSD, upperMSD, idx, step, [this, &pairs] { return this->GetLandmarksMSD( pairs ); } );
}

WarpXform::SpaceVectorType
WarpXform::GetOriginalControlPointPosition( const double x, const double y, const double z ) const
{
  SpaceVectorType position;
  const double index[3] = { x, y, z };
  for ( int axis = 0; axis < 3; ++axis )
    position[axis] = m_Offset[axis] + index[axis] * m_Spacing[axis];
  return position;
}

WarpXform::SpaceVectorType
WarpXform::GetOriginalControlPointPositionByOffset( const size_t offset ) const
{
  const ControlPointIndexType index = this->GetControlPointIndex( offset );
  return this->GetOriginalControlPointPosition( index[0], index[1], index[2] );
}

WarpXform::SpaceVectorType
WarpXform::GetShiftedControlPointPosition( const int x, const int y, const int z ) const
{
  // Inverse of GetControlPointIndex: x + dims[0] * (y + dims[1] * z), calculated in size_t through
  // the cast of z. The indices are not checked against the grid.
  return this->GetShiftedControlPointPositionByOffset( x + m_Dims[0] * ( y + m_Dims[1] * static_cast<size_t>( z ) ) );
}

WarpXform::SpaceVectorType
WarpXform::GetShiftedControlPointPositionByOffset( const size_t offset ) const
{
  return SpaceVectorType::FromPointer( m_Parameters + 3 * offset );
}

void
WarpXform::SetShiftedControlPointPosition( const SpaceVectorType& v, const int x, const int y, const int z )
{
  this->SetShiftedControlPointPositionByOffset( v, x + m_Dims[0] * ( y + m_Dims[1] * static_cast<size_t>( z ) ) );
}

void
WarpXform::SetShiftedControlPointPositionByOffset( const SpaceVectorType& v, const size_t offset )
{
  std::copy( v.begin(), v.end(), m_Parameters + 3 * offset );
}

void
WarpXform::CopyOwnMembersInto( WarpXform& clone ) const
{
  // A member-wise copy still shares the parameter vector, so moving a control point of one warp
  // would move it in the other.
  if ( m_ParameterVector )
    clone.m_ParameterVector = m_ParameterVector->Clone();
  // Must follow the replacement of the vector, because the clone's raw pointer still refers to the
  // elements of the shared one.
  clone.RefreshParameterPointer();
  if ( m_ActiveFlags )
    clone.m_ActiveFlags = BitVector::SmartPtr( m_ActiveFlags->Clone() );
  if ( m_InitialAffineXform )
    clone.m_InitialAffineXform = m_InitialAffineXform->Clone();
}

} // namespace plix
