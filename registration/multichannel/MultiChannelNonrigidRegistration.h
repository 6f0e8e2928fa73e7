#pragma once

#include <base/image/UniformVolume.h>

#include <deque>
#include <string>

namespace plix
{

/// The nonrigid multi-channel registration as the program runs it: reads the archive of an affine multi-channel
/// registration, optimises a B-spline multi-channel functional through a queue of resolution stages (downsampling
/// levels and control-point grid refinements) and writes the result archive.
class MultiChannelNonrigidRegistration
{
public:
  /// What the program's options set.
  struct Settings
  {
    /// Result archive, written gzip-compressed with ".gz" appended, after an interruption as the path with
    /// "-partial" appended; nothing is written when empty.
    std::string m_OutputArchivePath;

    /// The input archive of an affine multi-channel registration.
    std::string m_InputArchivePath;

    /// Downsampling levels of the first and of the last stage, both at least 1.
    int m_DownsampleFrom = 1;
    int m_DownsampleTo = 1;

    /// Subsample by the level times the smallest spacing instead of averaging blocks of the level's size.
    bool m_DownsampleAverage = false;

    /// Gaussian smoothing sigma in multiples of the level times the smallest spacing; 0 is off.
    float m_SmoothSigmaFactor = 0;

    /// Initial control-point spacing (mm), kept exactly with m_ExactGridSpacing, else fitted to the domain.
    double m_GridSpacing = 40;
    bool m_ExactGridSpacing = false;

    int m_RefineGrid = 0;

    /// Refine the grid only after the resolution was refined, in a stage of its own.
    bool m_DelayRefineGrid = false;

    float m_AdaptiveFixThreshFactor = 0;
    bool m_AdaptiveFixEntropy = false;

    /// Coordinate directions (x, y, z) in which the warp does not move.
    bool m_FixWarp[3] = { false, false, false };

    float m_JacobianConstraintWeight = 0;

    /// Histogram-based joint entropies; false: covariance-based ones (always with linear interpolation).
    bool m_UseHistograms = true;
    bool m_CubicInterpolation = false;
    bool m_NormalizedMI = false;
    bool m_IntensityCorrection = false;

    /// Optimiser steps in multiples of the level times the smallest spacing.
    double m_InitialStepSize = 1.0;
    double m_FinalStepSize = 0.125;

    double m_DeltaFThreshold = 0;
  };

  /// @name Stage queue entries
  /// The first entry sets up the warp; every later one says what follows the optimisation of the stage before it.
  ///@{
  static constexpr int STAGE_INITIALIZE = -1;
  static constexpr int STAGE_NEXT_LEVEL = 1;
  static constexpr int STAGE_REFINE_GRID = 2;
  ///@}

  /// The stages: STAGE_INITIALIZE, then per step towards the final level and per grid refinement an entry with the
  /// bits of both (split into a level and a refinement stage when refinement is delayed), last 0.
  static std::deque<int> GetStageQueue( const int downsampleFrom, const int downsampleTo, int refineGrid, const bool delayRefineGrid );

  /// The channel at a downsampling level (see the settings), carrying the channel's "FILESYSTEM_PATH".
  static UniformVolume::SmartPtr MakeDownsampled( const UniformVolume::SmartPtr& channel, const int level, const bool average,
                                                  const float smoothSigmaFactor );

  /// Runs the registration with the metric the settings choose and writes the result archive. Fatal conditions,
  /// among them a channel that cannot be registered (RegistrationImageCheck), throw ExitException with code 1 after
  /// an "ERROR: " line; a channel grid that differs from its side's first channel throws the functional's
  /// plix::Exception.
  static void Run( const Settings& settings );

private:
  template <class TMetricFunctional> static void DoRegistration( const Settings& settings );
};

} // namespace plix
