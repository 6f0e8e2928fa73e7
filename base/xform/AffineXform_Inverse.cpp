#include <base/xform/AffineXform.h>

namespace plix
{

AffineXform*
AffineXform::MakeInverse() const
{
  AffineXform* inverse = new AffineXform;
  try
    {
      inverse->m_LogScaleFactors = m_LogScaleFactors;
      inverse->SetNumberDOFs( m_NumberDOFs );

      // Decomposed about the origin first, then moved to the image of this centre without changing the mapping.
      inverse->m_Matrix = m_Matrix.GetInverse();
      inverse->DecomposeMatrix();
      inverse->ChangeCenter( this->Apply( SpaceVectorType::FromPointer( this->RetCenter() ) ) );

      if ( m_NumberDOFs == 7 )
        {
          inverse->m_Parameters[7] = inverse->m_Parameters[8] = inverse->m_Parameters[6];
          inverse->m_Matrix.Compose( inverse->m_Parameters, m_LogScaleFactors );
        }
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

AffineXform::SmartPtr
AffineXform::GetInverse()
{
  static_cast<const AffineXform&>( *this ).GetInverse();
  return m_InverseXform;
}

AffineXform::SmartConstPtr
AffineXform::GetInverse() const
{
  if ( m_InverseXform )
    this->UpdateInverse();
  else
    m_InverseXform = SmartPtr( this->MakeInverse() );
  return m_InverseXform;
}

void
AffineXform::UpdateInverse() const
{
  if ( !m_InverseXform )
    return;

  m_InverseXform->m_NumberDOFs = m_NumberDOFs;
  m_InverseXform->m_LogScaleFactors = m_LogScaleFactors;
  m_InverseXform->m_Matrix = m_Matrix.GetInverse();
  m_InverseXform->DecomposeMatrix();
}

} // namespace plix
