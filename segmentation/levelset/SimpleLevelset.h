#pragma once

#include <base/image/UniformVolume.h>
#include <base/numerics/Units.h>

#include <system/Exception.h>
#include <system/SmartConstPointer.h>
#include <system/SmartPointer.h>

namespace plix
{

/// Foreground/background segmentation by a two-phase level set of minimum regional variance.
///
/// The level-set function (positive inside, negative outside) starts as a ball in the middle of the image. At
/// each iteration it is smoothed with a Gaussian, which keeps the boundary regular; then every voxel whose
/// intensity is closer to the mean of the outside region sinks, and every other voxel rises, by steps that
/// balance the two regions whatever their sizes. Evolution stops when the inside voxel count no longer changes.
///
/// Calling order: InitializeCenteredSphere, Evolve (once or repeatedly), GetLevelset.
class SimpleLevelset
{
public:
  /// One region became empty: no voxel, or every voxel, lies inside.
  class DegenerateLevelsetException : public Exception
  {
  };

  /// Defaults: initial sphere scale 1, filter sigma 2, time delta 0.1, level-set threshold 1.
  explicit SimpleLevelset( const UniformVolume::SmartConstPtr& volume ) : m_Volume( volume ) {}

  virtual ~SimpleLevelset() = default;

  /// Factor on the radius of the initial ball.
  void SetScaleInitialSphere( const double scale ) { m_ScaleInitialSphere = scale; }

  /// Width of the smoothing Gaussian in world units (millimetres).
  void SetFilterSigma( const Units::GaussianSigma& sigma ) { m_FilterSigma = sigma; }

  /// Step of one evolution update; must be greater than 0.
  void SetTimeDelta( const double delta ) { m_TimeDelta = delta; }

  /// The function is clamped to [-threshold, +threshold] after each update.
  void SetLevelsetThreshold( const double threshold ) { m_LevelsetThreshold = threshold; }

  /// A new float level set on the image's grid: +1 in the ball about the centre grid point whose radius, in
  /// voxels, is (nx + ny + nz) / 6 (integer division) times the scale, -1 elsewhere.
  void InitializeCenteredSphere();

  /// At most numberOfIterations iterations, or exactly that many with forceIterations unless the level set
  /// degenerates first; then DegenerateLevelsetException is thrown and the level set holds the smoothed
  /// function of that iteration.
  virtual void Evolve( const int numberOfIterations, const bool forceIterations = false );

  /// The level-set volume itself (shared). With binarize, the stored function is first turned, in place, into a
  /// byte label map: 1 where it exceeds the threshold, 0 elsewhere.
  UniformVolume::SmartPtr& GetLevelset( const bool binarize = false, const float threshold = 0.5 );

private:
  /// The image to segment.
  UniformVolume::SmartConstPtr m_Volume;

  /// Positive inside, negative outside, on the image's grid.
  UniformVolume::SmartPtr m_Levelset;

  double m_ScaleInitialSphere = 1.0;
  Units::GaussianSigma m_FilterSigma = Units::GaussianSigma( 2.0 );
  double m_TimeDelta = 0.1;
  double m_LevelsetThreshold = 1.0;
};

} // namespace plix
