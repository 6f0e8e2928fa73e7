#include <base/xform/XformList.h>

#include <base/numerics/Matrix3x3.h>
#include <base/numerics/Matrix4x4.h>

namespace plix
{

void
XformList::Add( const Xform::SmartConstPtr& xform, const bool inverse, const double globalScale )
{
  m_Entries.push_back( XformListEntry::SmartConstPtr( new XformListEntry( xform, inverse, globalScale ) ) );
}

void
XformList::AddToFront( const Xform::SmartConstPtr& xform, const bool inverse, const double globalScale )
{
  m_Entries.push_front( XformListEntry::SmartConstPtr( new XformListEntry( xform, inverse, globalScale ) ) );
}

bool
XformList::ApplyInverseOfEntry( const XformListEntry& entry, Xform::SpaceVectorType& p ) const
{
  if ( const AffineXform* inverse = entry.GetInverseAffineXform() )
    {
      p = inverse->Apply( p );
      return true;
    }

  // The iterative inverses meet singular Jacobians (a polynomial whose affine part is singular, a folded warp);
  // such a point has no image in the chain, which is what callers are told, rather than an exception that ends a
  // whole sampling of the list.
  try
    {
      return entry.GetXform()->ApplyInverse( p, p, m_Epsilon );
    }
  catch ( const Matrix3x3<double>::SingularMatrixException& )
    {}
  catch ( const Matrix4x4<double>::SingularMatrixException& )
    {}
  return false;
}

bool
XformList::ApplyInPlace( Xform::SpaceVectorType& v ) const
{
  for ( const XformListEntry::SmartConstPtr& entry : m_Entries )
    {
      const Xform* xform = entry->GetXform();
      if ( !xform )
        continue;

      if ( entry->GetInverse() )
        {
          if ( !this->ApplyInverseOfEntry( *entry, v ) )
            return false;
        }
      else
        {
          if ( !xform->InDomain( v ) )
            return false;
          v = xform->Apply( v );
        }
    }
  return true;
}

bool
XformList::GetJacobian( const Xform::SpaceVectorType& v, double& jacobian, const bool correctGlobalScale ) const
{
  Xform::SpaceVectorType p = v;
  jacobian = 1.0;
  for ( const XformListEntry::SmartConstPtr& entry : m_Entries )
    {
      const Xform* xform = entry->GetXform();
      if ( !xform )
        continue;

      if ( entry->GetInverse() )
        {
          if ( correctGlobalScale )
            jacobian *= entry->GetGlobalScale();
          if ( !this->ApplyInverseOfEntry( *entry, p ) )
            return false;

          // A vanishing determinant means the inverse has no finite Jacobian there.
          const double determinant = xform->GetJacobianDeterminant( p );
          if ( determinant == 0 )
            return false;
          jacobian /= determinant;
        }
      else
        {
          if ( !xform->InDomain( p ) )
            return false;
          jacobian *= xform->GetJacobianDeterminant( p );
          if ( correctGlobalScale )
            jacobian /= entry->GetGlobalScale();
          p = xform->Apply( p );
        }
    }
  return true;
}

bool
XformList::AllAffine() const
{
  for ( const XformListEntry::SmartConstPtr& entry : m_Entries )
    if ( !entry->IsAffine() )
      return false;
  return true;
}

XformList
XformList::MakeAllAffine() const
{
  // Affine entries invert exactly; no iterative inverse is left to stop.
  XformList allAffine( 0.0 );
  for ( const XformListEntry::SmartConstPtr& entry : m_Entries )
    allAffine.m_Entries.push_back( entry->CopyAsAffine() );
  return allAffine;
}

std::string
XformList::GetEntryMetaInfo( const XformListEntry& entry, const char* key )
{
  return entry.GetXform() ? entry.GetXform()->GetMetaInfo( key, "" ) : std::string();
}

std::string
XformList::GetFixedImagePath() const
{
  if ( m_Entries.empty() )
    return std::string();
  const XformListEntry& first = *m_Entries.front();
  return GetEntryMetaInfo( first, first.GetInverse() ? "XFORM_MOVING_IMAGE_PATH" : "XFORM_FIXED_IMAGE_PATH" );
}

std::string
XformList::GetMovingImagePath() const
{
  if ( m_Entries.empty() )
    return std::string();
  const XformListEntry& last = *m_Entries.back();
  return GetEntryMetaInfo( last, last.GetInverse() ? "XFORM_FIXED_IMAGE_PATH" : "XFORM_MOVING_IMAGE_PATH" );
}

} // namespace plix
