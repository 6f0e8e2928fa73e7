#pragma once

#include <registration/imagepair/ImagePairRegistration.h>

#include <registration/framework/GridRefinementSchedule.h>

#include <base/xform/SplineWarpXform.h>

namespace plix
{

/// Nonrigid registration of the floating image to the reference image by a cubic B-spline free-form deformation
/// on top of the initial affine transformation.
///
/// Levels resample both images from the control-point spacing down to the image resolution, then use the original
/// data; the control-point grid may be refined between levels (at once or delayed by one run), each run of a level
/// may be preceded by a pass with relaxed regularisation weights, and the floating histogram may be matched to
/// the reference histogram. An inverse-consistency weight above 0 registers in both directions at once with a
/// second, backward warp.
///
/// The refinement and relaxation schedule lives in the driver's state and is not reset: a driver registers once.
class ImagePairNonrigidRegistration : public ImagePairRegistration
{
public:
  typedef ImagePairNonrigidRegistration Self;
  typedef ImagePairRegistration Superclass;
  typedef SmartPointer<Self> SmartPtr;

  /// One level: the resolution in millimetres to which both images are resampled, or -1 for the original data.
  class LevelParameters : public ImagePairRegistration::LevelParameters
  {
  public:
    explicit LevelParameters( const double resolution ) : m_Resolution( resolution ) {}
    double m_Resolution;
  };

  /// The base defaults with the best-direction optimiser.
  ImagePairNonrigidRegistration();

  ~ImagePairNonrigidRegistration() override {}

  Functional::SmartPtr MakeFunctional( const int level, const ImagePairRegistration::LevelParameters* parameters ) override;

  /// Refuses settings that cannot run (see RefuseUnusableSettings), creates the warp (or takes the initial warp),
  /// derives exploration and coarsest resolution from its spacing, builds the level stack and the optimiser, and
  /// finishes with the base derivation of sampling and accuracy.
  int InitRegistration() override;

  void EnterResolution( Functional::ParameterVectorType::SmartPtr& v, Functional::SmartPtr& f, const int level, const int total ) override;

  /// Decides the relaxation pass and the grid refinement; 0 asks for the level to be run again.
  int DoneResolution( Functional::ParameterVectorType::SmartPtr& v, Functional::SmartPtr& f, const int level, const int total ) override;

  /// The transformation under optimisation as a B-spline warp; null when it is none.
  SplineWarpXform::SmartPtr GetTransformation() const;

  /// The floating image resampled on the reference grid through the current warp (which holds the initial affine
  /// transformation). With the force-outside setting, voxels mapping outside the floating image carry that value
  /// as ordinary data.
  UniformVolume::SmartPtr GetReformattedFloatingImage( const Interpolators::InterpolationEnum interpolation = Interpolators::LINEAR ) const;

protected:
  /// A new warp over the physical extent with the grid settings of this driver.
  SplineWarpXform::SmartPtr MakeWarpXform( const Xform::SpaceVectorType& domain, const AffineXform* initialAffine ) const;

  /// A B-spline warp to start from instead of a new one.
  SplineWarpXform::SmartPtr m_InitialWarpXform;
  /// The backward warp (floating to reference) of the symmetric mode.
  SplineWarpXform::SmartPtr m_InverseWarpXform;

  bool m_MatchFltToRefHistogram = false;
  bool m_RepeatMatchFltToRefHistogram = false;

  /// Number of control-point grid refinements.
  int m_RefineGrid = 0;
  /// Refine only after the next level has been optimised once.
  bool m_DelayRefineGrid = false;
  /// Control-point spacing in millimetres.
  double m_GridSpacing = 10;
  /// Keep the spacing exactly instead of fitting it to the reference image extent.
  bool m_ExactGridSpacing = false;
  /// Control-point layers along each image face that are not optimised.
  unsigned int m_IgnoreEdge = 0;
  /// Letters of the coordinates the deformation may use; null for all.
  const char* m_RestrictToAxes = nullptr;
  bool m_FastMode = false;
  bool m_AdaptiveFixParameters = true;
  float m_AdaptiveFixThreshFactor = 0.5;
  float m_JacobianConstraintWeight = 0;
  float m_GridEnergyWeight = 0;
  /// Factor of all constraint weights in the first pass of each level run; 0 or less disables relaxation.
  float m_RelaxWeight = -1;
  /// Above 0 selects the symmetric mode.
  float m_InverseConsistencyWeight = 0;
  /// Unfold regions of negative Jacobian before every run of a level.
  bool m_RelaxToUnfold = false;

private:
  /// The refinement and relaxation schedule, carried from one DoneResolution to the next.
  GridRefinementSchedule m_Schedule;

  GridRefinementSchedule::Settings GetScheduleSettings() const { return { m_RefineGrid, m_DelayRefineGrid, m_RelaxWeight }; }

  /// Ends the program with an error for settings that would crash the registration or could not produce a
  /// result: an unknown metric or optimiser, a grid spacing that is not positive, and the symmetric mode with the
  /// root mean squared difference (it has no symmetric functional) or with an initial warp (it has no backward
  /// warp).
  void RefuseUnusableSettings() const;
};

} // namespace plix
