#pragma once

#include <registration/framework/Functional.h>

#include <base/image/UniformVolume.h>
#include <base/xform/Xform.h>

#include <system/SmartPointer.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace plix
{

/// Base of every groupwise registration functional: N target images registered together onto one common template
/// grid, each through its own transformation from template coordinates into the target, without a reference image.
///
/// The base owns the template grid, the targets as given and as prepared, one transformation per target and, per
/// target, a byte buffer of its prepared values resampled on the template (one byte per template pixel, or per
/// sample when probabilistic sampling is on). Metrics read only these buffers; the transformation templates fill
/// them through InterpolateImage. The parameter vector of the functional is the concatenation of the
/// transformations' parameter vectors, m_ParametersPerXform each.
///
/// Order of use: SetTargetImages, settings, SetTemplateGrid (which prepares the targets), transformations,
/// AllocateStorage, then evaluations. SetTemplateGrid and AllocateStorage are repeated per resolution level.
class GroupwiseRegistrationFunctionalBase : public Functional
{
public:
  typedef GroupwiseRegistrationFunctionalBase Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef Functional Superclass;
  typedef unsigned char ByteType;
  typedef std::vector<UniformVolume::SmartPtr> ImageVectorType;

  GroupwiseRegistrationFunctionalBase();
  ~GroupwiseRegistrationFunctionalBase() override;

  /// \name Optimisation interface.
  /// @{

  /// Every transformation takes its block of v; transformations that normalise their parameters (the affine
  /// one keeps angles within -180..180 degrees) write the normalised values back into v.
  void SetParamVector( ParameterVectorType& v ) override;

  /// v becomes the concatenated parameters of all transformations.
  void GetParamVector( ParameterVectorType& v ) override;

  /// Draws new samples when due, sets the parameters, resamples the active images and evaluates the metric.
  ReturnType EvaluateAt( ParameterVectorType& v ) override;

  /// The value at v, and in g (of v's dimension) the plain difference fUp - fDown of each parameter moved by
  /// its step both ways, where at least one side beats the value at v, else 0. Only the moved image is
  /// resampled, and all evaluations of one gradient share the samples.
  ReturnType EvaluateWithGradient( ParameterVectorType& v, ParameterVectorType& g, const double step ) override;

  size_t ParamVectorDim() const override { return m_ParametersPerXform * m_XformVector.size(); }
  size_t VariableParamVectorDim() const override { return this->ParamVectorDim(); }

  /// 0 for parameters of transformations outside the active range, otherwise the transformation's own step for
  /// the physical size of its prepared image.
  double GetParamStep( const size_t idx, const double mmStep = 1.0 ) const override;

  /// New samples for the next evaluation and, when asked for, the histograms of the targets matched again;
  /// true when anything changed.
  bool Wiggle() override;
  /// @}

  /// \name Templates and targets.
  /// @{

  /// Drop the original targets' data after preparation and read them again from their files when needed.
  virtual void SetFreeAndRereadImages( const bool flag ) { m_FreeAndRereadImages = flag; }

  /// Let Wiggle match the targets' histograms again; switching it on keeps the original data in memory.
  virtual void SetRepeatIntensityHistogramMatching( const bool flag );

  /// A template covering the largest extent of the targets per axis at their finest spacing.
  virtual void CreateTemplateGridFromTargets( const ImageVectorType& targets, const int downsample = 1 );

  /// A template without data of the given dimensions and physical size.
  virtual void CreateTemplateGrid( const DataGrid::IndexType& dims, const UniformVolume::CoordinateVectorType& size );

  /// A copy of the grid becomes the template, with its image data when asked for (read from its
  /// "FILESYSTEM_PATH" when the grid has none), block-averaged by the downsampling factor; the targets are
  /// prepared for it.
  virtual void SetTemplateGrid( const UniformVolume::SmartPtr& templateGrid, const int downsample = 1, const bool useTemplateData = false );

  virtual UniformVolume::SmartPtr GetTemplateGrid() { return m_TemplateGrid; }
  virtual const UniformVolume* GetTemplateGrid() const { return m_TemplateGrid; }

  /// Stores the targets (sharing the volumes) and makes all images and transformations active; prepares nothing.
  virtual void SetTargetImages( const ImageVectorType& targets );

  virtual void GetOriginalTargetImages( ImageVectorType& targets ) { targets = m_OriginalTargetImages; }
  virtual ImageVectorType& GetOriginalTargetImages() { return m_OriginalTargetImages; }
  virtual size_t GetNumberOfTargetImages() const { return m_OriginalTargetImages.size(); }
  virtual UniformVolume::SmartPtr GetOriginalTargetImage( const size_t idx ) { return m_OriginalTargetImages[idx]; }
  virtual const UniformVolume* GetOriginalTargetImage( const size_t idx ) const { return m_OriginalTargetImages[idx]; }

  /// Smoothing of the targets in units of the template's smallest spacing; 0 or less is none.
  virtual void SetGaussianSmoothImagesSigma( const double sigma ) { m_GaussianSmoothImagesSigma = sigma; }

  /// A background value, in bins, given to template pixels that fall outside a target.
  virtual void SetUserBackgroundValue( const ByteType value );
  virtual void UnsetUserBackgroundValue() { m_UserBackgroundFlag = false; }
  /// @}

  /// \name Gradient, active ranges and sampling.
  /// @{
  virtual void SetForceZeroSum( const bool flag ) { m_ForceZeroSum = flag; }

  /// Make the gradient zero-sum over the first n transformations; n > 0 also switches zero-sum on.
  virtual void SetForceZeroSumFirstN( const size_t n );

  /// The half-open range of images that are resampled.
  virtual void SetActiveImagesFromTo( const size_t from, const size_t to );

  /// The half-open range of transformations whose parameters move.
  virtual void SetActiveXformsFromTo( const size_t from, const size_t to );

  /// Sampling is on for a density strictly between 0 and 1; takes effect at the next AllocateStorage.
  virtual void SetProbabilisticSampleDensity( const float density ) { m_ProbabilisticSampleDensity = density; }

  /// New samples every n evaluations; throws Exception for n below 1.
  virtual void SetProbabilisticSampleUpdatesAfter( const int n );

  /// Transformation i; null past the last one.
  virtual const Xform* GetGenericXformByIndex( const size_t idx ) const;
  virtual Xform::SmartPtr GetGenericXformByIndex( const size_t idx );

  /// Transformation m_ActiveXformsFrom + i.
  virtual const Xform* GetGenericActiveXformByIndex( const size_t idx ) const;
  virtual Xform::SmartPtr GetGenericActiveXformByIndex( const size_t idx );

  /// Transformation xformIdx takes its block of the full parameter vector v.
  virtual void SetParamVector( ParameterVectorType& v, const size_t xformIdx );

  /// Parameter idx of the full vector.
  virtual void SetParameter( const size_t idx, const double value );
  virtual void SetParameter( const size_t xformIdx, const size_t paramIdx, const double value );
  /// @}

  /// Buffers for the current template and sample density; call after SetTemplateGrid and whenever either
  /// changes. Without a template grid the process ends with exit code 1.
  virtual void AllocateStorage();

  /// Makes g zero-sum: the mean of each parameter over the first N transformations (all when N is 0) is
  /// subtracted from every transformation's; a result below 0.001 in every element becomes all zeros.
  virtual void ForceZeroSumGradient( ParameterVectorType& g ) const;

  /// m_TemplateNumberOfSamples template pixel indices, uniformly drawn with replacement.
  virtual void UpdateProbabilisticSamples();

  /// Resamples every active image into its buffer.
  virtual void InterpolateAllImages();

  /// Resamples image idx into the buffer; the transformation templates supply it.
  virtual void InterpolateImage( const size_t idx, ByteType* const destination )
  {
    (void)idx;
    (void)destination;
  }

  /// A new volume of the image's grid holding its (smoothed or copied) data, read from "FILESYSTEM_PATH" when
  /// the image has none.
  virtual UniformVolume::SmartPtr PrepareSingleImage( const UniformVolume::SmartPtr& image );

  /// Prepares every target for the current template.
  virtual void PrepareTargetImages();

  /// Original target idx reformatted through its transformation onto the grid with linear interpolation; with a
  /// user background value, points outside the target take it and the result has no padding.
  virtual UniformVolume::SmartPtr GetReformattedImage( const UniformVolume::SmartPtr& targetGrid, const size_t idx ) const;

  /// m_TemplateData from the template's data, 255 where it has none.
  void CopyTemplateData();

  /// The half-open block [first, second) of count work units that task taskIdx of taskCnt takes: count / taskCnt
  /// each, the last task up to the end.
  static std::pair<size_t, size_t> GetTaskBlock( const size_t count, const size_t taskIdx, const size_t taskCnt )
  {
    const size_t perTask = count / taskCnt;
    return { taskIdx * perTask, ( taskIdx + 1 == taskCnt ) ? count : ( taskIdx + 1 ) * perTask };
  }

  /// Writes the template data and every resampled buffer as "template.nii" and "target%02d.nii" into the
  /// current directory, for inspection. Does nothing without template data or with sampling on.
  void DebugWriteImages();

protected:
  /// Whether probabilistic sampling is on.
  bool IsSampling() const { return ( m_ProbabilisticSampleDensity > 0 ) && ( m_ProbabilisticSampleDensity < 1 ); }

  /// Worker count of the global pool at construction.
  int64_t m_NumberOfThreads;

  /// 4 x threads - 3: the task count of the metrics' loops.
  int64_t m_NumberOfTasks;

  bool m_FreeAndRereadImages = false;
  bool m_ForceZeroSum = false;
  size_t m_ForceZeroSumFirstN = 0;

  size_t m_ActiveImagesFrom = 0;
  size_t m_ActiveImagesTo = 0;
  size_t m_ActiveXformsFrom = 0;
  size_t m_ActiveXformsTo = 0;

  size_t m_TemplateNumberOfPixels = 0;

  /// Values held per image buffer: all template pixels or the number of samples.
  size_t m_TemplateNumberOfSamples = 0;

  /// Always the functional's own copy.
  UniformVolume::SmartPtr m_TemplateGrid;

  bool m_UseTemplateData = false;

  /// The template's prepared values, one per template pixel; 255 where it has none.
  std::vector<ByteType> m_TemplateData;

  /// Prepared targets, by target index.
  ImageVectorType m_ImageVector;

  /// The targets as given.
  ImageVectorType m_OriginalTargetImages;

  /// One per target, mapping template coordinates into the target.
  std::vector<Xform::SmartPtr> m_XformVector;

  float m_ProbabilisticSampleDensity = -1;

  /// Template pixel indices of the current sample.
  std::vector<size_t> m_ProbabilisticSamples;

  int m_ProbabilisticSampleUpdatesAfter = 1000000;
  int m_ProbabilisticSampleUpdatesSince = 0;

  /// Per image its values resampled on the template, one byte per template pixel or per sample.
  std::vector<std::vector<ByteType>> m_Data;

  /// Scratch buffer of one image: the gradient resamples a moved image here and keeps the image's own buffer.
  std::vector<ByteType> m_TempData;

  double m_GaussianSmoothImagesSigma = -1;

  ByteType m_UserBackgroundValue = 0;
  bool m_UserBackgroundFlag = false;

  size_t m_ParametersPerXform = 0;

  bool m_RepeatIntensityHistogramMatching = false;

private:
  /// The image's own data, or the image read again from its "FILESYSTEM_PATH" when it holds none.
  static UniformVolume::SmartPtr WithData( const UniformVolume::SmartPtr& image );

  friend class GroupwiseRegistrationFunctionalAffineInitializer;
};

} // namespace plix
