#include <base/xform/AffineXform.h>

#include <algorithm>

namespace plix
{

void
AffineXform::FillInverse( AffineXform& inverse ) const
{
  inverse.m_LogScaleFactors = m_LogScaleFactors;
  inverse.m_NumberDOFs = m_NumberDOFs;

  // Decomposed about the origin first, then moved to the image of this centre without changing the mapping, so
  // that the inverse's parameters depend only on this transformation, never on what the inverse held before.
  inverse.m_Matrix = m_Matrix.GetInverse();
  std::fill( inverse.RetCenter(), inverse.RetCenter() + 3, 0.0 );
  inverse.DecomposeMatrix();
  inverse.ChangeCenter( this->Apply( SpaceVectorType::FromPointer( this->RetCenter() ) ) );

  if ( m_NumberDOFs == 7 )
    {
      inverse.m_Parameters[7] = inverse.m_Parameters[8] = inverse.m_Parameters[6];
      inverse.m_Matrix.Compose( inverse.m_Parameters, m_LogScaleFactors );
    }
  inverse.UpdateInverse();
}

AffineXform*
AffineXform::MakeInverse() const
{
  AffineXform* inverse = new AffineXform;
  try
    {
      this->FillInverse( *inverse );
    }
  catch ( ... )
    {
      delete inverse;
      throw;
    }

  for ( const char* key : { "SPACE", "XFORM_FIXED_IMAGE_PATH", "XFORM_MOVING_IMAGE_PATH" } )
    inverse->CopyMetaInfo( *this, key );
  return inverse;
}

const AffineXform&
AffineXform::CachedInverse() const
{
  // Made once, under the lock, by whichever thread asks first; from then on every change of this transformation
  // refreshes it, so readers only read.
  if ( !m_HasInverse.load( std::memory_order_acquire ) )
    {
      const std::lock_guard<std::mutex> lock( m_InverseMutex );
      if ( !m_InverseXform )
        {
          m_InverseXform = SmartPtr( this->MakeInverse() );
          m_HasInverse.store( true, std::memory_order_release );
        }
    }
  return *m_InverseXform;
}

AffineXform::SmartPtr
AffineXform::GetInverse()
{
  this->CachedInverse();
  return m_InverseXform;
}

AffineXform::SmartConstPtr
AffineXform::GetInverse() const
{
  this->CachedInverse();
  return m_InverseXform;
}

void
AffineXform::UpdateInverse() const
{
  if ( m_InverseXform )
    this->FillInverse( *m_InverseXform );
}

} // namespace plix
