#pragma once

#include <registration/imagepair/ImagePairRegistration.h>

#include <registration/framework/AffineDOFStages.h>

#include <base/xform/MakeInitialAffineTransformation.h>

#include <vector>

namespace plix
{

/// Affine (and rigid) registration of the floating image to the reference image over a pyramid of resampled image
/// pairs, with the best-neighbour optimiser.
///
/// The registration starts from the initial transformation (inverted on request) or, without one, from the
/// transformation the initialiser makes from the two images. Every level runs one optimisation per stage of
/// degrees of freedom, in order; the last level runs the final stages instead when any are given. All levels
/// share one transformation object, which is the caller's initial transformation itself when that is given and
/// not to be inverted.
///
/// The stage lists receive their end markers when the registration starts: a driver registers once.
class ImagePairAffineRegistration : public ImagePairRegistration
{
public:
  typedef ImagePairAffineRegistration Self;
  typedef ImagePairRegistration Superclass;
  typedef SmartPointer<Self> SmartPtr;

  /// One level: the resolution in millimetres to which both images are resampled, or -1 for the original data.
  class LevelParameters : public ImagePairRegistration::LevelParameters
  {
  public:
    explicit LevelParameters( const double resolution ) : m_Resolution( resolution ) {}
    double m_Resolution;
  };

  ImagePairAffineRegistration() {}

  ~ImagePairAffineRegistration() override {}

  /// The level's functional (plain or symmetric) on the level's images, sharing the one transformation.
  Functional::SmartPtr MakeFunctional( const int level, const ImagePairRegistration::LevelParameters* parameters ) override;

  /// Refuses settings that cannot run (see RefuseUnusableSettings); matches the histograms on request, makes the
  /// starting transformation centred on the reference crop region, builds the levels, the optimiser and the stages.
  int InitRegistration() override;

  /// Sets the degrees of freedom of the stage about to run.
  void EnterResolution( Functional::ParameterVectorType::SmartPtr& v, Functional::SmartPtr& f, const int level, const int total ) override;

  /// Finished when the level's stages are exhausted; otherwise the level runs again with the next stage.
  int DoneResolution( Functional::ParameterVectorType::SmartPtr& v, Functional::SmartPtr& f, const int level, const int total ) override;

  /// The transformation under optimisation (the result after Register); null when it is not affine.
  AffineXform::SmartPtr GetTransformation() const;

  /// The floating image resampled on the reference grid through the current transformation.
  UniformVolume::SmartPtr GetReformattedFloatingImage( const Interpolators::InterpolationEnum interpolation = Interpolators::LINEAR ) const;

protected:
  /// How the starting transformation is made when none is given.
  MakeInitialAffineTransformation::Mode m_Initializer = MakeInitialAffineTransformation::FIELDS_OF_VIEW;

  /// Optimise the sum of the forward and the backward (inverse transformation) functional.
  bool m_SymmetricFwdBwd = false;

  /// Replace the floating image's values (in place) by those matched to the reference histogram before registering.
  bool m_MatchFltToRefHistogram = false;

  /// The stages of degrees of freedom of every level, and of the last level when given.
  std::vector<short> m_NumberOfDOFs;
  std::vector<short> m_NumberOfDOFsFinal;

  /// Keep the transformation in the plane perpendicular to an axis (0 x, 1 y, 2 z); -1 for none.
  int m_RestrictToInPlane = -1;

private:
  AffineDOFStages m_Stages;

  /// Ends the program with an error for settings that would crash the registration or could not produce a
  /// result: an unknown metric, the symmetric functional with the root mean squared difference (it has none), a
  /// stage of degrees of freedom outside the supported set, an in-plane axis other than -1 to 2, and an image
  /// without data or with an empty crop region.
  void RefuseUnusableSettings() const;

  /// The transformation to start from: the given one (its inverse on request) or the initialiser's.
  AffineXform::SmartPtr MakeStartingTransformation() const;
};

} // namespace plix
