#pragma once

#include <registration/voxel/VoxelRegistration.h>

#include <registration/framework/AffineDOFStages.h>

#include <base/filter/Interpolators.h>

#include <vector>

namespace plix
{

/// Voxel-based affine registration: an affine transformation optimised by the best-neighbour optimiser over a
/// pyramid of resampled image pairs, in stages of increasing degrees of freedom.
///
/// Unless told otherwise the image with the larger voxels becomes the reference (fewer voxels to visit), and
/// the result is inverted back, so GetTransformation always maps the caller's reference onto its floating image.
class AffineRegistration : public VoxelRegistration
{
public:
  typedef AffineRegistration Self;

  AffineRegistration() {}
  ~AffineRegistration() override {}

  /// Start from the translation that puts the crop-region centres onto each other.
  void SetInitialAlignCenters( const bool flag ) { m_InitialAlignCenters = flag; }

  /// Never exchange reference and floating image.
  void SetNoSwitch( const bool flag ) { m_NoSwitch = flag; }

  /// Replace the floating image's values by histogram matching onto the reference image before registering.
  void SetMatchFltToRefHistogram( const bool flag ) { m_MatchFltToRefHistogram = flag; }

  /// Append a stage: every level runs one optimisation per stage, in order.
  void AddNumberDOFs( const short numberDOFs ) { m_NumberDOFs.push_back( numberDOFs ); }

  /// Append a stage of the last level; when any is given, the last level runs these instead.
  void AddNumberDOFsFinal( const short numberDOFs ) { m_NumberDOFsFinal.push_back( numberDOFs ); }

  /// The optimised transformation from the caller's reference to its floating image: the inverse of the
  /// optimised one when the images were exchanged. Throws the singular-matrix exception when that fails.
  AffineXform::SmartPtr GetTransformation() const;

  /// The floating image as set, resampled on the grid of the reference image as set through GetTransformation.
  UniformVolume::SmartPtr GetReformattedFloatingImage( const Interpolators::InterpolationEnum interpolation = Interpolators::LINEAR ) const;

protected:
  /// Roles, starting transformation, levels, optimiser and stage lists; CALLBACK_FAILED, after an error
  /// message, when no level can be built or an initial transformation cannot be inverted.
  CallbackResult InitRegistration() override;

  /// Sets the stage's degrees of freedom (codes outside the supported set limited to 12) before the base.
  void EnterResolution( ParameterVectorPtr& v, Functional::SmartPtr& functional, const int level, const int total ) override;

  /// Finished when the stage list of the level is exhausted.
  int DoneResolution( ParameterVectorPtr& v, Functional::SmartPtr& functional, const int level, const int total ) override;

  bool m_InitialAlignCenters = false;
  bool m_MatchFltToRefHistogram = false;
  bool m_NoSwitch = false;
  std::vector<short> m_NumberDOFs;
  std::vector<short> m_NumberDOFsFinal;

private:
  /// Walks the two stage lists.
  AffineDOFStages m_Stages;

  /// The starting transformation, or null after an error message.
  AffineXform::SmartPtr MakeStartingTransformation() const;
};

} // namespace plix
