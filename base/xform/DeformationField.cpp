#include <base/xform/DeformationField.h>

#include <base/image/UniformVolume.h>
#include <base/xform/CubicSpline.h>

#include <system/InternalCheck.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace plix
{

namespace
{

/// The dims as the grid's int indices; the caller's dims must be positive and their nodes' parameters must fit
/// int offsets.
WarpXform::ControlPointIndexType
DeformationFieldIntDims( const DeformationField::GridDimsType& dims )
{
  PLIX_INTERNAL_CHECK( dims.MinValue() >= 1 );
  PLIX_INTERNAL_CHECK( dims[0] <= INT_MAX / 3 && dims[1] <= INT_MAX / 3 / dims[0] && dims[2] <= INT_MAX / 3 / dims[0] / dims[1] );

  WarpXform::ControlPointIndexType intDims;
  for ( int axis = 0; axis < 3; ++axis )
    intDims[axis] = static_cast<int>( dims[axis] );
  return intDims;
}

/// A grid coordinate truncated toward zero, kept as double so that far-away points cannot overflow an int; a NaN
/// coordinate gives -1, below every grid.
double
DeformationFieldTruncatedCell( const double gridCoordinate )
{
  const double cell = std::trunc( gridCoordinate );
  return std::isnan( cell ) ? -1.0 : cell;
}

} // namespace

DeformationField::DeformationField( const SpaceVectorType& domain, const GridDimsType& dims, const double* origin )
{
  this->InitGrid( domain, DeformationFieldIntDims( dims ) );
  if ( origin )
    m_Offset = SpaceVectorType::FromPointer( origin );
}

DeformationField::DeformationField( const UniformVolume& volume )
{
  this->InitGrid( volume.m_Size, DeformationFieldIntDims( volume.GetDims() ) );
  m_Offset = volume.m_Offset;
}

DeformationField*
DeformationField::CloneVirtual() const
{
  DeformationField* clone = new DeformationField( *this );

  // Own copies of everything the member-wise copy shares; the copy constructor of the base resets "SPACE", so the
  // meta information is copied back whole.
  this->CopyOwnMembersInto( *clone );
  clone->CopyMetaInfo( *this );
  return clone;
}

void
DeformationField::InitGrid( const SpaceVectorType& domain, const ControlPointIndexType& dims )
{
  Superclass::InitGrid( domain, dims );
  this->UpdateSpacing();
  m_GlobalScaling = 1.0;
  m_InitialAffineScales = SpaceVectorType( 1.0 );
}

void
DeformationField::UpdateSpacing()
{
  for ( int axis = 0; axis < 3; ++axis )
    {
      m_Spacing[axis] = ( m_Dims[axis] > 1 ) ? m_Domain[axis] / ( m_Dims[axis] - 1 ) : 1.0;
      m_InverseSpacing[axis] = 1.0 / m_Spacing[axis];
    }
}

void
DeformationField::InitControlPoints( const AffineXform* affineXform )
{
  std::fill( m_Parameters, m_Parameters + m_NumberOfParameters, 0.0 );
  m_GlobalScaling = 1.0;
  m_InitialAffineScales = SpaceVectorType( 1.0 );
  if ( !affineXform )
    return;

  double* displacement = m_Parameters;
  for ( int k = 0; k < m_Dims[2]; ++k )
    for ( int j = 0; j < m_Dims[1]; ++j )
      for ( int i = 0; i < m_Dims[0]; ++i, displacement += 3 )
        {
          const SpaceVectorType node = this->GetOriginalControlPointPosition( i, j, k );
          const SpaceVectorType moved = affineXform->Apply( node ) - node;
          std::copy( moved.begin(), moved.end(), displacement );
        }

  m_InitialAffineScales = affineXform->GetScales();
  m_GlobalScaling = affineXform->GetGlobalScaling();
}

bool
DeformationField::InDomain( const SpaceVectorType& v ) const
{
  return this->InDomainFrom( m_Offset, v );
}

void
DeformationField::ProjectToDomain( SpaceVectorType& v ) const
{
  this->ProjectToDomainFrom( m_Offset, v );
}

DeformationField::SpaceVectorType
DeformationField::Apply( const SpaceVectorType& v ) const
{
  // Per axis: the first node of the cell, the weights of its two nodes and the parameter step from the first to
  // the second. The cell is clamped to the grid at both ends, so points beyond the nodes extrapolate linearly from
  // the nearest cell; an axis of a single node has no second node and the displacement is constant along it.
  int cell[3];
  double weight[3][2];
  int step[3][2];
  const int strides[3] = { m_StrideX, m_StrideY, m_StrideZ };
  for ( int axis = 0; axis < 3; ++axis )
    {
      double fraction = 0;
      cell[axis] = 0;
      if ( m_Dims[axis] > 1 )
        {
          const double gridCoordinate = m_InverseSpacing[axis] * ( v[axis] - m_Offset[axis] );
          cell[axis] = static_cast<int>( std::clamp( DeformationFieldTruncatedCell( gridCoordinate ), 0.0, m_Dims[axis] - 2.0 ) );
          fraction = gridCoordinate - cell[axis];
        }
      weight[axis][0] = 1 - fraction;
      weight[axis][1] = fraction;
      step[axis][0] = 0;
      step[axis][1] = ( m_Dims[axis] > 1 ) ? strides[axis] : 0;
    }

  const double* const corner = m_Parameters + this->GetOffsetFromIndex( cell[0], cell[1], cell[2] );
  SpaceVectorType result = v;
  for ( int k = 0; k < 2; ++k )
    for ( int j = 0; j < 2; ++j )
      for ( int i = 0; i < 2; ++i )
        {
          const double w = weight[0][i] * weight[1][j] * weight[2][k];
          const double* const node = corner + step[0][i] + step[1][j] + step[2][k];
          for ( int dim = 0; dim < 3; ++dim )
            result[dim] += w * node[dim];
        }
  return result;
}

Matrix3x3<double>
DeformationField::GetJacobian( const SpaceVectorType& v ) const
{
  // The 4-node window around the cell: node c[a] is one before the cell, so the fraction lies in [-1, 1).
  int first[3];
  double fraction[3];
  for ( int axis = 0; axis < 3; ++axis )
    {
      const double gridCoordinate = m_InverseSpacing[axis] * ( v[axis] - m_Offset[axis] );
      const double node = DeformationFieldTruncatedCell( gridCoordinate - 1 );
      if ( node < 0 || node >= m_Dims[axis] - 3 )
        return Matrix3x3<double>::Zero();
      first[axis] = static_cast<int>( node );
      fraction[axis] = gridCoordinate - node - 1;
    }

  double value[3][4], derivative[3][4];
  for ( int axis = 0; axis < 3; ++axis )
    for ( int k = 0; k < 4; ++k )
      {
        value[axis][k] = CubicSpline::InterpSpline( k, fraction[axis] );
        // Per millimetre rather than per node spacing, so that the matrix is the derivative of Apply's frame.
        derivative[axis][k] = m_InverseSpacing[axis] * CubicSpline::DerivInterpSpline( k, fraction[axis] );
      }

  Matrix3x3<double> jacobian = Matrix3x3<double>::Identity();
  for ( int m = 0; m < 4; ++m )
    for ( int l = 0; l < 4; ++l )
      {
        const double* node = m_Parameters + this->GetOffsetFromIndex( first[0], first[1] + l, first[2] + m );
        for ( int k = 0; k < 4; ++k, node += m_StrideX )
          {
            const double weightX = derivative[0][k] * value[1][l] * value[2][m];
            const double weightY = value[0][k] * derivative[1][l] * value[2][m];
            const double weightZ = value[0][k] * value[1][l] * derivative[2][m];
            for ( int dim = 0; dim < 3; ++dim )
              {
                jacobian[dim][0] += weightX * node[dim];
                jacobian[dim][1] += weightY * node[dim];
                jacobian[dim][2] += weightZ * node[dim];
              }
          }
      }
  return jacobian;
}

DeformationField::SpaceVectorType
DeformationField::GetTransformedGrid( const int i, const int j, const int k ) const
{
  return this->GetOriginalControlPointPosition( i, j, k )
         + SpaceVectorType::FromPointer( m_Parameters + this->GetOffsetFromIndex( i, j, k ) );
}

void
DeformationField::GetTransformedGridRow( SpaceVectorType* const v, const int n, const int i, const int j, const int k ) const
{
  for ( int t = 0; t < n; ++t )
    v[t] = this->GetTransformedGrid( i + t, j, k );
}

} // namespace plix
