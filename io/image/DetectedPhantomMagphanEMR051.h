#pragma once

#include <base/image/LandmarkPairList.h>
#include <base/xform/AffineXform.h>

#include <system/SmartConstPointer.h>
#include <system/SmartPointer.h>

#include <string>

namespace plix
{

/// What was found of the MagphanEMR051 phantom (165 spheres) in an image: image quality figures, the fit of the
/// phantom's sphere positions to the detected ones, and one landmark pair per sphere. Stored and read back
/// through PhantomIO; the detection itself is not part of the system.
class DetectedPhantomMagphanEMR051
{
public:
  typedef SmartPointer<DetectedPhantomMagphanEMR051> SmartPtr;
  typedef SmartConstPointer<DetectedPhantomMagphanEMR051> SmartConstPtr;

  /// How the detection had to help itself.
  struct StatusFlags
  {
    /// The orientation was found from the contrast-to-noise spheres by the fallback method.
    bool m_FallbackOrientationCNR = false;

    /// The centroid was found from the contrast-to-noise spheres by the fallback method, at this distance.
    bool m_FallbackCentroidCNR = false;
    double m_Distance = 0;
  };

  /// A copy of the linear fit; all figures 0, no landmark pairs, no flags.
  explicit DetectedPhantomMagphanEMR051( const AffineXform& linearFit ) : m_LinearFitXform( linearFit ) {}

  /// One pair per sphere: its name, where the phantom puts it (the pair's source location) and where it was
  /// detected (the target location). The residual of the fit there is kept as the pair's precision, the precise
  /// flag as its active flag.
  void AddLandmarkPair( const std::string& name, const LandmarkPair::SpaceVectorType& expected,
                        const LandmarkPair::SpaceVectorType& detected, const double residual, const bool precise )
  {
    m_LandmarkPairs.push_back( LandmarkPair( name, expected, detected, residual, precise ) );
  }

  const LandmarkPairList& LandmarkPairsList() const { return m_LandmarkPairs; }

  const AffineXform& GetLinearFitXform() const { return m_LinearFitXform; }

  double GetEstimatedSNR() const { return m_EstimatedSNR; }
  void SetEstimatedSNR( const double snr ) { m_EstimatedSNR = snr; }

  double GetMaxDimming() const { return m_MaxDimming; }
  void SetMaxDimming( const double maxDimming ) { m_MaxDimming = maxDimming; }

  /// Four contrast-to-noise ratios.
  const double* GetEstimatedCNR() const { return m_EstimatedCNR; }
  void SetEstimatedCNR( const double ( &cnr )[4] )
  {
    for ( int i = 0; i < 4; ++i )
      m_EstimatedCNR[i] = cnr[i];
  }

  /// Three coefficients of the nonlinear part of the fit.
  const double* GetEstimatedNonLinear() const { return m_EstimatedNonLinear; }
  void SetEstimatedNonLinear( const double ( &nonLinear )[3] )
  {
    for ( int i = 0; i < 3; ++i )
      m_EstimatedNonLinear[i] = nonLinear[i];
  }

  StatusFlags& GetStatusFlags() { return m_StatusFlags; }
  const StatusFlags& GetStatusFlags() const { return m_StatusFlags; }

private:
  double m_EstimatedSNR = 0;
  double m_MaxDimming = 0;
  double m_EstimatedCNR[4] = { 0, 0, 0, 0 };
  AffineXform m_LinearFitXform;
  double m_EstimatedNonLinear[3] = { 0, 0, 0 };
  LandmarkPairList m_LandmarkPairs;
  StatusFlags m_StatusFlags;
};

} // namespace plix
