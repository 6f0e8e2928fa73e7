#pragma once

#include <base/image/Region.h>
#include <base/numerics/BitVector.h>
#include <base/numerics/FixedVector.h>
#include <base/xform/AffineXform.h>
#include <base/xform/Xform.h>

#include <cstddef>

namespace plix
{

class UniformVolume;

/// Base of the deformations defined on a regular grid of control points with three parameters each (x, y, z of a
/// control point, consecutive; control points x fastest, then y, then z).
///
/// The base holds the grid geometry and parameter layout, the affine transformation the warp was started from,
/// the flags that fix parameters for optimisers and the rule that gives each parameter its optimiser step.
class WarpXform : public Xform
{
public:
  typedef WarpXform Self;
  typedef Xform Superclass;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;
  typedef FixedVector<3, int> ControlPointIndexType;
  typedef Region<3, int> ControlPointRegionType;

  /// A region of grid indices of a volume.
  typedef Region<3, long long> VolumeRegionType;

  /// An empty grid: no control points, no parameters, no initial affine transformation, no flags.
  WarpXform();

  ~WarpXform() override = default;

  /// @name Grid geometry
  /// Read by users; changed only through InitGrid, the derived classes' set-up and refinement, each of which keeps
  /// the strides and spacings consistent.
  ///@{
  ControlPointIndexType m_Dims;

  /// Size of the covered box (mm), which starts at a corner that each kind of warp places.
  SpaceVectorType m_Domain;

  SpaceVectorType m_Spacing;
  SpaceVectorType m_InverseSpacing;

  /// Undeformed position of control point (0, 0, 0).
  SpaceVectorType m_Offset;
  ///@}

  double GetGlobalScaling() const override { return m_GlobalScaling; }

  /// mmStep for an active parameter of a control point at least the ignored-edge count of layers away from every
  /// face of the grid; 0 otherwise. The volume size is not used.
  double GetParamStep( const size_t idx, const SpaceVectorType& volumeSize, const double mmStep ) const override;

  /// Stores domain and dims, sets the offset to 0, allocates zero parameters (all active) and calls Update( false ).
  virtual void InitGrid( const SpaceVectorType& domain, const ControlPointIndexType& dims );

  /// All control points: from (0, 0, 0) to the dims (exclusive).
  virtual ControlPointRegionType GetAllControlPointsRegion() const;

  /// The control points whose neighbourhood lies inside the grid; the base takes all.
  virtual ControlPointRegionType GetInsideControlPointsRegion() const { return this->GetAllControlPointsRegion(); }

  /// Recomputes the parameter strides from the dims; derived classes also recompute their spacing.
  virtual void Update( const bool exactDelta = false );

  virtual void Refine() {}

  /// Mean squared landmark errors with parameter idx raised (upper) and lowered (lower) by step; the parameter is
  /// restored. Must not overlap with any other use of this warp.
  virtual void GetDerivativeLandmarksMSD( double& lowerMSD, double& upperMSD, const LandmarkPairList& pairs, const unsigned int idx,
                                          const double step );

  /// Mean distance between the grid locations of the volume's region (whole grid for null) and their images under
  /// this warp followed by the inverse, over the locations whose image lies in the inverse's domain; 0 for none.
  virtual double GetInverseConsistencyError( const WarpXform* inverse, const UniformVolume* volume,
                                             const VolumeRegionType* voi = nullptr ) const;

  /// Changes of GetInverseConsistencyError with parameter idx raised (upper) and lowered (lower) by step; the
  /// parameter is restored. Must not overlap with any other use of this warp.
  virtual void GetDerivativeInverseConsistencyError( double& lower, double& upper, const WarpXform* inverse, const UniformVolume* volume,
                                                     const VolumeRegionType* voi, const unsigned int idx, const double step );

  /// Undeformed position of a (fractional) grid index.
  virtual SpaceVectorType GetOriginalControlPointPosition( const double x, const double y, const double z ) const;
  virtual SpaceVectorType GetOriginalControlPointPositionByOffset( const size_t offset ) const;

  /// Current position of a control point: its three parameters.
  virtual SpaceVectorType GetShiftedControlPointPosition( const int x, const int y, const int z ) const;
  virtual SpaceVectorType GetShiftedControlPointPositionByOffset( const size_t offset ) const;
  virtual void SetShiftedControlPointPosition( const SpaceVectorType& v, const int x, const int y, const int z );
  virtual void SetShiftedControlPointPositionByOffset( const SpaceVectorType& v, const size_t offset );

  /// The image of a control point's undeformed position under the warp.
  virtual SpaceVectorType GetDeformedControlPointPosition( const int x, const int y, const int z ) const = 0;

  size_t GetNumberOfControlPoints() const { return m_NumberOfControlPoints; }

  /// Index of the first parameter of a control point.
  int GetOffsetFromIndex( const int x, const int y, const int z ) const { return x * m_StrideX + y * m_StrideY + z * m_StrideZ; }
  int GetOffsetFromIndex( const ControlPointIndexType& idx ) const { return this->GetOffsetFromIndex( idx[0], idx[1], idx[2] ); }

  /// Parameter-index steps to the next control point along x, y and z.
  ControlPointIndexType GetStrides() const
  {
    ControlPointIndexType strides;
    strides[0] = m_StrideX;
    strides[1] = m_StrideY;
    strides[2] = m_StrideZ;
    return strides;
  }

  /// Grid indices of control point number n (x fastest).
  ControlPointIndexType GetControlPointIndex( const size_t n ) const;

  /// Number of control-point layers at each face of the grid whose parameters get step 0.
  void SetIgnoreEdge( const unsigned int ignoreEdge ) { m_IgnoreEdge = ignoreEdge; }
  unsigned int GetIgnoreEdge() const { return m_IgnoreEdge; }

  void SetFastMode( const bool fastMode ) { m_FastMode = fastMode; }
  bool GetFastMode() const { return m_FastMode; }

  /// @name Initial affine transformation
  ///@{
  AffineXform::SmartPtr& GetInitialAffineXform() { return m_InitialAffineXform; }
  AffineXform::SmartConstPtr GetInitialAffineXform() const { return m_InitialAffineXform; }

  /// Replaces the pointer; the control points stay where they are.
  void SetInitialAffineXform( const AffineXform::SmartPtr& initialAffine ) { m_InitialAffineXform = initialAffine; }

  /// Scale factors of the affine transformation the control points were placed with, (1, 1, 1) without one.
  const SpaceVectorType& GetInitialAffineScales() const { return m_InitialAffineScales; }

  /// Exchanges the initial affine transformation (null: identity) and moves every control point so that the
  /// deformation on top of it is kept: p becomes newAffine( oldAffine^-1( p ) ). The new initial transformation is
  /// a copy and takes the warp's fixed and moving image paths.
  void ReplaceInitialAffine( const AffineXform* newAffine = nullptr );

  /// Applies an affine transformation after the warp: to every control point, and to the initial affine
  /// transformation (privately copied first when others share it; an identity is made when there is none).
  void ConcatAffine( const AffineXform* affine );
  ///@}

  /// @name Active parameters
  /// Without flags every parameter is active.
  ///@{
  void SetActiveFlags( const BitVector::SmartPtr& activeFlags ) { m_ActiveFlags = activeFlags; }
  const BitVector::SmartPtr& GetActiveFlags() const { return m_ActiveFlags; }

  /// All parameters active (flags are created when there are none).
  void SetParametersActive();
  void SetParameterActive( const size_t idx, const bool active = true );
  void SetParameterInactive( const size_t idx );

  /// Every parameter of one coordinate (0 x, 1 y, 2 z).
  void SetParametersActive( const int axis, const bool active );

  /// Activates the coordinates named by the letters x, y, z (either case). Flags made here start all inactive;
  /// existing flags only gain activations.
  void SetParametersActive( const char* axes );

  /// Activates every parameter of the control points in the region (flags made here start all active).
  void SetParametersActive( const ControlPointRegionType& region );

  bool GetParameterActive( const size_t idx ) const { return !m_ActiveFlags || ( *m_ActiveFlags )[idx]; }

  void DeleteParameterActiveFlags() { m_ActiveFlags = BitVector::SmartPtr::Null(); }
  ///@}

protected:
  /// Whether v lies in the covered box that starts at the corner; both faces count as inside, a NaN coordinate
  /// does not. What the derived classes' InDomain answers for their own corner.
  bool InDomainFrom( const SpaceVectorType& corner, const SpaceVectorType& v ) const;

  /// Clamps each coordinate into the covered box that starts at the corner.
  void ProjectToDomainFrom( const SpaceVectorType& corner, SpaceVectorType& v ) const;

  AffineXform::SmartPtr m_InitialAffineXform;

  size_t m_NumberOfControlPoints;

  unsigned int m_IgnoreEdge;

  /// Selects the narrower volume of influence of a parameter.
  bool m_FastMode;

  double m_GlobalScaling;

  SpaceVectorType m_InitialAffineScales;

  /// Parameter-index steps to the next control point along x, y, z and the diagonal neighbours.
  int m_StrideX;
  int m_StrideY;
  int m_StrideXY;
  int m_StrideZ;
  int m_StrideXZ;
  int m_StrideYZ;
  int m_StrideXYZ;

  BitVector::SmartPtr m_ActiveFlags;

  /// Sets the dims and the control-point count, allocates three zero parameters per control point and drops the
  /// active flags.
  void AllocateControlPoints( const ControlPointIndexType& dims );

  /// Creates flags with every bit set to the given value unless flags exist.
  void EnsureActiveFlags( const bool initial );

  /// Gives a member-wise copy of this transformation its own parameters, active flags and initial affine
  /// transformation, which the copy would otherwise share with this one.
  void CopyOwnMembersInto( WarpXform& clone ) const;

  /// Maps every control point through an affine matrix.
  void ApplyToControlPoints( const AffineXform::MatrixType& matrix );

  /// Finite differences of a term: lower and upper receive evaluate() with parameter param lowered and raised by
  /// step. The parameter is restored exactly; evaluate must read it afresh at every call.
  template <class TEvaluate>
  void EvaluateAtParameterSteps( double& lower, double& upper, const size_t param, const double step, TEvaluate&& evaluate ) const
  {
    const double value = m_Parameters[param];
    m_Parameters[param] = value + step;
    upper = evaluate();
    m_Parameters[param] = value - step;
    lower = evaluate();
    m_Parameters[param] = value;
  }

  /// The same, each minus evaluate() at the current parameters: the changes of the term.
  template <class TEvaluate>
  void GetParameterChanges( double& lower, double& upper, const size_t param, const double step, TEvaluate&& evaluate ) const
  {
    const double ground = evaluate();
    this->EvaluateAtParameterSteps( lower, upper, param, step, evaluate );
    upper -= ground;
    lower -= ground;
  }
};

} // namespace plix
