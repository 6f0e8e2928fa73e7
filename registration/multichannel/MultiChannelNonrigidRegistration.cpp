/*
 * Turns an affine multi-channel result into a B-spline one, working from coarse to fine. Run picks
 * the metric type and enters DoRegistration, which reads the channels and the affine
 * transformation from the input archive and then works through the queue made by GetStageQueue.
 * Each pass rebuilds the functional's channels from the full-resolution ones, optimises, and then
 * applies the level or grid step at the head of the queue. The parameter vector carries the result
 * from pass to pass and has to be read again whenever the grid changes.
 */
#include <registration/multichannel/MultiChannelNonrigidRegistration.h>

#include <registration/framework/BestDirectionOptimizer.h>
#include <registration/framework/OutputPathCheck.h>
#include <registration/framework/PartialResultPath.h>
#include <registration/framework/RegistrationCallback.h>
#include <registration/framework/RegistrationImageCheck.h>
#include <registration/multichannel/AffineMultiChannelRegistrationFunctional.h>
#include <registration/multichannel/MultiChannelRegistrationArchive.h>
#include <registration/multichannel/SplineWarpMultiChannelIntensityCorrectionRegistrationFunctional.h>
#include <registration/multichannel/SplineWarpMultiChannelRegistrationFunctional.h>

#include <io/archive/ClassStreamInput.h>
#include <io/archive/ClassStreamOutput.h>

#include <base/filter/UniformVolumeGaussianFilter.h>
#include <base/numerics/Units.h>

#include <system/Console.h>
#include <system/DebugOutput.h>
#include <system/ExitException.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace plix
{

// Level steps and grid refinements are paired from the start until both run out. From level 3 to 1
// with one refinement the queue is -1, 3, 1, 0; with delayed refinement it is -1, 1, 2, 1, 0.
std::deque<int>
MultiChannelNonrigidRegistration::GetStageQueue( const int downsampleFrom, const int downsampleTo, int refineGrid,
                                                 const bool delayRefineGrid )
{
  std::deque<int> stages = { STAGE_INITIALIZE };
  for ( int level = std::max( downsampleFrom, downsampleTo );; )
    {
      int flags = 0;
      if ( refineGrid > 0 )
        {
          flags = STAGE_REFINE_GRID;
          --refineGrid;
        }
      if ( downsampleTo < level )
        {
          flags |= STAGE_NEXT_LEVEL;
          --level;
        }
      if ( !flags )
        break;

      // Splitting the entry adds an optimisation: the finer images are first registered with the
      // old grid, then again at the same level with the refined one.
      if ( delayRefineGrid && ( flags == ( STAGE_NEXT_LEVEL | STAGE_REFINE_GRID ) ) )
        {
          stages.push_back( STAGE_NEXT_LEVEL );
          stages.push_back( STAGE_REFINE_GRID );
        }
      else
        {
          stages.push_back( flags );
        }
    }
  // The closing 0 stands for the optimisation after the last step. Without it the final level
  // would be reached but not optimised, and a queue without steps would be empty once the first
  // entry is popped.
  stages.push_back( 0 );
  return stages;
}

UniformVolume::SmartPtr
MultiChannelNonrigidRegistration::MakeDownsampled( const UniformVolume::SmartPtr& channel, const int level, const bool average,
                                                   const float smoothSigmaFactor )
{
  UniformVolume::SmartPtr result;
  if ( average )
    {
      // A product below 1 gives factor 0, which the grid takes as 1.
      result = UniformVolume::SmartPtr( channel->GetDownsampled( static_cast<long long>( level * channel->GetMinDelta() ), false ) );
    }
  else
    {
      // The work is done on a copy of the grid because the caller derives later stages from the
      // same channel.
      UniformVolume::SmartPtr copy = channel->CloneGrid();
      if ( ( smoothSigmaFactor > 0 ) && level )
        {
          // Sigma grows with the level: factor 0.5 at level 4 with a smallest spacing of 1.5 gives
          // 3.
          const Units::GaussianSigma sigma( smoothSigmaFactor * level * channel->GetMinDelta() );
          copy->SetData( UniformVolumeGaussianFilter( channel ).GetFiltered3D( sigma, 0.01 ) );
        }
      else
        {
          copy->SetData( channel->GetData() );
        }

      // Level 1 has nothing to average, so the copy is returned at full resolution, smoothed if
      // that was asked for.
      result = ( level > 1 ) ? UniformVolume::SmartPtr( copy->GetDownsampledAndAveraged( level, true ) ) : copy;
    }

  // The result archive names the files the channels were read from.
  result->SetMetaInfo( "FILESYSTEM_PATH", channel->GetMetaInfo( "FILESYSTEM_PATH" ) );
  return result;
}

template <class TMetricFunctional>
void
MultiChannelNonrigidRegistration::DoRegistration( const Settings& settings )
{
  typedef SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional> FunctionalType;
  // The intensity-correcting functional is held through a pointer to the plain one, so the rest of
  // the method is the same for both.
  typename FunctionalType::SmartPtr functional( settings.m_IntensityCorrection
                                                    ? new SplineWarpMultiChannelIntensityCorrectionRegistrationFunctional<TMetricFunctional>
                                                    : new FunctionalType );
  functional->SetNormalizedMI( settings.m_NormalizedMI );
  functional->SetAdaptiveFixEntropyThreshold( settings.m_AdaptiveFixEntropy );
  functional->SetAdaptiveFixThreshFactor( settings.m_AdaptiveFixThreshFactor );
  functional->SetJacobianConstraintWeight( settings.m_JacobianConstraintWeight );
  for ( int dimension = 0; dimension < 3; ++dimension )
    if ( settings.m_FixWarp[dimension] )
      functional->AddFixedCoordinateDimension( dimension );

  std::vector<UniformVolume::SmartPtr> referenceChannels, floatingChannels;
  {
    ClassStreamInput stream( settings.m_InputArchivePath );
    if ( !stream.IsValid() )
      {
        // A damaged archive has been refused as such.
        if ( !stream.HasRefusal() )
          StdErr << "ERROR: could not open '" << settings.m_InputArchivePath << "' for reading.\n";
        throw ExitException( 1 );
      }

    // The affine functional serves only to read the archive. It ends with this block, while the
    // smart pointers in the two lists keep the channels alive.
    AffineMultiChannelRegistrationFunctional<TMetricFunctional> affineFunctional;
    stream >> affineFunctional;
    stream.Close();

    functional->SetInitialAffineTransformation( affineFunctional.GetTransformation() );
    for ( size_t i = 0; i < affineFunctional.GetNumberOfReferenceChannels(); ++i )
      referenceChannels.push_back( affineFunctional.GetReferenceChannel( i ) );
    for ( size_t i = 0; i < affineFunctional.GetNumberOfFloatingChannels(); ++i )
      floatingChannels.push_back( affineFunctional.GetFloatingChannel( i ) );
  }

  // The reference side gives the warp its domain, and a registration needs something on both sides.
  if ( referenceChannels.empty() || floatingChannels.empty() )
    {
      StdErr << "ERROR: archive '" << settings.m_InputArchivePath << "' names " << referenceChannels.size() << " reference and "
             << floatingChannels.size() << " floating channels; at least one of each is needed.\n";
      throw ExitException( 1 );
    }

  for ( const UniformVolume::SmartPtr& channel : referenceChannels )
    RegistrationImageCheck::RequireUsable( *channel, "reference channel " + channel->GetMetaInfo( "FILESYSTEM_PATH" ) );
  for ( const UniformVolume::SmartPtr& channel : floatingChannels )
    RegistrationImageCheck::RequireUsable( *channel, "floating channel " + channel->GetMetaInfo( "FILESYSTEM_PATH" ) );

  OutputPathCheck::Require( { { "--out-archive", settings.m_OutputArchivePath, OutputPathCheck::KIND_GZIP_ARCHIVE, true } } );

  // The domain comes from the full-resolution reference channel, so the warp's extent does not
  // depend on the level at which the first stage starts.
  const UniformVolume::CoordinateVectorType domain = referenceChannels[0]->m_Size;
  // The smallest spacing over both sides gives one length scale for the optimiser's steps.
  double minDelta = std::numeric_limits<double>::max();
  for ( const auto& channels : { referenceChannels, floatingChannels } )
    for ( const UniformVolume::SmartPtr& channel : channels )
      minDelta = std::min( minDelta, channel->GetMinDelta() );

  BestDirectionOptimizer optimizer( 0.5, 0.1 );
  optimizer.SetDeltaFThreshold( settings.m_DeltaFThreshold );
  optimizer.SetCallback( RegistrationCallback::SmartPtr( new RegistrationCallback ) );
  optimizer.SetFunctional( functional );

  std::deque<int> stages
      = GetStageQueue( settings.m_DownsampleFrom, settings.m_DownsampleTo, settings.m_RefineGrid, settings.m_DelayRefineGrid );

  Functional::ParameterVectorType parameters;
  int level = settings.m_DownsampleFrom;
  bool interrupted = false;
  while ( !stages.empty() )
    {
      DebugOutput( 1 ) << "Downsampling stage 1:" << level << "\n";

      // Channels are added anew in every pass, also after a mere grid refinement, so the previous
      // ones have to go first.
      functional->ClearAllChannels();
      // Level 1 without smoothing would only reproduce the channel, so the channel itself is used.
      const bool resample = level && ( ( level != 1 ) || ( settings.m_SmoothSigmaFactor != 0 ) );
      for ( UniformVolume::SmartPtr& channel : referenceChannels )
        {
          // The functional takes the pointer by non-const reference; passing a local one keeps the
          // list entry pointing at the full-resolution channel.
          UniformVolume::SmartPtr added
              = resample ? MakeDownsampled( channel, level, settings.m_DownsampleAverage, settings.m_SmoothSigmaFactor ) : channel;
          functional->AddReferenceChannel( added );
        }
      for ( UniformVolume::SmartPtr& channel : floatingChannels )
        {
          UniformVolume::SmartPtr added
              = resample ? MakeDownsampled( channel, level, settings.m_DownsampleAverage, settings.m_SmoothSigmaFactor ) : channel;
          functional->AddFloatingChannel( added );
        }

      // True in the first pass only. The entry must be popped before the bit tests below: -1 has
      // all bits set and would trigger both a level step and a refinement.
      if ( stages.front() == STAGE_INITIALIZE )
        {
          functional->InitTransformation( domain, settings.m_GridSpacing, settings.m_ExactGridSpacing );
          parameters.SetDim( functional->ParamVectorDim() );
          functional->GetParamVector( parameters );
          stages.pop_front();
        }

      DebugOutput( 1 ) << "Number of parameters is" << functional->VariableParamVectorDim() << "\n";
      // Shown before the optimisation, which may run long, also when the output goes to a file.
      StdOut.flush();

      // Steps shrink with the level. At level 4 and spacing 0.5 the scale is 2, so the default
      // settings step from 2 down to 0.25; at level 1 from 0.5 down to 0.0625.
      const double scale = level * minDelta;
      const CallbackResult result = optimizer.Optimize( parameters, settings.m_InitialStepSize * scale, settings.m_FinalStepSize * scale );
      // The optimiser leaves the functional at its last trial point, not at the best one.
      functional->SetParamVector( parameters );
      // Leaving here skips the pending level or grid step, so the warp written below is the one
      // just optimised.
      if ( result != CALLBACK_CONTINUE )
        {
          interrupted = true;
          break;
        }

      if ( stages.front() & STAGE_NEXT_LEVEL )
        --level;
      if ( stages.front() & STAGE_REFINE_GRID )
        {
          // Refinement works on the warp set from the best parameters above. It changes the number
          // of control points, so the vector is resized and refilled before the next pass starts
          // from it.
          functional->RefineTransformation();
          parameters.SetDim( functional->ParamVectorDim() );
          functional->GetParamVector( parameters );
        }
      stages.pop_front();
    }

  if ( !settings.m_OutputArchivePath.empty() )
    {
      // An interrupted result must not pass for a finished one.
      const std::string path = PartialResultPath::Appended( settings.m_OutputArchivePath, interrupted );
      ClassStreamOutput stream( path, ClassStreamOutput::CREATE_GZIP );
      if ( stream.IsValid() )
        stream << *functional;
      // The second validity test catches errors during writing, and Close is tested too because
      // buffered data may fail only then.
      if ( !stream.IsValid() || !stream.Close() )
        {
          StdErr << "ERROR: could not write result archive '" << path << ".gz'\n";
          throw ExitException( 1 );
        }
    }
}

// The metric is a template argument, so the run-time settings are mapped here onto one of three
// instances of DoRegistration.
void
MultiChannelNonrigidRegistration::Run( const Settings& settings )
{
  // Cubic interpolation exists only for the histogram metric; the covariance metric always interpolates linearly.
  if ( !settings.m_UseHistograms )
    DoRegistration<MultiChannelRMILinearMetric>( settings );
  else if ( settings.m_CubicInterpolation )
    DoRegistration<MultiChannelHistogramCubicMetric>( settings );
  else
    DoRegistration<MultiChannelHistogramLinearMetric>( settings );
}

} // namespace plix
