#pragma once

#include <recon/VolumeInjectionReconstruction.h>

#include <base/numerics/FunctionAndGradient.h>

#include <vector>

namespace plix
{

/// Base of iterative reconstruction by inverse interpolation: starting from a volume injection, the
/// reconstruction's pixels are optimised so that the reconstruction, interpolated onto every pass image's grid,
/// reproduces the pass images.
///
/// The base measures the approximation error between interpolated and measured pass images and minimises an
/// objective over all reconstruction pixels by bounded L-BFGS, each pixel kept within the values that reached it
/// in the last injection. Derived classes supply the objective (m_FunctionAndGradient) and the interpolation that
/// fills m_InterpolatedPassImages; they may use the divergence and Laplacian terms of the injection base.
class InverseInterpolationVolumeReconstructionBase : public VolumeInjectionReconstruction
{
public:
  InverseInterpolationVolumeReconstructionBase( const UniformVolume* originalImage, const long long numberOfPasses,
                                                const int interleaveAxis )
      : VolumeInjectionReconstruction( originalImage, numberOfPasses, interleaveAxis )
  {}

  InverseInterpolationVolumeReconstructionBase( const UniformVolume* reconstructionGrid, std::vector<UniformVolume::SmartPtr>& images )
      : VolumeInjectionReconstruction( reconstructionGrid, images )
  {}

  ~InverseInterpolationVolumeReconstructionBase() override = default;

  /// Differences of interpolated minus measured pass images (measured padding counts as 0, interpolated padding
  /// is left out and stays padding in the difference images); returns the mean square (or fourth power) of the
  /// differences, 0 when there is none.
  double ComputeApproximationError();

  /// Minimise the objective over the reconstruction's pixels, starting from the corrected image (padding as 0),
  /// and write the result into it. Pixels that no pass value reached get the original image's value range as
  /// bounds. A failure of the minimiser is reported and leaves the corrected image as it was. Throws
  /// plix::Exception without an objective, before any injection, or for a grid of 2^31 pixels or more.
  void Optimize( const int numberOfIterations );

protected:
  /// Keep every pixel within its bounds while optimising.
  bool m_UseBounds = true;

  /// Per pass, the reconstruction interpolated onto that pass image's grid (same pixel count and order).
  std::vector<UniformVolume::SmartPtr> m_InterpolatedPassImages;

  /// Per pass, interpolated minus measured values, from the last ComputeApproximationError.
  std::vector<UniformVolume::SmartPtr> m_DifferencePassImages;

  /// Sum fourth powers instead of squares in the approximation error.
  bool m_FourthOrderError = false;

  double m_MeanError = 0;
  double m_MaximumError = 0;

  /// The objective of Optimize; owned by the derived class.
  FunctionAndGradient* m_FunctionAndGradient = nullptr;
};

} // namespace plix
