/*
 * Drives a multi-resolution B-spline registration of two images, in one direction or, with a
 * positive inverse consistency weight, in both at once. InitRegistration checks the settings,
 * builds the warp or warps, stacks the resolution levels and creates the optimiser. For a level,
 * MakeFunctional prepares the images and the functional, EnterResolution gives that functional the
 * current warps and weights, and DoneResolution refines the control point grid when the schedule
 * asks for it. The warps are shared state that lives across levels, while the functional and its
 * resampled images belong to one level.
 */
#include <registration/imagepair/ImagePairNonrigidRegistration.h>

#include <registration/framework/BestDirectionOptimizer.h>
#include <registration/framework/BestNeighbourOptimizer.h>
#include <registration/framework/ResolutionLevels.h>
#include <registration/imagepair/ImagePairNonrigidRegistrationFunctional.h>
#include <registration/imagepair/ImagePairSymmetricNonrigidRegistrationFunctional.h>

#include <base/filter/ReformatVolume.h>
#include <base/numerics/TypedArrayFunctionHistogramMatching.h>

#include <system/Console.h>
#include <system/ExitException.h>
#include <system/InternalCheck.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace plix
{

namespace
{

/// A deep copy whose crop regions, both index and coordinate, are those of the volume: clones start uncropped,
/// and a histogram-matched image must keep the region that preprocessing chose.
UniformVolume::SmartPtr
NonrigidRegistrationCloneCropped( const UniformVolume& volume )
{
  const UniformVolume::SmartPtr copy = volume.Clone();
  // The coordinate region is set first and the index region copied after it, so that the exact
  // voxel bounds are the ones that remain.
  copy->SetHighResCropRegion( volume.GetHighResCropRegion() );
  // Written directly: deriving it from the coordinate region again could round a bound to the neighbouring voxel.
  copy->CropRegion() = volume.CropRegion();
  return copy;
}

} // namespace

ImagePairNonrigidRegistration::ImagePairNonrigidRegistration()
{
  m_Metric = 0;
  // 3 selects the best-direction optimiser; the only other number that RefuseUnusableSettings
  // accepts is 0.
  m_Algorithm = 3;
}

void
ImagePairNonrigidRegistration::RefuseUnusableSettings() const
{
  if ( ( m_Metric < 0 ) || ( m_Metric > 5 ) )
    RefuseSettings( "unknown registration metric " + std::to_string( m_Metric ) + "; the metrics are numbered 0 to 5" );

  if ( ( m_Algorithm != 0 ) && ( m_Algorithm != 3 ) )
    RefuseSettings( "unknown optimiser " + std::to_string( m_Algorithm ) + "; 0 is the best-neighbour and 3 the best-direction optimiser" );

  // The condition is a negated "greater than", so that NaN is refused too, and the finite test
  // catches infinity. An initial warp brings its own control point grid, so the spacing is not
  // checked when there is one.
  if ( !m_InitialWarpXform && !( ( m_GridSpacing > 0 ) && std::isfinite( m_GridSpacing ) ) )
    RefuseSettings( "the control point grid spacing must be a positive number of millimetres, but it is "
                    + std::to_string( m_GridSpacing ) );

  // The same test, weight above 0, decides here, in InitRegistration and in MakeFunctional whether
  // the registration is symmetric. Keep the three alike: the backward warp must exist whenever the
  // symmetric functional is made.
  if ( m_InverseConsistencyWeight > 0 )
    {
      if ( m_Metric == 3 )
        RefuseSettings( "the inverse-consistent (symmetric) registration does not support the root mean squared difference metric (rms); "
                        "use the mean squared difference (msd) instead" );
      if ( m_InitialWarpXform )
        RefuseSettings( "the inverse-consistent (symmetric) registration cannot start from an initial B-spline transformation, "
                        "which has no backward transformation" );
    }
}

SplineWarpXform::SmartPtr
ImagePairNonrigidRegistration::MakeWarpXform( const Xform::SpaceVectorType& domain, const AffineXform* initialAffine ) const
{
  // Forward and backward warps share the spacing and flags and differ only in domain and initial
  // affine: the forward one covers the reference image, the backward one the floating image.
  const SplineWarpXform::SmartPtr warp( new SplineWarpXform( domain, m_GridSpacing, initialAffine, m_ExactGridSpacing ) );
  warp->SetIgnoreEdge( m_IgnoreEdge );
  warp->SetFastMode( m_FastMode );
  return warp;
}

int
ImagePairNonrigidRegistration::InitRegistration()
{
  PLIX_INTERNAL_CHECK( m_Volume_1 && m_Volume_2 && m_InitialTransformation );
  // Settings are refused before any member is changed or any grid is allocated.
  this->RefuseUnusableSettings();

  m_ReferenceVolume = m_Volume_1;
  m_FloatingVolume = m_Volume_2;

  m_InitialTransformation->ChangeCenter( m_FloatingVolume->GetCenterCropRegion() );

  // A given warp is used as it is, grid included, so the affine transformation does not enter it.
  // Only the two evaluation flags are brought in line with the settings.
  if ( m_InitialWarpXform )
    {
      m_InitialWarpXform->SetIgnoreEdge( m_IgnoreEdge );
      m_InitialWarpXform->SetFastMode( m_FastMode );
      m_Xform = m_InitialWarpXform;
    }
  else
    {
      // A transformation without an inverse maps the reference onto a plane, a line or a point of the floating
      // image (a hand-written scale of 0, say): the registration would compare the reference with a few floating
      // values and still report success.
      AffineXform::SmartPtr inverse;
      // The inverse is computed for a one-directional run as well, where it serves purely as the
      // test for a singular matrix.
      try
        {
          inverse = AffineXform::SmartPtr( m_InitialTransformation->MakeInverse() );
        }
      catch ( const Exception& )
        {
          RefuseSettings( ( m_InverseConsistencyWeight > 0 )
                              ? "the initial affine transformation is singular, so the backward transformation of the inverse-consistent "
                                "registration cannot be initialised"
                              : "the initial affine transformation is singular" );
        }
      m_Xform = this->MakeWarpXform( m_ReferenceVolume->m_Size, m_InitialTransformation.GetPtr() );
      // The backward warp starts from the inverse affine, so that both directions describe the
      // same initial mapping.
      if ( m_InverseConsistencyWeight > 0 )
        m_InverseWarpXform = this->MakeWarpXform( m_FloatingVolume->m_Size, inverse.GetPtr() );
    }

  // The default is a quarter of the largest control point spacing: a spacing of 40 mm gives an
  // exploration of 10 mm. It is read from the warp and not from m_GridSpacing, because an initial
  // warp has its own grid. The coarsest resolution falls back on this value, so the order of the
  // two defaults matters.
  if ( m_Exploration <= 0 )
    m_Exploration = 0.25 * this->GetTransformation()->m_Spacing.MaxValue();

  if ( m_CoarsestResolution <= 0 )
    m_CoarsestResolution = m_Exploration;

  // Before the level stack: an infinite coarsest resolution would never end it, a resolution of 0 never grow.
  this->CheckStepParametersFinite();
  const double minDeltaRef = m_ReferenceVolume->GetMinDelta(), minDeltaFlt = m_FloatingVolume->GetMinDelta();
  if ( !( ResolutionLevels::GetFinestSpacing( m_Sampling, minDeltaRef, minDeltaFlt ) > 0 ) )
    RefuseSettings( "the image spacing must be positive to build the resolution levels" );

  // The stack returns the last entry pushed first, so this level, pushed before the others, is
  // reached last. Its resolution of -1 fails the "> 0" test in MakeFunctional, which then leaves
  // the images at their original sampling.
  if ( m_UseOriginalData )
    m_ParameterStack.push( LevelParameters::SmartPtr( new LevelParameters( -1 ) ) );

  for ( const double spacing : ResolutionLevels::GetResampledSpacings( m_Sampling, minDeltaRef, minDeltaFlt, m_CoarsestResolution ) )
    m_ParameterStack.push( LevelParameters::SmartPtr( new LevelParameters( spacing ) ) );

  if ( m_Algorithm == 0 )
    {
      m_Optimizer = Optimizer::SmartPtr( new BestNeighbourOptimizer( m_OptimizerStepFactor ) );
    }
  else
    {
      // The plain pointer is kept just long enough to call SetUseMaxNorm, which is set on the
      // concrete class; m_Optimizer then owns the object.
      BestDirectionOptimizer* optimizer = new BestDirectionOptimizer( m_OptimizerStepFactor, 0.1 );
      optimizer->SetUseMaxNorm( m_UseMaxNorm );
      m_Optimizer = Optimizer::SmartPtr( optimizer );
    }
  m_Optimizer->SetCallback( m_Callback );

  // The level stack exists already, so a sampling derived here does not change the levels.
  return this->Superclass::InitRegistration();
}

Functional::SmartPtr
ImagePairNonrigidRegistration::MakeFunctional( const int level, const ImagePairRegistration::LevelParameters* parameters )
{
  // The driver passes levels by their base class, but the resolution is read from the derived one,
  // which InitRegistration put on the stack.
  const LevelParameters* nonrigidParameters = dynamic_cast<const LevelParameters*>( parameters );
  if ( !nonrigidParameters )
    {
      StdErr << "CODING ERROR: wrong RTTI for 'parameters'\n";
      throw ExitException( 1 );
    }
  if ( !this->GetTransformation() )
    {
      StdErr << "CODING ERROR: wrong RTTI for 'this->m_Xform'\n";
      throw ExitException( 1 );
    }

  UniformVolume::SmartPtr referenceVolume = m_ReferenceVolume;
  UniformVolume::SmartPtr floatingVolume = m_FloatingVolume;

  if ( ( level == 0 ) && m_MatchFltToRefHistogram )
    {
      // Matching rewrites the voxel values in place, so it works on a copy and leaves
      // m_FloatingVolume untouched.
      floatingVolume = NonrigidRegistrationCloneCropped( *floatingVolume );
      TypedArray& data = *floatingVolume->GetData();
      data.ApplyFunctionObject( TypedArrayFunctionHistogramMatching( data, *referenceVolume->GetData(), 1024 ) );
    }
  else if ( m_RepeatMatchFltToRefHistogram )
    {
      floatingVolume = NonrigidRegistrationCloneCropped( *floatingVolume );
      // The histogram is taken from the floating image as the current warp maps it onto the
      // reference grid, so both histograms cover the same space. Nearest neighbour keeps original
      // grey values instead of blending new ones. The resulting mapping is applied to a fresh copy
      // of the unwarped image, so repeated matching does not accumulate.
      const UniformVolume::SmartPtr reformatted = this->GetReformattedFloatingImage( Interpolators::NEAREST_NEIGHBOR );
      floatingVolume->GetData()->ApplyFunctionObject(
          TypedArrayFunctionHistogramMatching( *reformatted->GetData(), *referenceVolume->GetData(), 1024 ) );
    }

  // Resampling comes after matching, so the histograms are those of the full-resolution data.
  if ( nonrigidParameters->m_Resolution > 0 )
    {
      referenceVolume = UniformVolume::SmartPtr( referenceVolume->GetResampled( nonrigidParameters->m_Resolution, false ) );
      floatingVolume = UniformVolume::SmartPtr( floatingVolume->GetResampled( nonrigidParameters->m_Resolution, false ) );
    }

  if ( m_InverseConsistencyWeight > 0 )
    {
      const ImagePairSymmetricNonrigidRegistrationFunctional::SmartPtr functional
          = ImagePairSymmetricNonrigidRegistrationFunctional::Create( m_Metric, referenceVolume, floatingVolume,
                                                                      m_FloatingImageInterpolation );
      // InitRegistration has already refused metric numbers outside 0 to 5, and 3 for this
      // symmetric case, so a null here is a programming error and not a user's mistake.
      PLIX_INTERNAL_CHECK( functional );
      functional->SetInverseConsistencyWeight( m_InverseConsistencyWeight );
      functional->SetAdaptiveFixParameters( m_AdaptiveFixParameters );
      functional->SetAdaptiveFixThreshFactor( m_AdaptiveFixThreshFactor );
      functional->SetJacobianConstraintWeight( m_JacobianConstraintWeight );
      functional->SetGridEnergyWeight( m_GridEnergyWeight );
      return functional;
    }

  const ImagePairNonrigidRegistrationFunctional::SmartPtr functional
      = ImagePairNonrigidRegistrationFunctional::Create( m_Metric, referenceVolume, floatingVolume, m_FloatingImageInterpolation );
  PLIX_INTERNAL_CHECK( functional );
  functional->SetActiveCoordinates( m_RestrictToAxes );
  functional->SetAdaptiveFixParameters( m_AdaptiveFixParameters );
  functional->SetAdaptiveFixThreshFactor( m_AdaptiveFixThreshFactor );
  functional->SetJacobianConstraintWeight( m_JacobianConstraintWeight );
  functional->SetForceOutside( m_ForceOutsideFlag, m_ForceOutsideValue );
  functional->SetGridEnergyWeight( m_GridEnergyWeight );
  return functional;
}

void
ImagePairNonrigidRegistration::EnterResolution( Functional::ParameterVectorType::SmartPtr& v, Functional::SmartPtr& f, const int level,
                                                const int total )
{
  // The weights are scaled in local copies, so the relaxation ends with its pass: a weight of 0.5
  // with a relax factor of 2 is 1 in a relaxed pass and 0.5 again in the next normal one. These
  // values replace the ones that MakeFunctional set.
  float gridEnergyWeight = m_GridEnergyWeight;
  float jacobianConstraintWeight = m_JacobianConstraintWeight;
  float inverseConsistencyWeight = m_InverseConsistencyWeight;
  if ( m_Schedule.IsRelaxedPass( this->GetScheduleSettings() ) )
    {
      gridEnergyWeight *= m_RelaxWeight;
      jacobianConstraintWeight *= m_RelaxWeight;
      inverseConsistencyWeight *= m_RelaxWeight;
    }

  const SplineWarpXform::SmartPtr warp = this->GetTransformation();
  const ImagePairNonrigidRegistrationFunctional::SmartPtr nonrigid
      = ImagePairNonrigidRegistrationFunctional::SmartPtr::DynamicCastFrom( f );
  if ( nonrigid )
    {
      nonrigid->SetWarpXform( warp );
      if ( m_RelaxToUnfold )
        warp->RelaxToUnfold();
      nonrigid->SetGridEnergyWeight( gridEnergyWeight );
      nonrigid->SetJacobianConstraintWeight( jacobianConstraintWeight );
    }
  else
    {
      const ImagePairSymmetricNonrigidRegistrationFunctional::SmartPtr symmetric
          = ImagePairSymmetricNonrigidRegistrationFunctional::SmartPtr::DynamicCastFrom( f );
      if ( !symmetric )
        {
          StdErr << "Fatal coding error: Non-nonrigid functional in ImagePairNonrigidRegistration::EnterResolution.\n";
          abort();
        }
      // The backward warp is not null here, since InitRegistration creates it under the same
      // weight condition that selects this functional.
      symmetric->SetWarpXform( warp, m_InverseWarpXform );
      if ( m_RelaxToUnfold )
        {
          warp->RelaxToUnfold();
          m_InverseWarpXform->RelaxToUnfold();
        }
      symmetric->SetGridEnergyWeight( gridEnergyWeight );
      symmetric->SetJacobianConstraintWeight( jacobianConstraintWeight );
      symmetric->SetInverseConsistencyWeight( inverseConsistencyWeight );
    }

  // The base class takes over only once the functional has its warp and the weights of this pass.
  this->Superclass::EnterResolution( v, f, level, total );
}

int
ImagePairNonrigidRegistration::DoneResolution( Functional::ParameterVectorType::SmartPtr& v, Functional::SmartPtr& f, const int level,
                                               const int total )
{
  const GridRefinementSchedule::Decision decision = m_Schedule.DonePass( this->GetScheduleSettings(), level, total );
  if ( decision.m_Refine )
    {
      const SplineWarpXform::SmartPtr warp = this->GetTransformation();
      if ( warp )
        {
          warp->Refine();
          // Both grids are refined in the same pass; a one-directional run has no backward warp.
          if ( m_InverseWarpXform )
            m_InverseWarpXform->Refine();
        }
      // Refinement adds control points, so the old vector no longer fits the parameters. It is
      // read again after both warps have been refined and before the base class receives it.
      f->GetParamVector( *v );
      if ( m_Callback )
        m_Callback->Comment( "Refined control point grid." );
    }

  // The base class call stands first because "&&" would skip it whenever the schedule wants
  // another pass on this level. The result is nonzero only when both agree that the level is
  // finished.
  return this->Superclass::DoneResolution( v, f, level, total ) && decision.m_LevelFinished;
}

SplineWarpXform::SmartPtr
ImagePairNonrigidRegistration::GetTransformation() const
{
  // The result is null when m_Xform is unset or is not a B-spline warp; MakeFunctional tests for
  // this before it goes on.
  return SplineWarpXform::SmartPtr::DynamicCastFrom( m_Xform );
}

UniformVolume::SmartPtr
ImagePairNonrigidRegistration::GetReformattedFloatingImage( const Interpolators::InterpolationEnum interpolation ) const
{
  ReformatVolume reformat;
  reformat.SetInterpolation( interpolation );
  // The images are the ones given to the registration, not the copies resampled or
  // histogram-matched for a level, so the result has the full reference grid and the original
  // floating values.
  reformat.SetReferenceVolume( m_Volume_1 );
  reformat.SetFloatingVolume( m_Volume_2 );
  reformat.SetWarpXform( this->GetTransformation() );

  if ( m_ForceOutsideFlag )
    {
      // The value marks voxels outside the floating image only while its use is on.
      reformat.SetPaddingValue( m_ForceOutsideValue );
      reformat.SetUsePaddingValue( true );
    }

  const UniformVolume::SmartPtr result = reformat.PlainReformat();
  // Clearing the flag keeps the filled-in voxels but makes them ordinary data, so that the outside
  // value counts like any other grey value, for instance in the repeated histogram matching.
  if ( m_ForceOutsideFlag )
    result->GetData()->ClearPaddingFlag();
  return result;
}

} // namespace plix
