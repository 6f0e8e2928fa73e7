/*
 * Changes the affine part of a warp by moving its control points and updating the stored initial
 * transformation to match. Points are row vectors multiplied from the left, so in a matrix product
 * the left factor acts first.
 */
#include <base/xform/WarpXform.h>

namespace plix
{

void
WarpXform::ApplyToControlPoints( const AffineXform::MatrixType& matrix )
{
  for ( size_t n = 0; n < m_NumberOfControlPoints; ++n )
    this->SetShiftedControlPointPositionByOffset( this->GetShiftedControlPointPositionByOffset( n ) * matrix, n );
}

void
WarpXform::ReplaceInitialAffine( const AffineXform* newAffine )
{
  // The control points sit at the old initial transformation's images: undo it first, then apply the new one.
  AffineXform::MatrixType change = AffineXform::MatrixType::Identity();
  // The inverse is taken before any point moves, so a singular old matrix throws with the warp
  // still unchanged.
  if ( m_InitialAffineXform )
    change = m_InitialAffineXform->GetMatrix().GetInverse();
  if ( newAffine )
    change *= newAffine->GetMatrix();
  this->ApplyToControlPoints( change );

  // Cloning keeps later changes to the caller's transformation out of this warp.
  m_InitialAffineXform = newAffine ? newAffine->Clone() : AffineXform::SmartPtr( new AffineXform );
  m_InitialAffineXform->CopyMetaInfo( *this, "XFORM_FIXED_IMAGE_PATH" );
  m_InitialAffineXform->CopyMetaInfo( *this, "XFORM_MOVING_IMAGE_PATH" );
}

void
WarpXform::ConcatAffine( const AffineXform* affine )
{
  this->ApplyToControlPoints( affine->GetMatrix() );

  // Concat below alters the object in place, so a shared one is cloned first to leave its other
  // holders unaffected.
  if ( !m_InitialAffineXform )
    m_InitialAffineXform = AffineXform::SmartPtr( new AffineXform );
  else if ( m_InitialAffineXform.GetReferenceCount() != 1 )
    m_InitialAffineXform = m_InitialAffineXform->Clone();
  m_InitialAffineXform->Concat( *affine );
}

} // namespace plix
