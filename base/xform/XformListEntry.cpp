#include <base/xform/XformListEntry.h>

#include <base/numerics/Matrix3x3.h>

#include <system/Console.h>
#include <system/ExitException.h>

namespace plix
{

XformListEntry::XformListEntry( const Xform::SmartConstPtr& xform, const bool inverse, const double globalScale )
    : m_Xform( xform ), m_PolynomialXform( nullptr ), m_WarpXform( nullptr ), m_Inverse( inverse ), m_GlobalScale( globalScale )
{
  if ( !m_Xform )
    return;

  m_WarpXform = dynamic_cast<const WarpXform*>( m_Xform.GetConstPtr() );
  m_PolynomialXform = dynamic_cast<const PolynomialXform*>( m_Xform.GetConstPtr() );
  if ( const AffineXform* affine = dynamic_cast<const AffineXform*>( m_Xform.GetConstPtr() ) )
    m_InverseAffineXform.reset( affine->MakeInverse() );
}

XformListEntry::SmartConstPtr
XformListEntry::CopyAsAffine() const
{
  try
    {
      Xform::SmartConstPtr affine = m_Xform;
      if ( m_WarpXform )
        affine = m_WarpXform->GetInitialAffineXform();
      else if ( m_PolynomialXform )
        affine = AffineXform::SmartConstPtr( new AffineXform( m_PolynomialXform->GetGlobalAffineMatrix() ) );
      return SmartConstPtr( new XformListEntry( affine, m_Inverse, m_GlobalScale ) );
    }
  catch ( const AffineXform::MatrixType::SingularMatrixException& )
    {}
  catch ( const Matrix3x3<double>::SingularMatrixException& )
    {}
  StdErr << "ERROR: singular matrix encountered in plix::XformListEntry::CopyAsAffine() - this should not be happening!\n";
  throw ExitException( 1 );
}

} // namespace plix
