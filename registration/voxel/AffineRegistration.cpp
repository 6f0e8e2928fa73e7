/*
 * Sets up and steers an affine image registration over a pyramid of resolutions. InitRegistration
 * fixes the roles of the two images, prepares the starting transformation and stacks one
 * functional per level. During the run EnterResolution and DoneResolution walk the stage lists and
 * change the degrees of freedom of the shared m_Xform. GetTransformation undoes an exchange of the
 * images, so it depends on both m_Xform and the flag that InitRegistration set.
 */
#include <registration/voxel/AffineRegistration.h>

#include <registration/voxel/VoxelMatchingAffineFunctional.h>

#include <registration/framework/BestNeighbourOptimizer.h>
#include <registration/framework/ResolutionLevels.h>

#include <base/filter/ReformatVolume.h>
#include <base/numerics/TypedArrayFunctionHistogramMatching.h>

#include <system/Console.h>
#include <system/Exception.h>

#include <algorithm>
#include <cstdio>

namespace plix
{

AffineXform::SmartPtr
AffineRegistration::MakeStartingTransformation() const
{
  if ( !m_InitialTransformation )
    return AffineXform::SmartPtr( new AffineXform );

  // The two flags cancel out: exchanged images need the inverse, and so does an initial
  // transformation given as an inverse, but when both hold it is right as it stands.
  if ( m_ReferenceFloatingSwitched != m_InitialXformIsInverse )
    {
      try
        {
          return AffineXform::SmartPtr( m_InitialTransformation->MakeInverse() );
        }
      catch ( const Exception& )
        {
          StdErr << "ERROR: the initial transformation is singular and cannot be inverted.\n";
          return AffineXform::SmartPtr();
        }
    }
  // This hands out the initial transformation itself, so the translation and centre that
  // InitRegistration sets next are written to that same object.
  return m_InitialTransformation;
}

CallbackResult
AffineRegistration::InitRegistration()
{
  // Any base result other than CALLBACK_CONTINUE is returned before the volumes are dereferenced
  // below.
  const CallbackResult baseResult = this->VoxelRegistration::InitRegistration();
  if ( baseResult != CALLBACK_CONTINUE )
    return baseResult;

  // Voxels of 1 cubic mm in m_Volume_1 and 8 in m_Volume_2 lead to an exchange. Equal voxel
  // volumes keep the roles because the comparison is strict.
  m_ReferenceFloatingSwitched = !m_NoSwitch && ( m_Volume_1->AverageVoxelVolume() < m_Volume_2->AverageVoxelVolume() );
  m_ReferenceVolume = m_ReferenceFloatingSwitched ? m_Volume_2 : m_Volume_1;
  m_FloatingVolume = m_ReferenceFloatingSwitched ? m_Volume_1 : m_Volume_2;

  // Matching follows the images as set, not their roles after an exchange. It has to precede the
  // resampling so that the coarse levels are built from matched values.
  if ( m_MatchFltToRefHistogram )
    m_Volume_2->GetData()->ApplyFunctionObject(
        TypedArrayFunctionHistogramMatching( *m_Volume_2->GetData(), *m_Volume_1->GetData(), 1024 ) );

  const AffineXform::SmartPtr xform = this->MakeStartingTransformation();
  if ( !xform )
    return CALLBACK_FAILED;

  // Crop centres at 100 in the reference and 90 in the floating image give a translation of -10,
  // which takes the one centre to the other. The centres are those of the roles after the
  // exchange.
  if ( m_InitialAlignCenters )
    xform->SetTranslation( m_FloatingVolume->GetCenterCropRegion() - m_ReferenceVolume->GetCenterCropRegion() );
  xform->ChangeCenter( m_ReferenceVolume->GetCenterCropRegion() );
  m_Xform = xform;

  // Finest level first, so that the coarsest is on top of the stack and runs first.
  std::vector<std::pair<UniformVolume::SmartPtr, UniformVolume::SmartPtr>> levels;
  if ( m_UseOriginalData )
    levels.emplace_back( m_ReferenceVolume, m_FloatingVolume );
  // The pair is carried through the loop, so each level is resampled from the one before it and
  // not from the original images.
  UniformVolume::SmartPtr reference = m_ReferenceVolume, floating = m_FloatingVolume;
  for ( const double spacing :
        ResolutionLevels::GetResampledSpacings( m_Sampling, m_ReferenceVolume->GetMinDelta(), m_FloatingVolume->GetMinDelta(),
                                                ( m_CoarsestResolution > 0 ) ? m_CoarsestResolution : m_Exploration ) )
    {
      reference = UniformVolume::SmartPtr( reference->GetResampled( spacing ) );
      floating = UniformVolume::SmartPtr( floating->GetResampled( spacing ) );
      levels.emplace_back( reference, floating );
    }

  if ( levels.empty() )
    {
      StdErr << "ERROR: the registration has no resolution level: the original data are omitted and the sampling exceeds the coarsest "
                "resolution.\n";
      return CALLBACK_FAILED;
    }

  m_FunctionalStack = std::stack<Functional::SmartPtr>();
  for ( const auto& [levelReference, levelFloating] : levels )
    {
      Functional::SmartPtr functional( VoxelMatchingAffineFunctional::Create( m_Metric, levelReference, levelFloating, xform ) );
      if ( !functional )
        {
          StdErr << "ERROR: no affine voxel functional for metric " << m_Metric << " and floating data class "
                 << static_cast<int>( levelFloating->GetData()->GetDataClass() ) << ".\n";
          // The levels already pushed are dropped, so a failed start leaves no partial pyramid
          // behind.
          m_FunctionalStack = std::stack<Functional::SmartPtr>();
          return CALLBACK_FAILED;
        }
      m_FunctionalStack.push( functional );
    }

  try
    {
      m_Optimizer = Optimizer::SmartPtr( new BestNeighbourOptimizer( m_OptimizerStepFactor ) );
    }
  catch ( const Exception& ex )
    {
      StdErr << "ERROR: " << ex.what() << "\n";
      return CALLBACK_FAILED;
    }
  m_Optimizer->SetCallback( m_Callback );

  m_Stages.Start( m_NumberDOFs, m_NumberDOFsFinal );
  return CALLBACK_CONTINUE;
}

void
AffineRegistration::EnterResolution( ParameterVectorPtr& v, Functional::SmartPtr& functional, const int level, const int total )
{
  const short stage = m_Stages.Enter( level == total );
  // A code outside the supported set is capped, not rejected: an unsupported 20 becomes 12, while
  // an unsupported code below 12 passes unchanged.
  const int numberDOFs = AffineXform::GetSupportedDOFs().count( stage ) ? stage : std::min<int>( 12, stage );
  AffineXform::SmartPtr::DynamicCastFrom( m_Xform )->SetNumberDOFs( numberDOFs );
  if ( m_Callback )
    {
      char comment[64];
      snprintf( comment, sizeof( comment ), "Setting Number DOFs to %d.", numberDOFs );
      m_Callback->Comment( comment );
    }

  this->VoxelRegistration::EnterResolution( v, functional, level, total );
}

int
AffineRegistration::DoneResolution( ParameterVectorPtr& v, Functional::SmartPtr& functional, const int level, const int total )
{
  // The base's verdict is discarded on purpose of the stage walk: the level is repeated until the
  // stage list reports its end.
  this->VoxelRegistration::DoneResolution( v, functional, level, total );
  return m_Stages.Advance();
}

AffineXform::SmartPtr
AffineRegistration::GetTransformation() const
{
  const AffineXform::SmartPtr xform = AffineXform::SmartPtr::DynamicCastFrom( m_Xform );
  // The inverse is a separate object, whereas without an exchange the caller receives the live
  // m_Xform.
  if ( m_ReferenceFloatingSwitched )
    return xform->GetInverse();
  return xform;
}

UniformVolume::SmartPtr
AffineRegistration::GetReformattedFloatingImage( const Interpolators::InterpolationEnum interpolation ) const
{
  ReformatVolume reformat;
  reformat.SetInterpolation( interpolation );
  // The images as set are used here, whatever their roles were, because GetTransformation already
  // maps in that direction.
  reformat.SetReferenceVolume( m_Volume_1 );
  reformat.SetFloatingVolume( m_Volume_2 );
  reformat.SetAffineXform( this->GetTransformation() );
  return reformat.PlainReformat();
}

} // namespace plix
