#pragma once

#include <base/image/UniformVolume.h>
#include <base/numerics/Histogram.h>
#include <base/numerics/OneBasedArray.h>
#include <base/numerics/Types.h>
#include <base/xform/AffineXform.h>
#include <base/xform/Xform.h>

#include <system/SmartPointer.h>

#include <cstddef>
#include <vector>

namespace plix
{

/// One volume on a reconstruction grid built from several lower-resolution images of the same object, the
/// "passes": the interleaved sub-volumes of one acquisition, or a list of separately acquired images.
///
/// Every pass has a transformation from physical coordinates of the reconstruction grid to those of the pass
/// image, and a weight (a pass of weight 0 or less takes no part). Forward volume injection sets each grid pixel
/// to the Gaussian-weighted mean of the pass pixels near it: isotropic (distances in millimetres, each pass pixel
/// spread into the grid) or anisotropic (each grid pixel gathers from the passes, distances in grid pixels per
/// axis). Pass pixels that are padding or not finite are missing data and contribute nothing. Each injection
/// records per grid pixel the smallest and largest contributing pass value; iterative
/// reconstructions use them as box constraints, together with the histogram divergence and the Laplacian
/// smoothness term offered here.
///
/// Pixel vectors of the iterative operations hold grid offset o (x fastest) at index o + 1.
class VolumeInjectionReconstruction
{
public:
  typedef VolumeInjectionReconstruction Self;

  /// Bins of the original-image and candidate histograms.
  static constexpr size_t NumberOfHistogramBins = 64;

  /// Slack of the kernel radius (millimetres or grid pixels). Pass pixels often lie exactly on the radius, or on
  /// a grid pixel with radius 0; a transformation that went through a change of space or a matrix inversion
  /// carries rounding errors of about 1e-14 that would otherwise decide whether such pixels count.
  static constexpr double KernelRadiusTolerance = 1e-6;

  /// Passes are the interleaved sub-volumes of the image along the axis (0, 1 or 2); the image's grid is the
  /// reconstruction grid. Throws plix::Exception for fewer than one pass, an axis outside 0 to 2 or an image
  /// without data.
  VolumeInjectionReconstruction( const UniformVolume* originalImage, const long long numberOfPasses, const int interleaveAxis );

  /// Passes are the given images, shared with the caller; the grid volume need not carry data, in which case the
  /// first image's data stand for the original. Throws plix::Exception for an empty list of images.
  VolumeInjectionReconstruction( const UniformVolume* reconstructionGrid, std::vector<UniformVolume::SmartPtr>& images );

  virtual ~VolumeInjectionReconstruction() = default;

  /// The axis along which the image was most likely interleaved: the one whose dimension, else whose pixel size,
  /// differs from the two others that agree; the default when no such axis exists.
  static int GuessInterleaveAxis( const UniformVolume* image, const int defaultAxis = 2 );

  /// Value range, original-image histogram and histogram kernel from the original data.
  void SetupHistogramKernels( const TypedArray* originalData );

  /// Replace every pass transformation by a rigid voxel registration (with the given metric) of the reference
  /// image, or of pass image 0 when none is set, to the pass image; a pass that is the reference itself keeps
  /// the identity. Registration errors pass through as plix::Exception.
  void ComputeTransformationsToPassImages( const int registrationMetric );

  /// The registration target of ComputeTransformationsToPassImages.
  void SetReferenceImage( UniformVolume::SmartPtr& referenceImage ) { m_ReferenceImage = referenceImage; }

  /// Replace the pass transformations by a copy of the list (the transformations are shared). Throws
  /// plix::Exception unless the list holds one transformation per pass, none of them null.
  void SetTransformationsToPassImages( std::vector<Xform::SmartPtr>& transformations );

  /// Throws plix::Exception for a pass index not below the number of passes.
  void SetPassWeight( const size_t pass, const double weight );

  /// Each pass pixel spread into the grid pixels within the radius (both in millimetres). Grid pixels nothing
  /// reached become 0. A singular affine pass transformation throws its singular-matrix exception; a
  /// non-affine one that cannot be inverted at a pass pixel ends the program with exit code 1.
  void VolumeInjectionIsotropic( const double kernelSigma, const double kernelRadius );

  /// Each grid pixel gathers the pass pixels within the radius (both in reconstruction-grid pixels, per axis).
  /// Grid pixels nothing reached become padding. Runs on the global worker pool; the result does not depend on
  /// the number of workers.
  void VolumeInjectionAnisotropic( const double kernelSigma, const double kernelRadius );

  /// The reconstruction: the grid with float data, defined only after an injection.
  UniformVolume::SmartPtr& GetCorrectedImage() { return m_CorrectedImage; }

  /// Kullback-Leibler divergence of the kernel-smoothed histogram of a pixel vector from that of the original
  /// data; infinite where the candidate fills a bin the original leaves empty.
  double GetOriginalToCorrectedImageKLD( const OneBasedArray<double>& pixels );

  /// Mean square of the six-neighbour Laplacian of a pixel vector on the grid, a missing neighbour at a border
  /// replaced by the one opposite; the Laplacians are kept for AddLaplacianGradientImage. Needs at least two
  /// pixels along every axis.
  double ComputeCorrectedImageLaplacianNorm( const OneBasedArray<double>& pixels );

  /// Add the weighted gradient of the Laplacian norm of the vector last given to
  /// ComputeCorrectedImageLaplacianNorm (the vector passed here is not read).
  void AddLaplacianGradientImage( OneBasedArray<double>& gradient, const OneBasedArray<double>& pixels, const double weight ) const;

protected:
  long long m_NumberOfPasses;

  /// 1.0 each after construction.
  std::vector<double> m_PassWeights;

  /// Value range of the original data over its non-padding values; (0, 0) until SetupHistogramKernels.
  Types::Range<double> m_OriginalImageRange;

  std::vector<UniformVolume::SmartPtr> m_OriginalPassImages;

  Histogram<double>::SmartPtr m_OriginalImageHistogram;
  Histogram<double>::SmartPtr m_CorrectedImageHistogram;

  /// One-sided Gaussian kernel over histogram bins; entry 0 is the centre.
  std::vector<double> m_HistogramKernel;

  /// Null unless set.
  UniformVolume::SmartPtr m_ReferenceImage;

  /// Per pass, from reconstruction-grid coordinates to pass-image coordinates; identities after construction.
  std::vector<Xform::SmartPtr> m_TransformationsToPassImages;

  UniformVolume::SmartPtr m_CorrectedImage;

  /// Laplacian per grid offset from the last ComputeCorrectedImageLaplacianNorm.
  std::vector<double> m_CorrectedImageLaplacians;

  /// Per grid pixel, the largest and smallest pass value that contributed to the last injection; where nothing
  /// did, the lower bound stays above the upper one (range upper and range lower).
  OneBasedArray<double> m_PixelUpperBounds;
  OneBasedArray<double> m_PixelLowerBounds;

private:
  /// What the injections read of one pass: weight, image geometry, its values as doubles with a mask of those
  /// that hold data, and the affine matrix (forward or inverse) when the transformation is affine.
  class PassSamples
  {
  public:
    double m_Weight = 0;
    const UniformVolume* m_Image = nullptr;
    /// The image's geometry as plain numbers for the pixel loops.
    double m_Offset[3] = { 0, 0, 0 };
    double m_Delta[3] = { 1, 1, 1 };
    long long m_Dims[3] = { 0, 0, 0 };
    const Xform* m_Xform = nullptr;
    bool m_IsAffine = false;
    AffineXform::MatrixType m_Matrix;
    std::vector<double> m_Values;
    std::vector<unsigned char> m_HasValue;
  };

  /// The passes of positive weight, in order, with the inverse affine matrices (isotropic) or forward ones.
  std::vector<PassSamples> GetActivePasses( const bool inverseMatrices ) const;

  /// The square of the kernel radius with its slack, below 0 for a negative radius.
  static double SquaredRadiusLimit( const double kernelRadius );

  /// Bounds sized to the grid and set to their empty state, so that the first contributing value sets both.
  void ResetPixelBounds();

  /// The neighbour offsets of one pixel with the border rule of the Laplacian: below, above along x, y, z.
  void GetLaplacianNeighbours( const size_t offset, size_t neighbours[6] ) const;

  /// One pass pixel of the isotropic injection spread into the grid box around its cell.
  void SpreadIsotropic( const double value, const double passWeight, const Xform::SpaceVectorType& u, const long long cell[3],
                        const long long halfWidth[3], const double radiusSquared, const double c, std::vector<double>& weightedSums,
                        std::vector<double>& weightSums );

  /// One grid pixel of the anisotropic injection, written into the float buffer; true when nothing reached it
  /// (the pixel then holds the float padding value).
  bool InjectAnisotropic( const size_t offset, const std::vector<PassSamples>& passes, const double c, const double radiusSquared,
                          const long long pixelRadius, float* corrected );

  /// Shared tail of both constructors.
  void InitializeCorrectedImage( const UniformVolume& grid );
};

} // namespace plix
