#pragma once

#include <base/image/UniformVolume.h>
#include <base/numerics/FixedVector.h>
#include <base/numerics/FunctionAndGradient.h>
#include <base/numerics/OneBasedArray.h>
#include <base/numerics/Units.h>
#include <base/xform/DeformationField.h>

#include <system/SmartConstPointer.h>
#include <system/SmartPointer.h>

#include <vector>

namespace plix
{

/// Correction of echo-planar distortion from a pair of images with opposite phase-encode directions.
///
/// Both images are distorted along the phase-encode axis pe by the same displacement u (in pixels), in opposite
/// senses. The functional estimates one u per pixel such that the forward image sampled at x + u and the reverse
/// image sampled at x - u, each times its Jacobian intensity factor 1 +/- du/dpe, agree, by minimising
///
///   f = mean over the inner region of (C+ - C-)^2 + w_s sum over axes a of |first differences of u along a|^2 / n_2
///       + w_f mean of (first differences of u along pe)^2,
///
/// where the inner region leaves out the first and last plane along pe and n_2 is the number of first
/// differences along z. The minimisation runs by limited-memory BFGS over a schedule of decreasing smoothing of
/// the images along pe. Everything runs on the calling thread.
class EchoPlanarUnwarpFunctional
{
public:
  /// Radius of the cosine-windowed sinc interpolation along pe.
  static const int InterpolationKernelRadius = 2;

  /// The objective handed to the minimiser; x is the displacement u, pixel offset o at index o + 1.
  class FunctionAndGradient : public plix::FunctionAndGradient
  {
  public:
    explicit FunctionAndGradient( EchoPlanarUnwarpFunctional* const functional ) : m_Functional( functional ) {}

    void Evaluate( const OneBasedArray<double>& x, double& f, OneBasedArray<double>& g ) override;

  private:
    EchoPlanarUnwarpFunctional* m_Functional;
  };

  /// Both images must lie on the same grid: otherwise an error message and ExitException(1). A phase-encode
  /// direction above 2, an image without data or fewer than 3 pixels along pe throw plix::Exception. With
  /// initShiftCentersOfMass each line along pe starts at half the distance between the two images' centres of
  /// mass on it, otherwise u starts at 0.
  EchoPlanarUnwarpFunctional( const UniformVolume::SmartConstPtr& imageFwd, const UniformVolume::SmartConstPtr& imageRev,
                              const unsigned char phaseEncodeDirection, const bool initShiftCentersOfMass );

  /// Weight of the first-difference penalty along all three axes. A positive weight on an image with a single
  /// plane along z throws plix::Exception: the penalty is normalised by the number of differences along z.
  void SetSmoothnessConstraintWeight( const double weight );

  /// Weight of the first-difference penalty along pe.
  void SetFoldingConstraintWeight( const double weight ) { m_FoldingConstraintWeight = weight; }

  /// Smooth both images along pe with a Gaussian of the given world-unit width; 0 or less uses them unsmoothed.
  void SetSmoothingKernelWidth( const Units::GaussianSigma& sigma, const double maxError );

  /// Minimise with at most numberOfIterations iterations (0: no limit) per smoothing level, from smoothMax down
  /// by smoothDiff while not below smoothMin, each level starting from the result of the one before; then compute
  /// the corrected images from the unsmoothed ones. A smoothDiff that is not positive throws plix::Exception.
  void Optimize( const int numberOfIterations, const Units::GaussianSigma& smoothMax, const Units::GaussianSigma& smoothMin,
                 const Units::GaussianSigma& smoothDiff );

  /// The Jacobian-corrected unwarped forward image for a positive direction, the reverse one otherwise.
  UniformVolume::SmartPtr GetCorrectedImage( const int direction = 1 ) const;

  /// 1 + direction * du/dpe per pixel (0 derivative on the first and last plane along pe).
  UniformVolume::SmartPtr GetJacobianMap( const int direction = 1 ) const;

  /// The displacement in mm, direction * u * pe spacing along pe, as a field on the image grid.
  DeformationField::SmartPtr GetDeformationField( const int direction = 1 ) const;

private:
  /// Image values without padding (padding reads as 0), x fastest; what the per-pixel kernels read.
  typedef std::vector<double> PixelArray;

  UniformVolume::SmartPtr m_ImageGrid;
  UniformVolume::SmartConstPtr m_ImageFwd;
  UniformVolume::SmartConstPtr m_ImageRev;
  UniformVolume::SmartConstPtr m_SmoothImageFwd;
  UniformVolume::SmartConstPtr m_SmoothImageRev;
  unsigned char m_PhaseEncodeDirection;
  double m_SmoothnessConstraintWeight;
  double m_FoldingConstraintWeight;
  OneBasedArray<double> m_Deformation;
  std::vector<double> m_GradientImageFwd;
  std::vector<double> m_GradientImageRev;
  std::vector<double> m_UnwarpImageFwd;
  std::vector<double> m_UnwarpImageRev;
  std::vector<double> m_CorrectedImageFwd;
  std::vector<double> m_CorrectedImageRev;

  /// Values of the smoothed images, refreshed with them.
  PixelArray m_SmoothPixelsFwd;
  PixelArray m_SmoothPixelsRev;

  /// Grid dims and the offset step along each axis.
  FixedVector<3, long long> m_Dims;
  FixedVector<3, long long> m_Increment;

  /// The objective and its gradient at u; also leaves the six image vectors of this evaluation.
  void EvaluateWithGradient( const OneBasedArray<double>& u, double& f, OneBasedArray<double>& g );

  void InitShiftCentersOfMass();

  /// Derivative image along pe of the source sampled at the displaced positions, times the Jacobian factor.
  void MakeGradientImage( const OneBasedArray<double>& u, const int direction, const PixelArray& source,
                          std::vector<double>& gradient ) const;

  /// The source sampled at the displaced positions, and that times the Jacobian factor.
  void ComputeDeformedImage( const OneBasedArray<double>& u, const int direction, const PixelArray& source, std::vector<double>& unwarped,
                             std::vector<double>& corrected ) const;

  /// Splits a position along pe into the cell index and the fraction in it; false when q is so far outside the
  /// image (or not finite) that no sample of the cell or its neighbours is in reach.
  bool SplitPosition( const double q, long long& base, double& fraction ) const;

  /// Cosine-windowed sinc interpolation along pe in cell base of the line through the pixel at lineOffset (its pe
  /// coordinate left out), with the four weights of the fraction in the cell (UnwarpInterpolationWeights); 0 where
  /// no sample is in reach.
  double Interpolate1D( const PixelArray& source, const long long lineOffset, const long long base, const double weights[4] ) const;

  /// du/dpe by central difference at the pixel; 0 on the first and last plane along pe.
  double GetPartialJacobian( const OneBasedArray<double>& u, const FixedVector<3, long long>& index ) const;

  /// The image's values with padding read as 0.
  static PixelArray GetPixels( const UniformVolume& image );
};

} // namespace plix
