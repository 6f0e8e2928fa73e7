#include <io/archive/ClassStreamInput.h>

#include <base/image/AnatomicalOrientationBase.h>
#include <base/numerics/FixedVectorStaticInitializer.h>
#include <base/xform/SplineWarpXform.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace plix
{

ClassStreamInput::WarpKind
ClassStreamInput::SeekWarpSection( const SectionScope scope )
{
  if ( scope == SCOPE_CHILDREN )
    {
      if ( this->SeekChild( "spline_warp" ) )
        return WARP_SPLINE;
      return this->SeekChild( "linear_warp" ) ? WARP_LINEAR : WARP_NONE;
    }

  // From the read position on, so that successive reads walk through the warps of a level in file order (a
  // groupwise archive holds one per image); a search from the section's start would return its first warp each
  // time. A failed search ends where it gave up, so the second kind is searched from the same place.
  const int64_t position = this->Tell();
  const std::vector<int64_t> levels = m_LevelStack;
  if ( this->Seek( "spline_warp", true ) )
    return WARP_SPLINE;
  if ( position < 0 || !this->SeekTo( position ) )
    return WARP_NONE;
  m_LevelStack = levels;
  return this->Seek( "linear_warp", true ) ? WARP_LINEAR : WARP_NONE;
}

ClassStreamInput&
ClassStreamInput::Get( WarpXform*& warpXform, const AffineXform* initialXform, const SectionScope scope )
{
  warpXform = nullptr;

  WarpKind kind = this->SeekWarpSection( scope );
  if ( kind == WARP_NONE && scope == SCOPE_WITH_REGISTRATION )
    {
      this->Rewind();
      if ( this->Seek( "registration", true ) )
        kind = this->SeekWarpSection( scope );
    }

  if ( kind != WARP_NONE )
    warpXform = this->ReadWarpSection( kind == WARP_LINEAR, initialXform );
  return *this;
}

ClassStreamInput&
ClassStreamInput::Get( WarpXform::SmartPtr& warpXform, const AffineXform* initialXform, const SectionScope scope )
{
  WarpXform* warp = nullptr;
  this->Get( warp, initialXform, scope );
  warpXform = WarpXform::SmartPtr( warp );
  return *this;
}

WarpXform*
ClassStreamInput::ReadWarpSection( const bool linear, const AffineXform* initialXform )
{
  // Every refusal leaves the section; the reader's caller learns of it through HasRefusal.
  const auto refuse = [this]( const std::string& problem ) -> WarpXform* {
    if ( !problem.empty() )
      this->Refuse( problem );
    this->LeaveSection();
    return nullptr;
  };

  AffineXform::SmartPtr initialAffine;
  if ( initialXform )
    initialAffine = AffineXform::SmartPtr( initialXform->MakeInverse() );
  else
    this->Get( initialAffine, SCOPE_CHILDREN );
  // A damaged initial affine transformation has been reported; the warp without it would map elsewhere.
  if ( this->HasRefusal() )
    return refuse( "" );

  const bool absolute = this->ReadBool( "absolute", false );
  if ( this->HasRefusal() )
    return refuse( "" );

  int dims[3];
  const ArrayRead dimsRead = this->ReadCheckedArray( "dims", dims, 3 );
  if ( dimsRead != ARRAY_READ )
    return refuse( ( dimsRead == ARRAY_MISSING ) ? "warp in archive \"" + this->GetPath() + "\" has no 'dims'" : "" );

  const size_t numberOfControlPoints = this->CheckedNumberOfControlPoints( dims, linear ? 2 : 4 );
  if ( !numberOfControlPoints )
    return refuse( "" );
  // Piecewise-linear warps are recognised, but no longer made: taking another transformation of the archive in their
  // place would register from a start the archive does not hold.
  if ( linear )
    return refuse( "archive \"" + this->GetPath() + "\" holds a 'linear_warp' section; piecewise-linear warps are no longer read" );

  double domain[3];
  ArrayRead domainRead = this->ReadCheckedArray( "domain", domain, 3 );
  if ( domainRead == ARRAY_MISSING )
    domainRead = this->ReadCheckedArray( "extent", domain, 3 );
  if ( domainRead != ARRAY_READ )
    {
      return refuse(
          ( domainRead == ARRAY_MISSING ) ? "spline warp in archive \"" + this->GetPath() + "\" has neither 'domain' nor 'extent'" : "" );
    }
  if ( !std::all_of( domain, domain + 3, []( const double extent ) { return extent > 0; } ) )
    {
      // The control-point spacing is the domain over the cells, and every point is placed by dividing by it.
      std::ostringstream problem;
      problem << "spline warp in archive \"" << this->GetPath() << "\" has domain " << domain[0] << " x " << domain[1] << " x " << domain[2]
              << "; expected a finite positive extent per axis";
      return refuse( problem.str() );
    }
  double origin[3];
  const ArrayRead originRead = this->ReadCheckedArray( "origin", origin, 3 );
  if ( originRead == ARRAY_DAMAGED )
    return refuse( "" );
  const bool hasOrigin = ( originRead == ARRAY_READ );

  const int numberOfParameters = static_cast<int>( 3 * numberOfControlPoints );
  Xform::ParameterVectorType::SmartPtr parameters( new Xform::ParameterVectorType( numberOfParameters, 0.0 ) );
  double* coefficients = parameters->GetElements();
  // Without coefficients every control point would sit at the origin (or, for a relative warp, on its grid
  // position): neither is what the archive's author wrote.
  const ArrayRead coefficientsRead = this->ReadCheckedArray( "coefficients", coefficients, numberOfParameters );
  if ( coefficientsRead != ARRAY_READ )
    return refuse( ( coefficientsRead == ARRAY_MISSING ) ? "spline warp in archive \"" + this->GetPath() + "\" has no 'coefficients'"
                                                         : "" );

  if ( !absolute && hasOrigin )
    {
      // Offsets from the undeformed grid: control point k along an axis lies k cells past the origin, the
      // domain spanning dims - 3 cells.
      for ( int i = 0; i < dims[2]; ++i )
        for ( int j = 0; j < dims[1]; ++j )
          for ( int k = 0; k < dims[0]; ++k, coefficients += 3 )
            {
              coefficients[0] += origin[0] + k * domain[0] / ( dims[0] - 3 );
              coefficients[1] += origin[1] + j * domain[1] / ( dims[1] - 3 );
              coefficients[2] += origin[2] + i * domain[2] / ( dims[2] - 3 );
            }
    }

  std::unique_ptr<SplineWarpXform> warp(
      new SplineWarpXform( FixedVectorStaticInitializer<3, double>::Init( domain[0], domain[1], domain[2] ),
                           FixedVectorStaticInitializer<3, int>::Init( dims[0], dims[1], dims[2] ), parameters, initialAffine.GetPtr() ) );

  if ( hasOrigin )
    {
      // The origin is control point 0, one spacing before the covered box. Warps over a box from (0, 0, 0)
      // record it as minus the spacing, up to the rounding of the written digits, which must not move them.
      FixedVector<3, double> domainOrigin;
      bool moved = false;
      for ( int axis = 0; axis < 3; ++axis )
        {
          domainOrigin[axis] = origin[axis] + warp->m_Spacing[axis];
          moved = moved || ( std::abs( domainOrigin[axis] ) > 1e-6 * warp->m_Spacing[axis] );
        }
      if ( moved )
        warp->SetDomainOrigin( domainOrigin );
    }

  std::unique_ptr<unsigned char[]> activeBits( new unsigned char[( numberOfParameters + 7 ) / 8]() );
  const ArrayRead activeRead = this->ReadCheckedBits( "active", activeBits.get(), numberOfParameters );
  if ( activeRead == ARRAY_DAMAGED )
    return refuse( "" );
  if ( activeRead == ARRAY_READ )
    warp->SetActiveFlags( BitVector::SmartPtr( new BitVector( numberOfParameters, activeBits.release() ) ) );

  this->LeaveSection();
  warp->SetMetaInfo( "SPACE", AnatomicalOrientationBase::ORIENTATION_STANDARD );
  return warp.release();
}

size_t
ClassStreamInput::CheckedNumberOfControlPoints( const int ( &dims )[3], const int minimumDims )
{
  size_t product = 1;
  bool usable = true;
  for ( const int dim : dims )
    {
      usable = usable && dim >= minimumDims && !__builtin_mul_overflow( product, static_cast<size_t>( dim ), &product )
               && product <= MaxWarpControlPoints;
    }
  if ( usable )
    return product;

  this->Refuse( "warp in archive \"" + this->GetPath() + "\" has control-point dims " + std::to_string( dims[0] ) + " x "
                + std::to_string( dims[1] ) + " x " + std::to_string( dims[2] ) + "; expected at least " + std::to_string( minimumDims )
                + " per axis and at most " + std::to_string( MaxWarpControlPoints ) + " control points" );
  return 0;
}

ClassStreamInput&
operator>>( ClassStreamInput& stream, WarpXform::SmartPtr& warpXform )
{
  return stream.Get( warpXform );
}

ClassStreamInput&
operator>>( ClassStreamInput& stream, WarpXform*& warpXform )
{
  return stream.Get( warpXform );
}

} // namespace plix
