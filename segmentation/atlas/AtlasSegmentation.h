#pragma once

#include <base/image/UniformVolume.h>
#include <base/xform/AffineXform.h>
#include <base/xform/WarpXform.h>

#include <system/CannotBeCopied.h>

namespace plix
{

/// Segments a target image with one atlas: registers the atlas intensity image to the target, affinely and then
/// with a cubic B-spline warp, and reformats the atlas labels through the warp onto the target grid.
///
/// Both registrations take their settings from the target's geometry (its voxel sizes and m, its smallest
/// physical extent); only the fast mode can be chosen, which leaves out the full-resolution levels, switches the
/// warp's fast mode on and refines the grid without delay. Each result is computed when first asked for and kept.
class AtlasSegmentation : private CannotBeCopied
{
public:
  typedef AtlasSegmentation Self;

  /// The labels lie on the grid of the atlas image.
  AtlasSegmentation( const UniformVolume::SmartPtr& targetImage, const UniformVolume::SmartPtr& atlasImage,
                     const UniformVolume::SmartPtr& atlasLabels );

  void SetFast( const bool fast ) { m_Fast = fast; }

  /// Registers the atlas to the target affinely (6, then 9 degrees of freedom, centres aligned first), replacing
  /// any earlier result. A singular result or a registration that cannot run ends the program (exit code 1).
  void RegisterAffine();

  /// Registers the atlas to the target with a B-spline warp over the affine result, replacing any earlier warp.
  /// A registration that cannot run ends the program (exit code 1).
  void RegisterSpline();

  /// Reformats the atlas labels through the warp onto the target grid: every voxel gets an atlas label by partial
  /// volume, and voxels mapping outside the atlas get 0.
  void ReformatLabels();

  /// The affine transformation from target to atlas; registers when there is none yet.
  const AffineXform::SmartPtr& GetAffineXform();

  /// The warp from target to atlas (it holds the affine part); registers when there is none yet.
  WarpXform::SmartPtr GetWarpXform();

  /// The atlas labels on the target grid; reformats when there are none yet.
  UniformVolume::SmartPtr GetLabelMap();

private:
  bool m_Fast = false;
  UniformVolume::SmartPtr m_TargetImage;
  UniformVolume::SmartPtr m_AtlasImage;
  UniformVolume::SmartPtr m_AtlasLabels;
  AffineXform::SmartPtr m_AffineXform;
  WarpXform::SmartPtr m_WarpXform;
  UniformVolume::SmartPtr m_LabelMap;

  /// The smallest physical extent of the target image.
  double GetSmallestExtent() const;
};

} // namespace plix
