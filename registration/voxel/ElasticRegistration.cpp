/*
 * Sets up and steers a B-spline registration over a pyramid of resolutions, either one-way or,
 * with a positive inverse-consistency weight, with a forward and a backward warp together.
 * InitRegistration first asks GetRefusalReason, then makes the warps and stacks one functional per
 * level. Before each pass EnterResolution binds the current warps and weights to the functional,
 * and after it DoneResolution lets the schedule refine the control point grids. The two warps are
 * shared across the levels, so each level continues from the result of the one before.
 */
#include <registration/voxel/ElasticRegistration.h>

#include <registration/voxel/SymmetricElasticFunctional.h>
#include <registration/voxel/VoxelMatchingElasticFunctional.h>

#include <registration/framework/BestDirectionOptimizer.h>
#include <registration/framework/BestNeighbourOptimizer.h>
#include <registration/framework/ResolutionLevels.h>

#include <base/filter/ReformatVolume.h>
#include <base/numerics/TypedArrayFunctionHistogramMatching.h>

#include <system/Console.h>
#include <system/Exception.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace plix
{

// Forward and backward warp are both made here, so they get the same grid spacing and the same
// edge and speed settings. They differ in their domain and their initial affine transformation.
SplineWarpXform::SmartPtr
ElasticRegistration::MakeWarpXform( const Xform::SpaceVectorType& domain, const AffineXform* initialAffine ) const
{
  const SplineWarpXform::SmartPtr warp( new SplineWarpXform( domain, m_GridSpacing, initialAffine, m_ExactGridSpacing ) );
  warp->SetIgnoreEdge( m_IgnoreEdge );
  warp->SetFastMode( m_FastMode );
  warp->SetParametersActive();
  return warp;
}

// Used both to check the settings and to fix m_Exploration, so the two agree on the levels. Once
// InitRegistration has stored the value, the first test returns it again.
double
ElasticRegistration::GetEffectiveExploration() const
{
  if ( m_Exploration > 0 )
    return m_Exploration;
  // A quarter of the widest control point spacing: a grid of 40 by 40 by 30 mm gives 10 mm. A
  // given warp brings its own grid, so the configured spacing does not count.
  if ( m_InitialWarpXform )
    return 0.25 * m_InitialWarpXform->m_Spacing.MaxValue();
  // The grid that InitRegistration will make; its control points are not needed.
  return 0.25 * SplineWarpXform( m_Volume_1->m_Size, m_GridSpacing, nullptr, m_ExactGridSpacing ).m_Spacing.MaxValue();
}

// Returns an empty string when the settings can be used. It changes no member, so a refused
// registration leaves images and transformations as they were. The volumes must be set, because
// their sizes and voxel spacings are read.
std::string
ElasticRegistration::GetRefusalReason() const
{
  if ( ( m_Algorithm != 0 ) && ( m_Algorithm != 3 ) )
    return "unknown optimiser " + std::to_string( m_Algorithm ) + "; 0 is the best-neighbour and 3 the best-direction optimiser";

  if ( ( m_Metric < 0 ) || ( m_Metric > 5 ) || ( m_Metric == 3 ) )
    return "no elastic voxel functional for metric " + std::to_string( m_Metric ) + "; the metrics are 0, 1, 2, 4 and 5";

  if ( ( m_InverseConsistencyWeight > 0 ) && m_InitialWarpXform )
    return "the inverse-consistent (symmetric) registration cannot start from an initial B-spline warp, which has no backward warp";

  // Infinity passes the first comparison and needs the second test, while NaN already fails the
  // first. The spacing is not checked with an initial warp, which has its own grid.
  if ( !m_InitialWarpXform && !( ( m_GridSpacing > 0 ) && std::isfinite( m_GridSpacing ) ) )
    return "the control point grid spacing must be a positive number of millimetres, but it is " + std::to_string( m_GridSpacing );

  if ( m_InitialTransformation )
    {
      try
        {
          // The inverse is made just to see whether it exists, and the pointer frees it at once.
          // InitRegistration can then invert without catching an exception.
          std::unique_ptr<AffineXform> inverse( m_InitialTransformation->MakeInverse() );
        }
      catch ( const Exception& )
        {
          return "the initial affine transformation is singular";
        }
    }

  // With the original data in use there is at least one level, so the check is needed just when
  // they are left out. It chooses the coarsest spacing by the same rule as InitRegistration.
  if ( !m_UseOriginalData )
    {
      const double exploration = this->GetEffectiveExploration();
      const double coarsest = ( m_CoarsestResolution > 0 ) ? m_CoarsestResolution : exploration;
      if ( ResolutionLevels::GetResampledSpacings( m_Sampling, m_Volume_1->GetMinDelta(), m_Volume_2->GetMinDelta(), coarsest ).empty() )
        return "the registration has no resolution level: the original data are omitted and the sampling exceeds the coarsest "
               "resolution";
    }
  return "";
}

CallbackResult
ElasticRegistration::InitRegistration()
{
  // GetRefusalReason dereferences both volumes, so missing images or data are handed to the base
  // first and its result is returned.
  if ( !m_Volume_1 || !m_Volume_2 || !m_Volume_1->GetData() || !m_Volume_2->GetData() )
    return this->VoxelRegistration::InitRegistration();

  const std::string refusal = this->GetRefusalReason();
  if ( !refusal.empty() )
    {
      StdErr << "ERROR: " << refusal << ".\n";
      return CALLBACK_FAILED;
    }

  // The roles are fixed here: unlike the affine registration, this one does not exchange the
  // images, so its result needs no inversion.
  m_ReferenceVolume = m_Volume_1;
  m_FloatingVolume = m_Volume_2;

  // This comes after the refusal test, since it changes the image, and before the resampling, so
  // that the coarse levels see the matched values.
  if ( m_MatchFltToRefHistogram )
    m_Volume_2->GetData()->ApplyFunctionObject(
        TypedArrayFunctionHistogramMatching( *m_Volume_2->GetData(), *m_Volume_1->GetData(), 1024 ) );

  if ( !m_InitialTransformation )
    m_InitialTransformation = AffineXform::SmartPtr( new AffineXform );
  // Invertible: GetRefusalReason tried.
  const std::unique_ptr<AffineXform> inverseAffine( m_InitialTransformation->MakeInverse() );
  // The inverse was taken beforehand, so the change of centre touches the forward transformation
  // alone.
  m_InitialTransformation->ChangeCenter( m_FloatingVolume->GetCenterCropRegion() );

  // A given warp is optimised in place and keeps its own grid and affine part. No backward warp is
  // needed in this branch, because GetRefusalReason rejects the combination.
  if ( m_InitialWarpXform )
    {
      m_InitialWarpXform->SetIgnoreEdge( m_IgnoreEdge );
      m_InitialWarpXform->SetFastMode( m_FastMode );
      m_Xform = m_InitialWarpXform;
    }
  else
    {
      m_Xform = this->MakeWarpXform( m_ReferenceVolume->m_Size, m_InitialTransformation.GetPtr() );
      // The backward warp covers the floating image and starts from the inverse affine
      // transformation, as it maps the other way.
      if ( m_InverseConsistencyWeight > 0 )
        m_InverseWarpXform = this->MakeWarpXform( m_FloatingVolume->m_Size, inverseAffine.get() );
    }

  // Has to be settled before the levels are made, since it also serves as the coarsest spacing
  // when none was given.
  m_Exploration = this->GetEffectiveExploration();
  if ( m_CoarsestResolution <= 0 )
    m_CoarsestResolution = m_Exploration;

  // Finest level first, so that the coarsest ends on top of the stack and runs first.
  struct Level
  {
    // The rigidity map is null at each level when no map was set.
    UniformVolume::SmartPtr m_Reference, m_Floating, m_RigidityMap;
  };
  std::vector<Level> levels;
  if ( m_UseOriginalData )
    levels.push_back( { m_ReferenceVolume, m_FloatingVolume, m_RigidityConstraintMap } );
  // Images are resampled from the previous level, whereas the rigidity map below is resampled from
  // the full-resolution map each time.
  UniformVolume::SmartPtr reference = m_ReferenceVolume, floating = m_FloatingVolume;
  for ( const double spacing : ResolutionLevels::GetResampledSpacings( m_Sampling, m_ReferenceVolume->GetMinDelta(),
                                                                       m_FloatingVolume->GetMinDelta(), m_CoarsestResolution ) )
    {
      reference = UniformVolume::SmartPtr( reference->GetResampled( spacing ) );
      floating = UniformVolume::SmartPtr( floating->GetResampled( spacing ) );
      UniformVolume::SmartPtr rigidityMap;
      if ( m_RigidityConstraintMap )
        rigidityMap = UniformVolume::SmartPtr( m_RigidityConstraintMap->GetResampled( spacing ) );
      levels.push_back( { reference, floating, rigidityMap } );
    }

  // Clearing the stack first keeps functionals of an earlier run from being used again.
  m_FunctionalStack = std::stack<Functional::SmartPtr>();
  for ( const Level& level : levels )
    {
      const Functional::SmartPtr functional = this->MakeFunctional( level.m_Reference, level.m_Floating, level.m_RigidityMap );
      if ( !functional )
        {
          StdErr << "ERROR: no elastic voxel functional for metric " << m_Metric << " and floating data class "
                 << static_cast<int>( level.m_Floating->GetData()->GetDataClass() ) << ".\n";
          // Levels that were already pushed are removed, so the failed start leaves no partial
          // pyramid.
          m_FunctionalStack = std::stack<Functional::SmartPtr>();
          return CALLBACK_FAILED;
        }
      m_FunctionalStack.push( functional );
    }

  try
    {
      if ( m_Algorithm == 0 )
        {
          m_Optimizer = Optimizer::SmartPtr( new BestNeighbourOptimizer( m_OptimizerStepFactor ) );
        }
      else
        {
          // The branch stands for algorithm 3, the one other value that passes GetRefusalReason.
          // The raw pointer is kept until the maximum norm setting is made, which belongs to this
          // class, and then the smart pointer takes over.
          BestDirectionOptimizer* optimizer = new BestDirectionOptimizer( m_OptimizerStepFactor, 0.1 );
          optimizer->SetUseMaxNorm( m_UseMaxNorm );
          m_Optimizer = Optimizer::SmartPtr( optimizer );
        }
    }
  catch ( const Exception& ex )
    {
      StdErr << "ERROR: " << ex.what() << "\n";
      // The functionals were built before the optimiser, so they are dropped again on this path.
      m_FunctionalStack = std::stack<Functional::SmartPtr>();
      return CALLBACK_FAILED;
    }
  // The optimiser reports to the same callback as the registration, so the callback must be set
  // before InitRegistration.
  m_Optimizer->SetCallback( m_Callback );

  // The exploration is set; the base only derives the sampling that enters the accuracy.
  return this->VoxelRegistration::InitRegistration();
}

Functional::SmartPtr
ElasticRegistration::MakeFunctional( const UniformVolume::SmartPtr& reference, const UniformVolume::SmartPtr& floating,
                                     const UniformVolume::SmartPtr& rigidityMap )
{
  // The weight alone decides between the two kinds of functional. The rigidity map, the forced
  // outside value and the restriction to axes go to the one-way functional only.
  if ( m_InverseConsistencyWeight > 0 )
    {
      SymmetricElasticFunctional* const functional = CreateSymmetricElasticFunctional( m_Metric, reference, floating );
      if ( !functional )
        return Functional::SmartPtr();
      // The weights set here are the configured ones. EnterResolution overwrites the four
      // constraint weights before each pass, relaxed or not.
      functional->SetInverseConsistencyWeight( m_InverseConsistencyWeight );
      functional->SetAdaptiveFixParameters( m_AdaptiveFixParameters );
      functional->SetAdaptiveFixThreshFactor( m_AdaptiveFixThreshFactor );
      functional->SetJacobianConstraintWeight( m_JacobianConstraintWeight );
      functional->SetRigidityConstraintWeight( m_RigidityConstraintWeight );
      functional->SetGridEnergyWeight( m_GridEnergyWeight );
      return Functional::SmartPtr( functional );
    }

  VoxelMatchingElasticFunctional* const functional = CreateElasticFunctional( m_Metric, reference, floating );
  // A null result means that the factory has no functional for this metric and image pair, and
  // InitRegistration reports it.
  if ( !functional )
    return Functional::SmartPtr();
  functional->SetAdaptiveFixParameters( m_AdaptiveFixParameters );
  functional->SetAdaptiveFixThreshFactor( m_AdaptiveFixThreshFactor );
  functional->SetJacobianConstraintWeight( m_JacobianConstraintWeight );
  functional->SetRigidityConstraintWeight( m_RigidityConstraintWeight );
  functional->SetForceOutside( m_ForceOutsideFlag, m_ForceOutsideValue );
  // An empty axis string is passed as a null pointer. Otherwise the pointer refers to the member's
  // own characters, so it holds only while m_RestrictToAxes is unchanged.
  functional->SetActiveCoordinates( m_RestrictToAxes.empty() ? nullptr : m_RestrictToAxes.c_str() );
  if ( rigidityMap )
    functional->SetRigidityConstraintMap( rigidityMap );
  functional->SetGridEnergyWeight( m_GridEnergyWeight );
  return Functional::SmartPtr( functional );
}

ElasticRegistration::PassWeights
ElasticRegistration::GetPassWeights() const
{
  // Starting from the configured members each time keeps the relaxation from piling up over
  // several passes.
  PassWeights weights{ m_GridEnergyWeight, m_JacobianConstraintWeight, m_RigidityConstraintWeight, m_InverseConsistencyWeight };
  // In a relaxed pass one factor scales all four weights: a grid energy weight of 0.01 and a
  // factor of 0.1 give 0.001. The members themselves stay as configured.
  if ( m_Schedule.IsRelaxedPass( this->GetScheduleSettings() ) )
    {
      weights.m_GridEnergy *= m_RelaxWeight;
      weights.m_Jacobian *= m_RelaxWeight;
      weights.m_Rigidity *= m_RelaxWeight;
      weights.m_InverseConsistency *= m_RelaxWeight;
    }
  return weights;
}

void
ElasticRegistration::EnterResolution( ParameterVectorPtr& v, Functional::SmartPtr& functional, const int level, const int total )
{
  const PassWeights weights = this->GetPassWeights();
  const SplineWarpXform::SmartPtr warp = this->GetTransformation();

  // The stack holds functionals of two unrelated kinds behind one base pointer, and the cast finds
  // out which one this level has.
  if ( VoxelMatchingElasticFunctional* const elastic = dynamic_cast<VoxelMatchingElasticFunctional*>( functional.GetPtr() ) )
    {
      // The warp is set anew for each pass, because a refinement in DoneResolution may have
      // changed its grid since the last one.
      elastic->SetWarpXform( warp );
      if ( m_RelaxToUnfold )
        warp->RelaxToUnfold();
      elastic->SetGridEnergyWeight( weights.m_GridEnergy );
      elastic->SetJacobianConstraintWeight( weights.m_Jacobian );
      elastic->SetRigidityConstraintWeight( weights.m_Rigidity );
    }
  else if ( SymmetricElasticFunctional* const symmetric = dynamic_cast<SymmetricElasticFunctional*>( functional.GetPtr() ) )
    {
      // m_InverseWarpXform exists whenever a symmetric functional does, as both depend on a
      // positive inverse-consistency weight.
      symmetric->SetWarpXform( warp, m_InverseWarpXform );
      if ( m_RelaxToUnfold )
        {
          warp->RelaxToUnfold();
          m_InverseWarpXform->RelaxToUnfold();
        }
      symmetric->SetGridEnergyWeight( weights.m_GridEnergy );
      symmetric->SetJacobianConstraintWeight( weights.m_Jacobian );
      symmetric->SetRigidityConstraintWeight( weights.m_Rigidity );
      symmetric->SetInverseConsistencyWeight( weights.m_InverseConsistency );
    }
  else
    {
      // MakeFunctional produces the two kinds tested above and no other, so reaching this point
      // means that a new kind was added without being handled here.
      StdErr << "Fatal coding error: Non-elastic functional in ElasticRegistration::EnterResolution.\n";
      abort();
    }

  // The base comes last, after the warp and weights of this pass are in place.
  this->VoxelRegistration::EnterResolution( v, functional, level, total );
}

int
ElasticRegistration::DoneResolution( ParameterVectorPtr& v, Functional::SmartPtr& functional, const int level, const int total )
{
  // The schedule is asked once per pass, since DonePass moves it on. Its decision is kept for the
  // return value below.
  const GridRefinementSchedule::Decision decision = m_Schedule.DonePass( this->GetScheduleSettings(), level, total );
  if ( decision.m_Refine )
    {
      // Both warps are refined together so that their grids stay at the same level of detail.
      this->GetTransformation()->Refine();
      if ( m_InverseWarpXform )
        m_InverseWarpXform->Refine();
      // A refined grid has more control points, so the old vector no longer fits and is read back
      // from the functional.
      functional->GetParamVector( *v );
      if ( m_Callback )
        m_Callback->Comment( "Refined control point grid." );
    }
  // The base call stands first so that it runs after every pass. The level ends when the base and
  // the schedule both agree, and otherwise another pass follows.
  return this->VoxelRegistration::DoneResolution( v, functional, level, total ) && decision.m_LevelFinished;
}

SplineWarpXform::SmartPtr
ElasticRegistration::GetTransformation() const
{
  // This is the live forward warp, not a copy: refining it in DoneResolution changes m_Xform
  // itself.
  return SplineWarpXform::SmartPtr::DynamicCastFrom( m_Xform );
}

UniformVolume::SmartPtr
ElasticRegistration::GetReformattedFloatingImage( const Interpolators::InterpolationEnum interpolation ) const
{
  ReformatVolume reformat;
  reformat.SetInterpolation( interpolation );
  reformat.SetReferenceVolume( m_Volume_1 );
  reformat.SetFloatingVolume( m_Volume_2 );
  // The warp already contains the affine start, so no separate affine transformation is set.
  reformat.SetWarpXform( this->GetTransformation() );
  return reformat.PlainReformat();
}

} // namespace plix
