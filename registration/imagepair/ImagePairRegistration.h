#pragma once

#include <registration/framework/RegistrationClocks.h>

#include <registration/framework/CallbackResult.h>
#include <registration/framework/Functional.h>
#include <registration/framework/ImagePreprocessor.h>
#include <registration/framework/Optimizer.h>
#include <registration/framework/RegistrationCallback.h>

#include <base/filter/Interpolators.h>
#include <base/image/UniformVolume.h>
#include <base/numerics/Vector.h>
#include <base/xform/AffineXform.h>
#include <base/xform/Xform.h>

#include <system/CannotBeCopied.h>
#include <system/SmartPointer.h>

#include <stack>

namespace plix
{

/// The multi-resolution driver that registers one floating image to one reference image: the settings that affine
/// and nonrigid image-pair registration share, the two image preprocessors, the initial affine transformation, the
/// transformation under optimisation, the optimiser, the callback and the timers.
///
/// A subclass builds the stack of resolution levels and the optimiser in its InitRegistration and creates one
/// functional per level in MakeFunctional. Register runs the levels coarsest first, halving the optimiser's
/// exploration step from level to level; DoneResolution may ask for a level to be run again.
///
/// Calling order: construct; set the fields, volumes, initial transformation and callback; call Register once
/// (it consumes the level stack); read the transformation and the timers.
class ImagePairRegistration : private CannotBeCopied
{
public:
  typedef ImagePairRegistration Self;
  typedef SmartPointer<Self> SmartPtr;

  /// The preparation of one input image, shared with the voxel registration.
  using ImagePreprocessor = plix::ImagePreprocessor;

  /// Thrown by a command line that derives from a driver when a job cannot be set up (an image cannot be read).
  class ConstructorFailed
  {
  };

  /// The parameters of one resolution level; each driver derives its own.
  class LevelParameters
  {
  public:
    typedef SmartPointer<LevelParameters> SmartPtr;
    virtual ~LevelParameters() {}
  };

  /// Defaults: normalised mutual information, automatic interpolation, all step parameters derived, original data
  /// used, step factor 0.5, maximum norm, a new callback (which installs the interrupt handler).
  ImagePairRegistration();

  virtual ~ImagePairRegistration() {}

  /// With the flag set, floating values outside the field of view count as the value instead of dropping the pair.
  virtual void SetForceOutside( const bool flag = true, const double value = 0 );

  /// A new functional for the level with the given zero-based index.
  virtual Functional::SmartPtr MakeFunctional( const int level, const LevelParameters* parameters ) = 0;

  /// Derives missing parameters and starts the timers; 0 for success.
  virtual int InitRegistration();

  /// Called once after the last level with the final parameters and the result of the run.
  virtual void OutputResult( const Functional::ParameterVectorType*, const CallbackResult ) {}

  /// Copies the parameters into the transformation; null when the registration could not be set up.
  virtual void DoneRegistration( const Functional::ParameterVectorType* v );

  /// Prepares a run of a level (numbered from 1 of total): comment, level timers, parameters from the functional.
  virtual void EnterResolution( Functional::ParameterVectorType::SmartPtr& v, Functional::SmartPtr& f, const int level, const int total );

  /// Nonzero when the level is finished, 0 when it is to be run again.
  virtual int DoneResolution( Functional::ParameterVectorType::SmartPtr& v, Functional::SmartPtr& f, const int level, const int total );

  /// Runs the registration: 0 when every level completed, 1 when the callback interrupted it, or a nonzero
  /// result of InitRegistration.
  virtual CallbackResult Register();

  void SetVolume_1( const UniformVolume::SmartPtr& volume ) { m_Volume_1 = volume; }
  void SetVolume_2( const UniformVolume::SmartPtr& volume ) { m_Volume_2 = volume; }
  UniformVolume::SmartPtr& GetVolume_1() { return m_Volume_1; }
  UniformVolume::SmartPtr& GetVolume_2() { return m_Volume_2; }

  void SetInitialTransformation( const AffineXform::SmartPtr& xform ) { m_InitialTransformation = xform; }
  void SetCallback( const RegistrationCallback::SmartPtr& callback ) { m_Callback = callback; }

  /// \name Elapsed times in seconds: process CPU time, wall-clock time and the CPU time of the process itself.
  /// @{
  double GetLevelElapsedTime() const { return m_Clocks.GetLevelElapsedTime(); }
  double GetTotalElapsedTime() const { return m_Clocks.GetTotalElapsedTime(); }
  double GetLevelElapsedWalltime() const { return m_Clocks.GetLevelElapsedWalltime(); }
  double GetTotalElapsedWalltime() const { return m_Clocks.GetTotalElapsedWalltime(); }
  double GetThreadLevelElapsedTime() const { return m_Clocks.GetThreadLevelElapsedTime(); }
  double GetThreadTotalElapsedTime() const { return m_Clocks.GetThreadTotalElapsedTime(); }
  const RegistrationClocks& GetClocks() const { return m_Clocks; }
  /// @}

protected:
  /// Registration metric number: 0 normalised mutual information, 1 mutual information, 2 correlation ratio, 3
  /// root mean squared difference, 4 mean squared difference, 5 normalised cross-correlation.
  int m_Metric = 0;
  Interpolators::InterpolationEnum m_FloatingImageInterpolation = Interpolators::AUTOMATIC;
  /// 0 best-neighbour, 3 best-direction optimiser.
  int m_Algorithm = 0;
  /// When larger than 0, the number of levels from which exploration, accuracy and sampling are generated.
  unsigned int m_AutoMultiLevels = 0;
  /// \name Step parameters in millimetres; 0 or less means "derive from the images".
  /// @{
  double m_Exploration = -1;
  double m_Accuracy = -1;
  double m_CoarsestResolution = -1;
  /// @}
  bool m_UseOriginalData = true;
  double m_OptimizerStepFactor = 0.5;
  bool m_UseMaxNorm = true;
  double m_DeltaFThreshold = 0;
  double m_Sampling = -1;
  bool m_ForceOutsideFlag = false;
  double m_ForceOutsideValue = 0;

  /// The images handed to the driver, already preprocessed.
  UniformVolume::SmartPtr m_Volume_1;
  UniformVolume::SmartPtr m_Volume_2;

  /// The working images, set by the subclass's InitRegistration.
  UniformVolume::SmartPtr m_ReferenceVolume;
  UniformVolume::SmartPtr m_FloatingVolume;

  ImagePreprocessor m_PreprocessorRef;
  ImagePreprocessor m_PreprocessorFlt;

  RegistrationCallback::SmartPtr m_Callback;

  /// From reference to floating space.
  AffineXform::SmartPtr m_InitialTransformation;
  bool m_InitialXformIsInverse = false;

  /// The transformation under optimisation, created by the subclass's InitRegistration.
  Xform::SmartPtr m_Xform;

  /// The resolution levels; the coarsest is on top and runs first.
  std::stack<LevelParameters::SmartPtr> m_ParameterStack;

  Optimizer::SmartPtr m_Optimizer;

  RegistrationClocks m_Clocks;

  /// Prints "ERROR: " followed by the text and ends the program with exit code 1: for settings that would make a
  /// registration crash, or finish with a result that only looks successful.
  [[noreturn]] static void RefuseSettings( const std::string& text );

  /// The step parameters must be finite: an infinite coarsest resolution would never end the level stack.
  void CheckStepParametersFinite() const;
};

} // namespace plix
