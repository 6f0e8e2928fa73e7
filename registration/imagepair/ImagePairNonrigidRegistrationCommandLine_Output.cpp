/*
 * Turns the state of a registration run into output: warp archives with settings and statistics,
 * an ITK transform and a reformatted image. Intermediate results get a numbered path from
 * GetIntermediatePath and, like the final archive, pass through OutputWarp, which hands
 * ResultArchiveDirectory callbacks that fill its streams. The routines for intermediate and final
 * results record a failed write in m_OutputFailed and carry on, so one failure does not stop the
 * outputs after it. They share m_IntermediateResultIndex, which numbers the intermediate archives.
 */
#include <registration/imagepair/ImagePairNonrigidRegistrationCommandLine.h>

#include <registration/framework/PartialResultPath.h>
#include <registration/framework/ReformattedImageOutput.h>
#include <registration/framework/ResultArchiveDirectory.h>

#include <io/archive/ClassStreamOutput.h>
#include <io/xform/SplineWarpXformITKIO.h>

#include <system/Console.h>

#include <cstdio>

namespace plix
{

bool
ImagePairNonrigidRegistrationCommandLine::OutputWarp( const std::string& path ) const
{
  return this->OutputWarp( path, m_Xform.GetConstPtr() );
}

bool
ImagePairNonrigidRegistrationCommandLine::OutputWarp( const std::string& path, const Xform* xform ) const
{
  // The cast gives null for a null transformation and for one that is not a WarpXform. The lambda
  // below dereferences the result, so it is passed on only when the cast succeeded; otherwise a
  // null writer goes to the archive.
  const WarpXform* warp = dynamic_cast<const WarpXform*>( xform );
  const auto writeTransformations = [&]( ClassStreamOutput& stream ) {
    // An affine transformation goes into the stream ahead of the warp in either case: the warp's
    // own initial one if it has one, else the one the registration started from.
    if ( warp->GetInitialAffineXform() )
      stream << *warp->GetInitialAffineXform();
    else
      stream << *m_InitialTransformation;
    stream << warp;
  };
  return ResultArchiveDirectory::Write(
      path, m_ReferenceVolumePath, m_FloatingVolumePath, warp ? ResultArchiveDirectory::WriterType( writeTransformations ) : nullptr, true,
      [this]( ClassStreamOutput& stream ) { this->WriteSettings( stream ); },
      [this]( ClassStreamOutput& stream ) { this->WriteStatistics( stream ); } );
}

void
ImagePairNonrigidRegistrationCommandLine::WriteSettings( ClassStreamOutput& stream ) const
{
  if ( !stream.IsValid() )
    return;
  stream.WriteInt( "algorithm", m_Algorithm );
  stream.WriteBool( "use_maxnorm", m_UseMaxNorm );
  stream.WriteDouble( "exploration", m_Exploration );
  stream.WriteDouble( "accuracy", m_Accuracy );
  stream.WriteDouble( "min_sampling", m_Sampling );
  stream.WriteDouble( "coarsest_resolution", m_CoarsestResolution );
  stream.WriteBool( "use_original_data", m_UseOriginalData );
  stream.WriteBool( "fast_mode", m_FastMode );
  stream.WriteInt( "metric", m_Metric );
  stream.WriteDouble( "optimizer_step_factor", m_OptimizerStepFactor );
  stream.WriteDouble( "grid_spacing", m_GridSpacing );
  stream.WriteInt( "ignore_edge", static_cast<int>( m_IgnoreEdge ) );
  stream.WriteDouble( "jacobian_constraint_weight", m_JacobianConstraintWeight );
  stream.WriteDouble( "energy_constraint_weight", m_GridEnergyWeight );
  stream.WriteDouble( "inverse_consistency_weight", m_InverseConsistencyWeight );
  stream.WriteDouble( "weight_relaxation", m_RelaxWeight );
  stream.WriteInt( "refine_grid", m_RefineGrid );
  stream.WriteBool( "delay_refine_grid", m_DelayRefineGrid );
  stream.WriteBool( "adaptive_fix_parameters", m_AdaptiveFixParameters );
  stream.WriteDouble( "adaptive_fix_parameters_thresh", m_AdaptiveFixThreshFactor );
  // Both preprocessors write into the same stream, reference first, then floating.
  m_PreprocessorRef.WriteSettings( stream );
  m_PreprocessorFlt.WriteSettings( stream );
}

void
ImagePairNonrigidRegistrationCommandLine::WriteStatistics( ClassStreamOutput& stream ) const
{
  this->GetClocks().WriteStatistics( stream );
}

std::string
ImagePairNonrigidRegistrationCommandLine::GetIntermediatePath() const
{
  char path[1024];
  // Without an output path the name is relative, so the archive lands in the working directory.
  // With path "out" and index 3 the result is "out/level-03.list"; two digits are a minimum, so
  // index 120 gives "level-120.list".
  if ( m_OutputPath.empty() )
    snprintf( path, sizeof( path ), "level-%02d.list", m_IntermediateResultIndex );
  else
    snprintf( path, sizeof( path ), "%s%clevel-%02d.list", m_OutputPath.c_str(), '/', m_IntermediateResultIndex );
  return path;
}

void
ImagePairNonrigidRegistrationCommandLine::OutputIntermediate( const bool increment )
{
  if ( !this->OutputWarp( this->GetIntermediatePath() ) )
    m_OutputFailed = true;

  // The index advances even after a failed write, so that number is not used again. Without the
  // increment, the next intermediate result gets the same path.
  if ( increment )
    ++m_IntermediateResultIndex;
}

void
ImagePairNonrigidRegistrationCommandLine::WriteRequestedIntermediate( const Functional::ParameterVectorType* v )
{
  if ( !m_IntermediateResultRequest.TakeAndAnnounce( m_IntermediateResultIndex ) )
    return;

  // The optimiser's accepted point goes into a copy: the functional may hold the warp at a trial point.
  const SplineWarpXform::SmartPtr warp = this->GetTransformation();
  // A missing vector, a missing warp or a length mismatch leads to the fallback at the end, which
  // writes the current transformation as it stands.
  if ( v && warp && ( v->Dim() == warp->ParamVectorDim() ) )
    {
      const SplineWarpXform::SmartPtr current = warp->Clone();
      current->SetParamVector( *v );
      if ( !this->OutputWarp( this->GetIntermediatePath(), current.GetConstPtr() ) )
        m_OutputFailed = true;
      // The return below bypasses OutputIntermediate, so the index has to advance here to keep the
      // next archive from reusing this path.
      ++m_IntermediateResultIndex;
      return;
    }
  this->OutputIntermediate( true );
}

bool
ImagePairNonrigidRegistrationCommandLine::WriteReformattedImage( const std::string& path ) const
{
  return ReformattedImageOutput::Write( *this->GetReformattedFloatingImage( Interpolators::LINEAR ), path );
}

// The parameter vector is ignored: the outputs are taken from the object's current transformation.
void
ImagePairNonrigidRegistrationCommandLine::OutputResult( const Functional::ParameterVectorType*, const CallbackResult result )
{
  const bool interrupted = ( result != CALLBACK_CONTINUE );

  // An empty path means the output was not requested; the short-circuit skips the write and
  // records no failure.
  if ( !m_OutputPath.empty() && !this->OutputWarp( PartialResultPath::Appended( m_OutputPath, interrupted ) ) )
    m_OutputFailed = true;

  if ( !m_OutputPathITK.empty() )
    {
      const SplineWarpXform::SmartPtr warp = this->GetTransformation();
      // A requested ITK file without a warp to write counts as a failure. Testing the pointer
      // first keeps it from being dereferenced when null.
      if ( !warp
           || !SplineWarpXformITKIO::Write( PartialResultPath::ItkTransform( m_OutputPathITK, interrupted ), *warp, *m_ReferenceVolume,
                                            *m_FloatingVolume ) )
        m_OutputFailed = true;
    }

  if ( !m_ReformattedImagePath.empty() && !this->WriteReformattedImage( PartialResultPath::Image( m_ReformattedImagePath, interrupted ) ) )
    m_OutputFailed = true;
}

} // namespace plix
