#pragma once

#include <base/xform/AffineXform.h>
#include <base/xform/DeformationField.h>
#include <base/xform/SplineWarpXform.h>

#include <vector>

namespace plix
{

/// Approximates a deformation field by a cubic B-spline warp over the field's domain, by multilevel B-spline
/// approximation: one single-pass approximation of the remaining residual per level, on a grid twice as fine as the
/// level before. Field nodes whose x component is not finite take no part.
class FitSplineWarpToDeformationField
{
public:
  typedef SplineWarpXform::SpaceVectorType SpaceVectorType;
  typedef SplineWarpXform::ControlPointIndexType ControlPointIndexType;

  /// With fieldIsRelative the field's vectors are displacements of its nodes, otherwise target positions.
  FitSplineWarpToDeformationField( const DeformationField::SmartConstPtr& deformationField, const bool fieldIsRelative );

  /// A new warp whose final grid has finalDims control points per axis, placed on a copy of the initial affine
  /// transformation (the identity when null). Levels are reduced when the final dims cannot be coarsened often
  /// enough; with 0 levels the final grid is returned unfitted. Throws plix::Exception for a negative number of
  /// levels, fewer than 4 final control points on an axis, or a field whose domain is empty on an axis.
  SplineWarpXform::SmartPtr Fit( const ControlPointIndexType& finalDims, const int levels, const AffineXform* initialAffine = nullptr );

  /// A new warp started from a coarse spacing of finalSpacing * 2^(levels - 1). Throws plix::Exception for fewer
  /// than one level, a spacing that is not finite and positive, a field whose domain is empty on an axis, or a
  /// final grid beyond what a warp can index.
  SplineWarpXform::SmartPtr Fit( const double finalSpacing, const int levels, const AffineXform* initialAffine = nullptr );

  /// Runs the level loop on the warp.
  void FitSpline( SplineWarpXform& warp, const int levels );

  /// Per field node, the target minus the warp's image of the node, from the field grid registered with the warp;
  /// (NaN, NaN, NaN) for a node whose x component is not finite.
  void ComputeResiduals( const SplineWarpXform& warp );

private:
  bool m_FieldIsRelative;
  DeformationField::SmartConstPtr m_DeformationField;
  std::vector<SpaceVectorType> m_Residuals;
};

} // namespace plix
