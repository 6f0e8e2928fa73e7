#pragma once

#include <base/xform/ActiveShapeModel.h>

#include <system/SmartPointer.h>

#include <list>

namespace plix
{

/// Statistical model of a population of warps on one control-point grid: the mean deformation and its principal
/// modes, from the control-point positions with each warp's initial affine transformation removed.
///
/// The model is itself a warp of the first training warp's grid: Compose sets its parameters to the mean plus
/// weighted modes, and Decompose projects another warp of the grid onto the modes. Instantiated for
/// SplineWarpXform.
template <class W> class ActiveDeformationModel : public W, public ActiveShapeModel
{
public:
  typedef ActiveDeformationModel<W> Self;
  typedef SmartPointer<Self> SmartPtr;

  /// Builds the model from the warps (not empty, else plix::Exception). Warps with another parameter count than
  /// the first are skipped with a warning. includeScaleInModel keeps the scale of each warp's initial affine
  /// transformation in its sample (the model's global scaling is then 1); otherwise the scales are removed and the
  /// model's global scaling is their geometric mean. includeReferenceInModel adds the first warp's undeformed grid
  /// as a sample.
  ActiveDeformationModel( const std::list<SmartPointer<W>>& xformList, const unsigned int numberOfModes, const bool includeScaleInModel,
                          const bool includeReferenceInModel );

  /// Parameters := mean + sum of weights[i] times mode i (weights in standard deviations); null weights give the
  /// mean.
  void Compose( const double* weights = nullptr );

  /// Density of a warp's sample under the model, and its mode weights when an array is given (see
  /// ActiveShapeModel::Decompose). A warp with another parameter count throws plix::Exception.
  float Decompose( const W* input, double* weights = nullptr ) const;

  /// The warp's parameters with the inverse of its initial affine transformation applied to every control point
  /// (its scales kept when the model includes them): a new array the caller releases with Memory::ArrayC::Delete.
  double* MakeSamplePoints( const W* xform ) const;

  /// The undeformed positions of the warp's control points, in parameter order: a new array as above.
  double* MakeSamplePointsReference( const W* xform ) const;

private:
  bool m_IncludeScaleInModel;
  bool m_IncludeReferenceInModel;
};

} // namespace plix
