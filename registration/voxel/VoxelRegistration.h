#pragma once

#include <registration/framework/RegistrationClocks.h>

#include <registration/framework/CallbackResult.h>
#include <registration/framework/Functional.h>
#include <registration/framework/ImagePreprocessor.h>
#include <registration/framework/Optimizer.h>
#include <registration/framework/RegistrationCallback.h>

#include <base/image/UniformVolume.h>
#include <base/xform/AffineXform.h>
#include <base/xform/Xform.h>

#include <system/CannotBeCopied.h>

#include <stack>
#include <string>

namespace plix
{

/// Common driver of the voxel-based registrations: the shared settings and the multi-resolution loop that
/// hands one functional per level to the optimiser. The derived drivers fill the functional stack, create the
/// transformation and the optimiser, and hook into the loop through the virtual operations.
class VoxelRegistration : private CannotBeCopied
{
public:
  typedef VoxelRegistration Self;
  typedef SmartPointer<Vector<double>> ParameterVectorPtr;

  /// The preparation of one input image; the same as the image-pair registration's, without the median filter
  /// and automatic crop threshold options.
  typedef plix::ImagePreprocessor ImagePreprocessor;

  /// Thrown by command-line constructors that cannot read an image.
  class ConstructorFailed
  {
  };

  /// Defaults of every setting; a new plain callback (which installs the interrupt handler).
  VoxelRegistration();

  virtual ~VoxelRegistration() {}

  void SetMetric( const int metric ) { m_Metric = metric; }
  void SetAlgorithm( const int algorithm ) { m_Algorithm = algorithm; }
  void SetExploration( const double exploration ) { m_Exploration = exploration; }
  void SetAccuracy( const double accuracy ) { m_Accuracy = accuracy; }
  void SetSampling( const double sampling ) { m_Sampling = sampling; }
  void SetUseOriginalData( const bool useOriginalData ) { m_UseOriginalData = useOriginalData; }
  void SetCoarsestResolution( const double coarsest ) { m_CoarsestResolution = coarsest; }
  void SetOptimizerStepFactor( const double stepFactor ) { m_OptimizerStepFactor = stepFactor; }
  void SetDeltaFThreshold( const double threshold ) { m_DeltaFThreshold = threshold; }

  double GetExploration() const { return m_Exploration; }
  double GetAccuracy() const { return m_Accuracy; }
  double GetSampling() const { return m_Sampling; }

  void SetVolume_1( const UniformVolume::SmartPtr& volume ) { m_Volume_1 = volume; }
  void SetVolume_2( const UniformVolume::SmartPtr& volume ) { m_Volume_2 = volume; }
  UniformVolume::SmartPtr& GetVolume_1() { return m_Volume_1; }
  UniformVolume::SmartPtr& GetVolume_2() { return m_Volume_2; }

  void SetCallback( const RegistrationCallback::SmartPtr& callback ) { m_Callback = callback; }

  /// Affine transformation from reference to floating coordinates to start from (shared, not copied).
  void SetInitialTransformation( const AffineXform::SmartPtr& xform ) { m_InitialTransformation = xform; }

  /// Whether the initial transformation maps floating to reference coordinates instead.
  void SetInitialXformIsInverse( const bool isInverse ) { m_InitialXformIsInverse = isInverse; }

  /// \name Elapsed times since the start of the level or of the whole run: process CPU time, wall-clock time
  /// and the CPU time the thread clock reports.
  /// @{
  double GetLevelElapsedTime() const { return m_Clocks.GetLevelElapsedTime(); }
  double GetTotalElapsedTime() const { return m_Clocks.GetTotalElapsedTime(); }
  double GetLevelElapsedWalltime() const { return m_Clocks.GetLevelElapsedWalltime(); }
  double GetTotalElapsedWalltime() const { return m_Clocks.GetTotalElapsedWalltime(); }
  double GetThreadLevelElapsedTime() const { return m_Clocks.GetThreadLevelElapsedTime(); }
  double GetThreadTotalElapsedTime() const { return m_Clocks.GetThreadTotalElapsedTime(); }
  const RegistrationClocks& GetClocks() const { return m_Clocks; }
  /// @}

  /// Runs the whole registration: CALLBACK_CONTINUE when it completed, CALLBACK_INTERRUPTED when the callback
  /// stopped it (the result so far is kept and output), CALLBACK_FAILED when it could not be set up.
  virtual CallbackResult Register();

protected:
  /// Derives the missing sampling, exploration and accuracy from the images and starts the clocks; 0 on
  /// success. The derived drivers build the levels, the transformation and the optimiser.
  virtual CallbackResult InitRegistration();

  /// Called once after the last level or an interruption with the final parameters; does nothing here.
  virtual void OutputResult( const Vector<double>*, const CallbackResult ) {}

  /// Sets the final parameters on the transformation; null does nothing.
  virtual void DoneRegistration( const Vector<double>* v );

  /// Before each pass of a level (levels count from 1): comment, level clocks, parameters from the functional.
  virtual void EnterResolution( ParameterVectorPtr& v, Functional::SmartPtr& functional, const int level, const int total );

  /// After each pass; non-zero when the level is finished.
  virtual int DoneResolution( ParameterVectorPtr&, Functional::SmartPtr&, const int, const int ) { return 1; }

  int m_Metric = 0;
  int m_Algorithm = 0;
  double m_Exploration = -1;
  double m_Accuracy = -1;
  double m_CoarsestResolution = -1;
  bool m_UseOriginalData = true;
  double m_OptimizerStepFactor = 0.5;
  bool m_UseMaxNorm = true;
  double m_DeltaFThreshold = 0;
  double m_Sampling = -1;
  std::string m_Protocol;

  UniformVolume::SmartPtr m_Volume_1;
  UniformVolume::SmartPtr m_Volume_2;
  UniformVolume::SmartPtr m_ReferenceVolume;
  UniformVolume::SmartPtr m_FloatingVolume;

  ImagePreprocessor m_PreprocessorRef = ImagePreprocessor( "Reference", "ref", ImagePreprocessor::OPTIONS_VOXEL );
  ImagePreprocessor m_PreprocessorFlt = ImagePreprocessor( "Floating", "flt", ImagePreprocessor::OPTIONS_VOXEL );

  /// Set by the affine driver when it exchanged reference and floating image.
  bool m_ReferenceFloatingSwitched = false;

  RegistrationCallback::SmartPtr m_Callback;
  AffineXform::SmartPtr m_InitialTransformation;
  bool m_InitialXformIsInverse = false;
  Xform::SmartPtr m_Xform;

  /// One functional per level; the top is the coarsest.
  std::stack<Functional::SmartPtr> m_FunctionalStack;

  Optimizer::SmartPtr m_Optimizer;

private:
  RegistrationClocks m_Clocks;
};

} // namespace plix
