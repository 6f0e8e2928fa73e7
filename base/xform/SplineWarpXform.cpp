/*
 * Represents a deformation by a grid of control-point positions and evaluates it as a cubic
 * B-spline sum. Set-up runs in a fixed order: the affine transformation is recorded, the control
 * points are allocated, Update derives spacing and offset, and InitControlPoints then lays out the
 * grid from these. Evaluation turns a location into a cell and a fraction by the same rule as the
 * grid tables, then sums the 4 x 4 x 4 support. Changes of the grid or its origin drop the
 * registered volume, whose tables depend on both.
 */
#include <base/xform/SplineWarpXform.h>

#include <base/xform/CubicSpline.h>

#include <system/InternalCheck.h>

#include <algorithm>
#include <cmath>

namespace plix
{

SplineWarpXform::SplineWarpXform() { this->Init(); }

SplineWarpXform::SplineWarpXform( const SpaceVectorType& domain, const double delta, const AffineXform* initialXform,
                                  const bool exactDelta )
{
  this->Init( domain, delta, initialXform, exactDelta );
}

SplineWarpXform::SplineWarpXform( const SpaceVectorType& domain, const ControlPointIndexType& dims,
                                  const ParameterVectorType::SmartPtr& parameters, const AffineXform* initialXform )
{
  this->Init();
  m_Domain = domain;
  this->SetInitialAffine( initialXform );

  // Given parameters are adopted as they are: the vector is shared with the caller, and the affine
  // transformation is only recorded, not applied to them. Without parameters, the control points
  // are created and placed by it.
  if ( parameters )
    {
      m_Dims = dims;
      m_NumberOfControlPoints = static_cast<size_t>( dims[0] ) * dims[1] * dims[2];
      m_NumberOfParameters = 3 * m_NumberOfControlPoints;
      PLIX_INTERNAL_CHECK( parameters->Dim() == m_NumberOfParameters );
      m_ParameterVector = parameters;
      this->RefreshParameterPointer();
      this->Update( false );
    }
  else
    {
      this->AllocateControlPoints( dims );
      // Has to precede InitControlPoints, which reads the offset and spacing computed here.
      this->Update( false );
      this->InitControlPoints( m_InitialAffineXform );
    }
}

void
SplineWarpXform::Init()
{
  m_GlobalScaling = 1.0;
}

void
SplineWarpXform::SetInitialAffine( const AffineXform* initialXform )
{
  // The warp keeps its own clone, so the caller may change or delete the argument afterwards. Null
  // leaves no affine transformation and unit scales.
  m_InitialAffineXform = initialXform ? initialXform->Clone() : AffineXform::SmartPtr::Null();
  this->SetAffineScaling( initialXform );
}

void
SplineWarpXform::SetAffineScaling( const AffineXform* affineXform )
{
  m_GlobalScaling = affineXform ? affineXform->GetGlobalScaling() : 1.0;
  m_InitialAffineScales = affineXform ? affineXform->GetScales() : SpaceVectorType( 1.0 );
}

void
SplineWarpXform::Init( const SpaceVectorType& domain, const double delta, const AffineXform* initialXform, const bool exactDelta )
{
  // A spacing that is not positive (or a domain that is not finite) gives no grid; checked before any cell count
  // is converted to an integer.
  PLIX_INTERNAL_CHECK( delta > 0 && std::isfinite( delta ) );
  // The upper limit also keeps the conversions to int below within range.
  for ( int axis = 0; axis < 3; ++axis )
    PLIX_INTERNAL_CHECK( domain[axis] >= 0 && std::isfinite( domain[axis] / delta ) && domain[axis] / delta < 65535 );

  this->Init();
  m_Domain = domain;
  this->SetInitialAffine( initialXform );

  ControlPointIndexType dims;
  for ( int axis = 0; axis < 3; ++axis )
    {
      // Exact spacing keeps delta and enlarges the domain: 10 with delta 4 gives 6 control points
      // and a domain of 12. A domain of exactly 8 also grows to 12, since the cell count is one
      // more than the whole quotient.
      if ( exactDelta )
        {
          m_Spacing[axis] = delta;
          dims[axis] = static_cast<int>( 4.0 + m_Domain[axis] / delta );
          m_Domain[axis] = ( dims[axis] - 3 ) * delta;
        }
      else
        {
          // The domain is kept and the spacing adapts: 10 with delta 4 gives 5 control points,
          // thus 2 cells, and Update sets the spacing to 5. The lower bound of 2 ensures one cell
          // and 4 control points.
          dims[axis] = std::max( 2, static_cast<int>( 1 + m_Domain[axis] / delta ) ) + 2;
        }
    }

  this->AllocateControlPoints( dims );
  this->UnRegisterVolume();
  this->Update( exactDelta );
  this->InitControlPoints( m_InitialAffineXform );
}

void
SplineWarpXform::Update( const bool exactDelta )
{
  Superclass::Update( exactDelta );

  for ( int dim = 0; dim < 3; ++dim )
    {
      // A cubic support spans 4 control points, and dims - 3 is the number of cells that the
      // spacing is divided by.
      PLIX_INTERNAL_CHECK( this->m_Dims[dim] > 3 );
      if ( exactDelta )
        {
          m_InverseSpacing[dim] = 1.0 / m_Spacing[dim];
        }
      else
        {
          m_Spacing[dim] = m_Domain[dim] / ( m_Dims[dim] - 3 );
          m_InverseSpacing[dim] = ( m_Dims[dim] - 3 ) / m_Domain[dim];
        }
      // The control-point grid begins one spacing before the domain, so that the first cell has a
      // full support. This puts the domain origin back at 0, so SetDomainOrigin has to follow
      // Update.
      m_Offset[dim] = -m_Spacing[dim];
    }
}

// Writes undeformed positions, x running fastest, and so discards any earlier deformation. Cubic
// B-splines reproduce linear functions, so the resulting warp equals the affine transformation, or
// the identity when it is null.
void
SplineWarpXform::InitControlPoints( const AffineXform* affineXform )
{
  // Running sums, as every grid position of the system is formed.
  double* coefficient = m_Parameters;
  double z = m_Offset[2];
  for ( int k = 0; k < m_Dims[2]; ++k, z += m_Spacing[2] )
    {
      double y = m_Offset[1];
      for ( int j = 0; j < m_Dims[1]; ++j, y += m_Spacing[1] )
        {
          double x = m_Offset[0];
          for ( int i = 0; i < m_Dims[0]; ++i, x += m_Spacing[0], coefficient += 3 )
            {
              coefficient[0] = x;
              coefficient[1] = y;
              coefficient[2] = z;
            }
        }
    }

  if ( affineXform )
    this->ApplyToControlPoints( affineXform->GetMatrix() );
  // The scales follow the transformation actually applied here, which may differ from the recorded
  // initial one; that one is left alone.
  this->SetAffineScaling( affineXform );
}

SplineWarpXform::ControlPointRegionType
SplineWarpXform::GetInsideControlPointsRegion() const
{
  ControlPointRegionType region = this->GetAllControlPointsRegion();
  // The outermost layer on each side has no full set of neighbours, which
  // GetDeformedControlPointPosition needs.
  region.From().AddScalar( 1 );
  region.To().AddScalar( -1 );
  return region;
}

SplineWarpXform::SpaceVectorType
SplineWarpXform::GetCellAndFraction( const SpaceVectorType& v, int ( &cell )[3] ) const
{
  const SpaceVectorType origin = this->GetDomainOrigin();
  SpaceVectorType fraction;
  // With inverse spacing 0.2 and 6 control points, a point 12 from the origin has position 2.4,
  // thus cell 2 and fraction 0.4. At 20 the cell stays 2 and the fraction becomes 2, which
  // extrapolates.
  for ( int axis = 0; axis < 3; ++axis )
    cell[axis] = SplineWarpGridTables::GetCell( m_InverseSpacing[axis] * ( v[axis] - origin[axis] ), m_Dims[axis], fraction[axis] );
  return fraction;
}

void
SplineWarpXform::SetDomainOrigin( const SpaceVectorType& origin )
{
  // Only the offset moves; the control-point values stay until InitControlPoints is called. The
  // registered tables were computed relative to the previous origin, so they are dropped.
  m_Offset = origin - m_Spacing;
  this->UnRegisterVolume();
}

bool
SplineWarpXform::InDomain( const SpaceVectorType& v ) const
{
  return this->InDomainFrom( this->GetDomainOrigin(), v );
}

void
SplineWarpXform::ProjectToDomain( SpaceVectorType& v ) const
{
  this->ProjectToDomainFrom( this->GetDomainOrigin(), v );
}

SplineWarpXform::SpaceVectorType
SplineWarpXform::Apply( const SpaceVectorType& v ) const
{
  int cell[3];
  const SpaceVectorType fraction = this->GetCellAndFraction( v, cell );

  double weights[3][4];
  for ( int axis = 0; axis < 3; ++axis )
    CubicSpline::ApproxSplineWeights( fraction[axis], weights[axis] );

  // The cell is directly the index of the first supporting control point, because the grid starts
  // one spacing before the domain.
  return SplineWarpGridTables::SumSupport<4>( m_Parameters + this->GetOffsetFromIndex( cell[0], cell[1], cell[2] ), this->GetStrides(),
                                              weights[0], weights[1], weights[2] );
}

// The results depend on the grid and its origin but not on the coefficients, so they can be reused
// while control points move. They have the form in which a fit passes a data point's support on.
void
SplineWarpXform::PrecomputeLocationSpline( const SpaceVectorType& location, ControlPointIndexType& cell,
                                           FixedArray<3, FixedVector<4, double>>& weights ) const
{
  int cells[3];
  const SpaceVectorType fraction = this->GetCellAndFraction( location, cells );
  for ( int axis = 0; axis < 3; ++axis )
    {
      cell[axis] = cells[axis];
      double axisWeights[4];
      CubicSpline::ApproxSplineWeights( fraction[axis], axisWeights );
      std::copy( axisWeights, axisWeights + 4, weights[axis].begin() );
    }
}

SplineWarpXform::SpaceVectorType
SplineWarpXform::GetDeformedControlPointPosition( const int x, const int y, const int z ) const
{
  const double* knot = CubicSpline::KnotValues;
  // At a knot the fourth cubic weight is zero, so 3 x 3 x 3 control points centred on (x, y, z)
  // suffice. Each index must therefore lie between 1 and dims - 2.
  return SplineWarpGridTables::SumSupport<3>( m_Parameters + this->GetOffsetFromIndex( x - 1, y - 1, z - 1 ), this->GetStrides(), knot,
                                              knot, knot );
}

double
SplineWarpXform::GetParamStep( const size_t idx, const SpaceVectorType& volumeSize, const double mmStep ) const
{
  // A single control point has a weight of at most (2/3)^3, about 0.3, at any location, so an
  // image point moves much less than the parameter does; the factor enlarges the step accordingly.
  return 4 * Superclass::GetParamStep( idx, volumeSize, mmStep );
}

SplineWarpXform*
SplineWarpXform::CloneVirtual() const
{
  // The caller owns the returned object.
  SplineWarpXform* clone = new SplineWarpXform( *this );

  // Own copies of everything the member-wise copy shares; the meta information is that of a new transformation.
  this->CopyOwnMembersInto( *clone );
  clone->m_MetaInformation = SplineWarpXform().m_MetaInformation;
  return clone;
}

} // namespace plix
