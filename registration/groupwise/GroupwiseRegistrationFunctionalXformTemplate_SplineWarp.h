#pragma once

#include <registration/groupwise/GroupwiseRegistrationFunctionalXformTemplateBase.h>

#include <base/image/Region.h>
#include <base/xform/AffineXform.h>
#include <base/xform/SplineWarpXform.h>

#include <system/SmartConstPointer.h>
#include <system/ThreadParameters.h>

#include <vector>

namespace plix
{

template <class TXform> class GroupwiseRegistrationFunctionalXformTemplate;

/// Groupwise functional over cubic B-spline warps, one per target, each started from that target's affine
/// transformation.
///
/// All warps share one control-point grid layout, so control point c owns parameters 3c .. 3c + 2 of every warp's
/// block, and the per-control-point structures (volumes of influence, active flags) hold for all targets. The
/// warps stay registered with the template grid, whose every change or refinement re-registers them. Every
/// template pixel is resampled: there is no sampled interpolation, so sample densities between 0 and 1 are
/// refused.
template <>
class GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>
    : public GroupwiseRegistrationFunctionalXformTemplateBase<SplineWarpXform>
{
public:
  typedef GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform> Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef GroupwiseRegistrationFunctionalXformTemplateBase<SplineWarpXform> Superclass;
  typedef std::vector<AffineXform::SmartPtr> AffineXformVectorType;

  /// Free-and-reread on: only the prepared 8-bit images stay in memory.
  GroupwiseRegistrationFunctionalXformTemplate();

  void SetForceZeroSumNoAffine( const bool flag ) { m_ForceZeroSumNoAffine = flag; }
  void SetDeactivateUninformativeMode( const bool flag ) { m_DeactivateUninformativeMode = flag; }
  void SetPartialGradientMode( const bool flag, const float threshold )
  {
    m_PartialGradientMode = flag;
    m_PartialGradientThreshold = threshold;
  }

  /// The initial affine transformations, one per target, from which InitializeXforms starts the warps.
  void SetInitialAffineXforms( const AffineXformVectorType& xforms ) { m_InitialAffineXformsVector = xforms; }
  const AffineXformVectorType& GetInitialAffineXforms() const { return m_InitialAffineXformsVector; }

  /// Throws Exception for a density strictly between 0 and 1: the warp interpolation fills every template pixel.
  void SetProbabilisticSampleDensity( const float density ) override;

  /// A new warp per prepared target over the template's extent, placed as the target's affine transformation (a
  /// null one is the identity), registered with the template grid. The given transformations are shared, not
  /// changed; their rotations are kept for the zero-sum without affine components. Throws Exception without a
  /// template grid or unless there is one transformation per prepared target.
  virtual void InitializeXformsFromAffine( const double gridSpacing, const AffineXformVectorType& initialAffineXforms,
                                           const bool exactSpacing );

  /// The same from the initial affine transformations set before.
  virtual void InitializeXforms( const double gridSpacing, const bool exactSpacing );

  /// Doubles the control-point density of every warp without changing its mapping.
  virtual void RefineTransformationGrids();

  /// Control points whose influence reaches a positive mask pixel are switched off at the next
  /// UpdateActiveControlPoints.
  virtual void SetDisableControlPointsMask( const UniformVolume::SmartConstPtr& mask ) { m_DisableControlPointsMask = mask; }

  /// Per control point, the template pixel box it moves, and their largest size and x extent.
  virtual void UpdateVolumesOfInfluence();

  /// All control points active, then those touching the mask switched off.
  virtual void UpdateActiveControlPoints();

  /// The step of every parameter at 1 mm, 0 for inactive transformations and switched-off control points; true
  /// when any step changed.
  virtual bool UpdateParamStepArray();

  /// Metrics record which control points carry information.
  virtual void UpdateInformationByControlPoint() {}

  /// The base operation; in partial gradient mode also the step array when that did nothing else.
  bool Wiggle() override;

  /// The base operation, then the warps registered with the new grid.
  void SetTemplateGrid( const UniformVolume::SmartPtr& templateGrid, const int downsample = 1,
                        const bool useTemplateData = false ) override;

  /// The base operation, then the step array.
  void SetActiveXformsFromTo( const size_t from, const size_t to ) override;

  /// The base zero-sum; with the no-affine mode in the frames where every target's initial rotation is undone.
  void ForceZeroSumGradient( ParameterVectorType& g ) const override;

  /// Target idx resampled through its warp onto every template pixel; outside the target 255, or the background
  /// value in bins when one is set.
  void InterpolateImage( const size_t idx, ByteType* const destination ) override;

protected:
  /// Largest pixel count and largest x extent of any control point's volume of influence.
  size_t m_MaximumNumberOfPixelsVOI = 0;
  size_t m_MaximumNumberOfPixelsPerLineVOI = 0;

  bool m_ForceZeroSumNoAffine = false;
  bool m_PartialGradientMode = false;

  UniformVolume::SmartConstPtr m_DisableControlPointsMask;

  AffineXformVectorType m_InitialAffineXformsVector;

  /// Per target, a transformation with only the initial rotation angles.
  AffineXformVectorType m_InitialRotationsVector;

  /// Step of every parameter at 1 mm; 0 for switched-off ones.
  std::vector<double> m_ParamStepArray;

  /// Per control point, the template pixel box it moves.
  std::vector<DataGrid::RegionType> m_VolumeOfInfluenceArray;

  double m_PartialGradientThreshold = 0.01;
  bool m_DeactivateUninformativeMode = false;

  /// One flag per control point.
  std::vector<bool> m_ActiveControlPointFlags;

  /// Kept by the metrics.
  size_t m_NumberOfActiveControlPoints = 0;

  /// The warp of target i; a transformation of another type throws std::bad_cast.
  SplineWarpXform& GetWarp( const size_t idx ) const { return dynamic_cast<SplineWarpXform&>( *m_XformVector[idx] ); }

private:
  /// Record of one interpolation task.
  class InterpolateImageThreadParameters : public ThreadParameters<Self>
  {
  public:
    size_t m_Idx = 0;
    ByteType* m_Destination = nullptr;
  };

  /// Task t of T: the template rows (y fastest) of block t.
  static void InterpolateImageThread( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                      const size_t threadCnt );

  /// The template's physical box in the warps' coordinates.
  UniformVolume::CoordinateRegionType GetTemplateBox() const;
};

} // namespace plix
