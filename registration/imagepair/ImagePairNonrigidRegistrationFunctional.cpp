/*
 * Prepares what the measure-specific evaluations share and applies the regularisation to their
 * values. The constructor fixes the worker and task counts and sizes the per-worker storage from
 * the reference grid. BindWarpXform then derives the per-parameter tables and hands each worker a
 * warp; it has to run before WeightedDerivative, which reads the ranges of influence. Larger
 * totals are better, so penalties are subtracted.
 */
#include <registration/imagepair/ImagePairNonrigidRegistrationFunctional.h>

#include <system/InternalCheck.h>
#include <system/ThreadPoolGCD.h>

#include <cmath>

namespace plix
{

ImagePairNonrigidRegistrationFunctional::ImagePairNonrigidRegistrationFunctional( const UniformVolume::SmartConstPtr& refVolume,
                                                                                  const UniformVolume::SmartConstPtr& fltVolume )
    : Superclass( refVolume, fltVolume )
{
  m_NumberOfThreads = ThreadPoolGCD::GetGlobalThreadPool().GetNumberOfThreads();
  // One thread gives a single task, 4 threads give 13 and 8 give 29: several tasks per worker when
  // there is parallel work, no splitting when there is none.
  m_NumberOfTasks = 4 * m_NumberOfThreads - 3;

  m_ReferenceDomain = CoordinateRegionType( SpaceVectorType( 0.0 ), m_ReferenceSize );

  m_ThreadWarp.resize( m_NumberOfThreads );
  m_ThreadVectorCache.assign( m_NumberOfThreads, std::vector<SpaceVectorType>( m_ReferenceDims[0] ) );

  m_DimsX = m_ReferenceDims[0];
  m_DimsY = m_ReferenceDims[1];
  m_DimsZ = m_ReferenceDims[2];
  m_FltDimsX = m_FloatingDims[0];
  m_FltDimsY = m_FloatingDims[1];
}

void
ImagePairNonrigidRegistrationFunctional::SetActiveCoordinates( const char* coordinates )
{
  // Null clears the restriction, whereas an empty string is stored and counts as set.
  if ( coordinates )
    m_ActiveCoordinates = std::string( coordinates );
  else
    m_ActiveCoordinates.reset();
}

void
ImagePairNonrigidRegistrationFunctional::BindWarpXform( const SplineWarpXform::SmartPtr& warp )
{
  m_Warp = warp;
  if ( !m_Warp )
    return;
  // Binding the same warp again also requests a new fixing pass.
  m_WarpNeedsFixUpdate = true;

  m_Warp->RegisterVolume( *m_ReferenceGrid );

  // Resizing is needed only when the parameter count changes; the loop below overwrites every
  // entry in either case.
  if ( m_Warp->VariableParamVectorDim() != m_ParamVectorDim )
    {
      m_ParamVectorDim = m_Warp->VariableParamVectorDim();
      m_StepScaleVector.resize( m_ParamVectorDim );
      m_VolumeOfInfluence.resize( m_ParamVectorDim );
    }

  for ( size_t idx = 0; idx < m_ParamVectorDim; ++idx )
    {
      m_StepScaleVector[idx] = this->GetParamStep( idx, 1.0 );
      m_VolumeOfInfluence[idx] = this->GetReferenceGridRange( m_Warp->GetVolumeOfInfluence( idx, m_ReferenceDomain ) );
    }

  // Worker 0 uses the bound warp itself, so a parameter it changes there changes m_Warp too. The
  // loop therefore starts at 1, and a single thread makes no clone.
  m_ThreadWarp[0] = m_Warp;
  for ( size_t thread = 1; thread < m_NumberOfThreads; ++thread )
    {
      m_ThreadWarp[thread] = m_Warp->Clone();
      m_ThreadWarp[thread]->RegisterVolume( *m_ReferenceGrid );
    }
}

void
ImagePairNonrigidRegistrationFunctional::GetParamVector( ParameterVectorType& v )
{
  m_Warp->GetParamVector( v );
}

double
ImagePairNonrigidRegistrationFunctional::GetParamStep( const size_t idx, const double mmStep ) const
{
  return m_Warp->GetParamStep( idx, m_FloatingSize, mmStep );
}

double
ImagePairNonrigidRegistrationFunctional::WeightedTotal( const double metric, const SplineWarpXform& warp ) const
{
  double total = metric;
  // A weight of 0 skips the computation of the term as well. With a metric of 2.0, a weight of 0.1
  // and a constraint of 3.0, the total becomes 1.7.
  if ( m_JacobianConstraintWeight > 0 )
    total -= m_JacobianConstraintWeight * warp.GetJacobianConstraint();
  if ( m_GridEnergyWeight > 0 )
    total -= m_GridEnergyWeight * warp.GetGridEnergy();

  // Returning here avoids measuring inverse consistency for a total that is already lost. The
  // substitute is finite, so it still compares as worse than ordinary totals, which a not-a-number
  // value would not.
  if ( !std::isfinite( total ) )
    return GetUnusableValue();

  // The inverse-consistency term may spoil a usable total too (a warp that maps points to not-a-number places).
  if ( m_InverseTransformation )
    total -= m_InverseConsistencyWeight * warp.GetInverseConsistencyError( m_InverseTransformation, m_ReferenceGrid );
  return std::isfinite( total ) ? total : GetUnusableValue();
}

void
ImagePairNonrigidRegistrationFunctional::WeightedDerivative( double& lower, double& upper, SplineWarpXform& warp, const int param,
                                                             const double step ) const
{
  if ( m_JacobianConstraintWeight > 0 )
    {
      double lowerConstraint, upperConstraint;
      // The range of influence is passed along for this term; the grid energy below is asked for
      // by parameter and step alone.
      warp.GetJacobianConstraintDerivative( lowerConstraint, upperConstraint, param, m_VolumeOfInfluence[param], step );
      lower -= m_JacobianConstraintWeight * lowerConstraint;
      upper -= m_JacobianConstraintWeight * upperConstraint;
    }

  if ( m_GridEnergyWeight > 0 )
    {
      double lowerEnergy, upperEnergy;
      warp.GetGridEnergyDerivative( lowerEnergy, upperEnergy, param, step );
      lower -= m_GridEnergyWeight * lowerEnergy;
      upper -= m_GridEnergyWeight * upperEnergy;
    }

  // One unusable side clears both, so their difference is 0 and the parameter gets no push in
  // either direction. For example, lower 5.2 with an infinite upper gives 0 and 0.
  if ( !std::isfinite( upper ) || !std::isfinite( lower ) )
    {
      lower = upper = 0;
      return;
    }

  // The pointer decides here, not the weight: with an inverse set and the weight left at its
  // default of 0, the errors are still computed.
  if ( m_InverseTransformation )
    {
      double lowerError, upperError;
      warp.GetDerivativeInverseConsistencyError( lowerError, upperError, m_InverseTransformation, m_ReferenceGrid,
                                                 &m_VolumeOfInfluence[param], param, step );
      lower -= m_InverseConsistencyWeight * lowerError;
      upper -= m_InverseConsistencyWeight * upperError;
    }
}

} // namespace plix
