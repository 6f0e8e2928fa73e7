/*
 * Runs the affine alignment of two images as a series of optimisations from coarse to fine.
 * InitRegistration checks the settings, fixes the starting transformation and stacks one parameter
 * record per level; MakeFunctional later turns such a record into a functional on resampled or
 * original images. EnterResolution and DoneResolution walk through the stages of degrees of
 * freedom within a level. They all act on the one transformation in m_Xform, so each stage goes on
 * from where the one before it stopped. InitRegistration has to come first, since it sets the
 * volumes, the transformation and the stages that the others use.
 */
#include <registration/imagepair/ImagePairAffineRegistration.h>

#include <registration/framework/BestNeighbourOptimizer.h>
#include <registration/framework/ResolutionLevels.h>
#include <registration/imagepair/ImagePairAffineRegistrationFunctional.h>
#include <registration/imagepair/ImagePairSymmetricAffineRegistrationFunctional.h>

#include <base/filter/ReformatVolume.h>
#include <base/numerics/TypedArrayFunctionHistogramMatching.h>

#include <system/Console.h>
#include <system/Exception.h>
#include <system/ExitException.h>
#include <system/InternalCheck.h>

#include <cstdio>
#include <string>

namespace plix
{

// Reads m_Volume_1 and m_Volume_2 because m_ReferenceVolume and m_FloatingVolume are not assigned
// until the checks have passed.
void
ImagePairAffineRegistration::RefuseUnusableSettings() const
{
  if ( ( m_Metric < 0 ) || ( m_Metric > 5 ) )
    RefuseSettings( "unknown registration metric " + std::to_string( m_Metric ) + "; the metrics are numbered 0 to 5" );

  if ( m_SymmetricFwdBwd && ( m_Metric == 3 ) )
    RefuseSettings( "the symmetric affine registration does not support the root mean squared difference metric (rms); "
                    "use the mean squared difference (msd) instead" );

  // Both lists are checked up front, so a bad final stage is reported at once and not after all
  // the coarser levels have run. An empty list passes.
  for ( const std::vector<short>* list : { &m_NumberOfDOFs, &m_NumberOfDOFsFinal } )
    for ( const short dofs : *list )
      if ( !AffineXform::GetSupportedDOFs().count( dofs ) )
        RefuseSettings( "DOF number " + std::to_string( dofs ) + " is not supported." );

  if ( ( m_RestrictToInPlane < -1 ) || ( m_RestrictToInPlane > 2 ) )
    RefuseSettings( "unknown in-plane restriction axis " + std::to_string( m_RestrictToInPlane )
                    + "; the axes are 0 (x), 1 (y) and 2 (z), and -1 is none" );

  // The pairs hold pointers to the smart pointers, hence the double dereference; the null test has
  // to stay ahead of the GetData and CropRegion calls.
  for ( const auto& [volume, name] : { std::pair( &m_Volume_1, "reference" ), std::pair( &m_Volume_2, "floating" ) } )
    {
      if ( !*volume || !( *volume )->GetData() )
        RefuseSettings( std::string( "the " ) + name + " image has no data" );
      // No voxel of an empty region is ever compared: the registration would end at its start with a value for no samples.
      if ( !( ( *volume )->CropRegion().Size() > 0 ) )
        RefuseSettings( std::string( "the crop region of the " ) + name + " image is empty" );
    }
}

// Needs m_ReferenceVolume and m_FloatingVolume to be set. It runs after histogram matching, so an
// initialiser that looks at intensities sees the matched values.
AffineXform::SmartPtr
ImagePairAffineRegistration::MakeStartingTransformation() const
{
  if ( m_InitialTransformation )
    {
      if ( !m_InitialXformIsInverse )
        return m_InitialTransformation;
      try
        {
          // The inverse is an object of its own, so here the optimisation does not write into the
          // transformation that was handed in.
          return AffineXform::SmartPtr( m_InitialTransformation->MakeInverse() );
        }
      catch ( const Exception& )
        {
          RefuseSettings( "the initial transformation is singular and cannot be inverted" );
        }
    }

  AffineXform::SmartPtr initial;
  try
    {
      // An exception leaves the pointer null, so a throwing initialiser and one that returns
      // nothing end in the same refusal below.
      initial = MakeInitialAffineTransformation::Create( *m_ReferenceVolume, *m_FloatingVolume, m_Initializer );
    }
  catch ( const Exception& )
    {
      // Principal axes of an image without intensity variation cannot be inverted.
    }
  if ( !initial )
    RefuseSettings( "the initializer " + MakeInitialAffineTransformation::GetModeName( m_Initializer )
                    + " cannot make an initial transformation from these images" );
  return initial;
}

int
ImagePairAffineRegistration::InitRegistration()
{
  // Has to precede everything else: the histogram matching further down overwrites the floating
  // image's values and could not be undone after a refusal.
  this->RefuseUnusableSettings();

  const int baseResult = this->Superclass::InitRegistration();
  if ( baseResult )
    return baseResult;

  m_ReferenceVolume = m_Volume_1;
  m_FloatingVolume = m_Volume_2;

  if ( m_MatchFltToRefHistogram )
    {
      // The volume is shared with m_Volume_2, so the matched values also show up in the image made
      // by GetReformattedFloatingImage.
      TypedArray& data = *m_FloatingVolume->GetData();
      data.ApplyFunctionObject( TypedArrayFunctionHistogramMatching( data, *m_ReferenceVolume->GetData(), 1024 ) );
    }

  const AffineXform::SmartPtr xform = this->MakeStartingTransformation();
  // With the centre in the middle of the compared region, a small change of angle or scale moves
  // the images only a little there, instead of swinging them about a distant origin.
  xform->ChangeCenter( m_ReferenceVolume->GetCenterCropRegion() );
  m_Xform = xform;

  const double minDeltaRef = m_ReferenceVolume->GetMinDelta(), minDeltaFlt = m_FloatingVolume->GetMinDelta();
  // Written as a negated comparison so that a NaN spacing is refused along with zero and negative
  // ones.
  if ( !( ResolutionLevels::GetFinestSpacing( m_Sampling, minDeltaRef, minDeltaFlt ) > 0 ) )
    RefuseSettings( "the image spacing must be positive to build the resolution levels" );

  // Pushed first, so it lies at the bottom of the stack and the original data are used last.
  if ( m_UseOriginalData )
    m_ParameterStack.push( LevelParameters::SmartPtr( new LevelParameters( -1 ) ) );

  // Without a positive coarsest resolution the largest optimiser step takes its place: -1 with an
  // exploration of 8 gives 8.
  const double coarsest = ( m_CoarsestResolution > 0 ) ? m_CoarsestResolution : m_Exploration;
  // The stack reverses this list: the spacing pushed last belongs to the level that runs first.
  for ( const double spacing : ResolutionLevels::GetResampledSpacings( m_Sampling, minDeltaRef, minDeltaFlt, coarsest ) )
    m_ParameterStack.push( LevelParameters::SmartPtr( new LevelParameters( spacing ) ) );

  m_Optimizer = Optimizer::SmartPtr( new BestNeighbourOptimizer( m_OptimizerStepFactor ) );
  m_Optimizer->SetCallback( m_Callback );

  // Must happen before the first EnterResolution, which asks m_Stages for its stage.
  m_Stages.Start( m_NumberOfDOFs, m_NumberOfDOFsFinal );
  return 0;
}

Functional::SmartPtr
ImagePairAffineRegistration::MakeFunctional( const int, const ImagePairRegistration::LevelParameters* parameters )
{
  const LevelParameters* affineParameters = dynamic_cast<const LevelParameters*>( parameters );
  if ( !affineParameters )
    {
      StdErr << "CODING ERROR: wrong RTTI for 'parameters'\n";
      throw ExitException( 1 );
    }
  const AffineXform::SmartPtr xform = this->GetTransformation();
  if ( !xform )
    {
      StdErr << "CODING ERROR: wrong RTTI for 'this->m_Xform'\n";
      throw ExitException( 1 );
    }

  UniformVolume::SmartPtr referenceVolume = m_ReferenceVolume;
  UniformVolume::SmartPtr floatingVolume = m_FloatingVolume;
  // Each level resamples the full images and not the previous level's result, so interpolation
  // losses do not add up. The record with -1 skips this and keeps the original volumes.
  if ( affineParameters->m_Resolution > 0 )
    {
      referenceVolume = UniformVolume::SmartPtr( referenceVolume->GetResampled( affineParameters->m_Resolution, false ) );
      floatingVolume = UniformVolume::SmartPtr( floatingVolume->GetResampled( affineParameters->m_Resolution, false ) );
    }

  if ( m_SymmetricFwdBwd )
    {
      const ImagePairSymmetricAffineRegistrationFunctional::SmartPtr functional( ImagePairSymmetricAffineRegistrationFunctional::Create(
          m_Metric, referenceVolume, floatingVolume, m_FloatingImageInterpolation, xform ) );
      PLIX_INTERNAL_CHECK( functional );
      functional->SetForceOutside( m_ForceOutsideFlag, m_ForceOutsideValue );
      // Axis 0 is a real restriction (x), so only negative values mean none.
      if ( m_RestrictToInPlane >= 0 )
        functional->SetRestrictToInPlane( m_RestrictToInPlane );
      return functional;
    }

  const ImagePairAffineRegistrationFunctional::SmartPtr functional(
      ImagePairAffineRegistrationFunctional::Create( m_Metric, referenceVolume, floatingVolume, m_FloatingImageInterpolation, xform ) );
  PLIX_INTERNAL_CHECK( functional );
  functional->SetForceOutside( m_ForceOutsideFlag, m_ForceOutsideValue );
  if ( m_RestrictToInPlane >= 0 )
    functional->SetRestrictToInPlane( m_RestrictToInPlane );
  return functional;
}

void
ImagePairAffineRegistration::EnterResolution( Functional::ParameterVectorType::SmartPtr& v, Functional::SmartPtr& f, const int level,
                                              const int total )
{
  // Only the last level, where level equals total, may use the final stages: with 4 levels that is
  // level 4.
  const short stage = m_Stages.Enter( level == total );
  const AffineXform::SmartPtr xform = this->GetTransformation();
  if ( xform )
    {
      xform->SetNumberDOFs( stage );
      if ( m_Callback )
        {
          // The longest text, with a short of six characters, takes 31 bytes including the
          // terminator.
          char comment[64];
          snprintf( comment, sizeof( comment ), "Setting Number DOFs to %d.", static_cast<int>( stage ) );
          m_Callback->Comment( comment );
        }
    }

  this->Superclass::EnterResolution( v, f, level, total );
}

int
ImagePairAffineRegistration::DoneResolution( Functional::ParameterVectorType::SmartPtr& v, Functional::SmartPtr& f, const int level,
                                             const int total )
{
  // The stages alone decide whether the level is finished. With stages 6 and 12, the level is run
  // again after 6 and is done after 12.
  this->Superclass::DoneResolution( v, f, level, total );
  return m_Stages.Advance();
}

AffineXform::SmartPtr
ImagePairAffineRegistration::GetTransformation() const
{
  return AffineXform::SmartPtr::DynamicCastFrom( m_Xform );
}

UniformVolume::SmartPtr
ImagePairAffineRegistration::GetReformattedFloatingImage( const Interpolators::InterpolationEnum interpolation ) const
{
  // Uses the full input volumes, not the resampled ones of a level, whichever level ran last.
  ReformatVolume reformat;
  reformat.SetInterpolation( interpolation );
  reformat.SetReferenceVolume( m_Volume_1 );
  reformat.SetFloatingVolume( m_Volume_2 );
  reformat.SetAffineXform( this->GetTransformation() );
  return reformat.PlainReformat();
}

} // namespace plix
