#pragma once

#include <base/xform/AffineXform.h>
#include <base/xform/SplineWarpGridTables.h>
#include <base/xform/WarpXform.h>

#include <system/ThreadParameters.h>

#include <cstddef>
#include <vector>

namespace plix
{

class DataGrid;
class UniformVolume;

/// Cubic B-spline free-form deformation: the warp every nonrigid registration optimises.
///
/// The parameters are the deformed positions of the control points (not displacements). Control point (i, j, k)
/// lies undeformed at o + ((i - 1) sx, (j - 1) sy, (k - 1) sz), o being the domain origin ((0, 0, 0) unless
/// moved, see SetDomainOrigin; m_Offset is the undeformed position of control point 0, o - s): dims - 3 spacings
/// span the domain, and the grid reaches one spacing beyond it on every side. A point at r spacings from the domain
/// origin lies in cell floor(r) and is weighted by control points floor(r) .. floor(r) + 3 along each axis.
///
/// A volume grid may be registered with the warp; rows of that grid are then transformed from precomputed per-axis
/// tables at a fraction of the cost of Apply. Refinement drops the registration.
class SplineWarpXform : public WarpXform
{
public:
  typedef SplineWarpXform Self;
  typedef WarpXform Superclass;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;
  typedef SplineWarpGridTables::GridDimsType GridDimsType;

  /// An empty warp.
  SplineWarpXform();

  /// A warp over the domain with the given control-point spacing (see Init), placed as the initial affine
  /// transformation (of which the warp keeps a copy) or as the identity.
  SplineWarpXform( const SpaceVectorType& domain, const double delta, const AffineXform* initialXform = nullptr,
                   const bool exactDelta = false );

  /// A warp with the given grid. A non-null parameter vector is shared, not copied, and must hold three values
  /// per control point; without one the control points are placed as the initial affine transformation.
  SplineWarpXform( const SpaceVectorType& domain, const ControlPointIndexType& dims, const ParameterVectorType::SmartPtr& parameters,
                   const AffineXform* initialXform = nullptr );

  ~SplineWarpXform() override = default;

  /// One grid, one parameter vector: use Clone for an independent copy.
  SplineWarpXform& operator=( const SplineWarpXform& ) = delete;

  SmartPtr Clone() const { return SmartPtr( this->CloneVirtual() ); }

  /// A deep copy: own parameters, flags and initial affine transformation, and the registered volume grid.
  SplineWarpXform* CloneVirtual() const override;

  /// @name Set-up
  ///@{
  /// Resets the global scaling.
  void Init();

  /// Sets up the grid. Exact: the spacing is delta and the domain grows to a whole number of cells. Otherwise the
  /// domain is kept and divided into max(1, domain / delta) cells. Active flags and a registered volume of an
  /// earlier grid are dropped.
  void Init( const SpaceVectorType& domain, const double delta, const AffineXform* initialXform = nullptr, const bool exactDelta = false );

  /// Places every control point at its undeformed position, mapped by the affine transformation when given.
  void InitControlPoints( const AffineXform* affineXform = nullptr );

  /// Recomputes strides, spacing (from the domain unless exactDelta) and offset; the domain origin returns to
  /// (0, 0, 0).
  void Update( const bool exactDelta = false ) override;

  /// Lowest corner of the covered box.
  SpaceVectorType GetDomainOrigin() const { return m_Offset + m_Spacing; }

  /// Moves the covered box to start at the origin, keeping its size, the grid and the control-point positions as
  /// they are (callers that want them undeformed there call InitControlPoints next); a registered volume grid is
  /// dropped.
  void SetDomainOrigin( const SpaceVectorType& origin );
  ///@}

  /// The covered box, from the domain origin to the origin plus the domain.
  bool InDomain( const SpaceVectorType& v ) const override;
  void ProjectToDomain( SpaceVectorType& v ) const override;

  /// @name Evaluation
  ///@{
  SpaceVectorType Apply( const SpaceVectorType& v ) const override;

  /// Newton iteration from the control-point location whose image lies closest to v.
  bool ApplyInverse( const SpaceVectorType& v, SpaceVectorType& u, const double accuracy ) const override;

  /// Coarse-to-fine pattern search over fractional control-point indices for the one whose image lies closest to
  /// v; returns its undeformed location.
  SpaceVectorType FindClosestControlPoint( const SpaceVectorType& v ) const;

  /// The cell of a location (its first supporting control point per axis, clamped to the valid cells at both ends)
  /// and the four cubic B-spline weights per axis of its fraction within the cell, as Apply uses them. Outside the
  /// domain the fraction leaves [0, 1) and the weights extrapolate the outermost cubic pieces.
  void PrecomputeLocationSpline( const SpaceVectorType& location, ControlPointIndexType& cell,
                                 FixedArray<3, FixedVector<4, double>>& weights ) const;

  /// Control point (x, y, z) must be an inner one (1 .. dims - 2 on every axis).
  SpaceVectorType GetDeformedControlPointPosition( const int x, const int y, const int z ) const override;

  /// The control points with a neighbour on every side: the outer layer is left out.
  ControlPointRegionType GetInsideControlPointsRegion() const override;

  /// Four times the step of the control-point grid base: optimiser steps move control points by 4 mm steps.
  double GetParamStep( const size_t idx, const SpaceVectorType& volumeSize, const double mmStep ) const override;

  /// Always null: a spline warp has no inverse of its own kind, so it makes no inverse object and maps points back
  /// with ApplyInverse instead. Part of the warp's virtual interface, the counterpart of AffineXform::MakeInverse.
  virtual SplineWarpXform* MakeInverse() const { return nullptr; }
  ///@}

  /// Doubles the control-point density without changing the mapping: n control points become 2 n - 3 per axis.
  /// Active flags are dropped, the ignored edge becomes 2 e - 1 layers, and the volume registration is dropped.
  void Refine() override;

  /// @name Jacobian
  /// Two layouts occur. GetJacobian is coordinate-major: entry (i, j) is the derivative of output coordinate i by
  /// input coordinate j. GetJacobianRow and GetJacobianAtControlPoint are axis-major: row a holds the derivatives
  /// along axis a of the three output coordinates (the transpose). Determinants are the same in both. The
  /// grid-point and row forms read the registered volume grid.
  ///@{
  /// Outside the domain each coordinate is clamped into it: the result is the Jacobian at the nearest point of the
  /// domain, not the derivative of Apply, which extrapolates the outermost cubic pieces there (as the
  /// registered-grid forms do).
  Matrix3x3<double> GetJacobian( const SpaceVectorType& v ) const override;
  double GetJacobianDeterminant( const SpaceVectorType& v ) const override;

  /// The determinant at grid point (x, y, z) of the registered volume.
  virtual double GetJacobianDeterminant( const int x, const int y, const int z ) const;

  /// The determinants at grid points (x, y, z) .. (x + numberOfPoints - 1, y, z) of the registered volume;
  /// x + numberOfPoints must not exceed the row length.
  virtual void GetJacobianDeterminantRow( double* const values, const int x, const int y, const int z, const size_t numberOfPoints ) const;

  /// The axis-major Jacobians of the same row segment.
  virtual void GetJacobianRow( Matrix3x3<double>* const array, const int x, const int y, const int z, const size_t numberOfPoints ) const;

  /// The axis-major Jacobian at the undeformed position of an inner control point, given by its first parameter.
  virtual Matrix3x3<double> GetJacobianAtControlPoint( const double* cp ) const;

  /// The determinant of GetJacobianAtControlPoint.
  double JacobianDeterminant( const double* cp ) const;
  ///@}

  /// @name Volume preservation
  /// The Jacobian constraint is the mean of |ln( det J / global scaling )| over the registered volume grid: 0 for
  /// a deformation that changes no local volume beyond the initial affine scaling. A zero determinant makes it
  /// infinite and a negative one not a number, so that optimisers never accept a folding step.
  ///@{
  /// The record of one task of GetJacobianConstraint. Tasks write the sums of their own rows, which the caller
  /// adds in row order: the value does not depend on the number of threads.
  class JacobianConstraintThreadInfo : public ThreadParameters<const SplineWarpXform>
  {
  public:
    /// One sum per row of the registered grid, row y + dims y * z.
    double* m_RowSums = nullptr;

    /// One row of determinants per worker.
    std::vector<std::vector<double>>* m_RowBuffers = nullptr;
  };

  virtual double GetJacobianConstraint() const;

  /// The changes of the constraint's mean over the voxel region when parameter param is lowered (lower) or raised
  /// (upper) by step. The parameter is changed while this runs and restored exactly: the call must not overlap
  /// with any other use of this warp. An empty region gives 0.
  virtual void GetJacobianConstraintDerivative( double& lower, double& upper, const int param, const VolumeRegionType& voi,
                                                const double step ) const;

  /// The same measured at the inner control points around the parameter's control point (its neighbours within
  /// one index, off the outer layer), divided by the number of control points.
  virtual void GetJacobianConstraintDerivative( double& lower, double& upper, const int param, const double step ) const;

  /// Smooths the deformation (relative to the initial affine transformation) around every control point whose
  /// support holds a grid point with a non-positive determinant, until the registered grid has none. Stops with a
  /// warning after GetMaximumUnfoldingPasses() passes.
  virtual void RelaxToUnfold();

  static constexpr int GetMaximumUnfoldingPasses() { return 100; }

  static void GetJacobianConstraintThread( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                           const size_t threadCnt );
  ///@}

  /// @name Rigidity
  /// A penalty on local shear: each Jacobian (axis-major) is factorised J = QR, and its measure is
  /// (R01 / R00)^2 + (R02 / R00)^2 + (R12 / R11)^2, 0 for rotations combined with axis scalings. A degenerate
  /// Jacobian gives an infinite or undefined value, which the functionals see in their totals.
  ///@{
  double GetRigidityConstraint( const Matrix3x3<double>& jacobian ) const;

  /// The mean measure over the grid points of the registered volume.
  virtual double GetRigidityConstraint() const;

  /// The same with each grid point's measure weighted by the map's value there (0 where it holds padding); the
  /// map has the registered volume's grid, and the sum is still divided by the number of grid points.
  virtual double GetRigidityConstraint( const DataGrid& weightMap ) const;

  /// The changes of the summed measure over the voxel region, divided by the region's size, when parameter param
  /// is lowered (lower) or raised (upper) by step. The parameter is changed while this runs and restored exactly:
  /// the call must not overlap with any other use of this warp. An empty region gives 0.
  virtual void GetRigidityConstraintDerivative( double& lower, double& upper, const int param, const VolumeRegionType& voi,
                                                const double step ) const;

  /// The same with the measures weighted by the map.
  virtual void GetRigidityConstraintDerivative( double& lower, double& upper, const int param, const VolumeRegionType& voi,
                                                const double step, const DataGrid& weightMap ) const;

  /// The same measured at most at eight control points, the parameter's own and its lower neighbours along each
  /// axis, of those from layer 1 to layer dims - 3, divided by the number of control points; 0 for a control point
  /// with none of these.
  virtual void GetRigidityConstraintDerivative( double& lower, double& upper, const int param, const double step ) const;
  ///@}

  /// @name Bending energy
  ///@{
  /// Mean control-point energy over the inner control points.
  virtual double GetGridEnergy() const;

  /// The energy at an inner control point, given by its first parameter.
  virtual double GetGridEnergy( const double* cp ) const;

  /// The energy at a location; outside the domain that at the nearest point of the domain, as for GetJacobian.
  virtual double GetGridEnergy( const SpaceVectorType& v ) const;

  /// The change of GetGridEnergy() with parameter param lowered (lower) and raised (upper) by step, from the
  /// control points it affects. The parameter is changed while this runs and restored exactly: the call must not
  /// overlap with any other use of this warp.
  virtual void GetGridEnergyDerivative( double& lower, double& upper, const int param, const double step ) const;
  ///@}

  /// @name Registered volume grid
  ///@{
  /// Registers the volume's grid, whose offset is a location in the space Apply maps from.
  void RegisterVolume( const UniformVolume& volume );

  /// Precomputes the per-axis tables of a regular grid whose origin is a location in the space Apply maps from.
  void RegisterVolumePoints( const GridDimsType& dims, const SpaceVectorType& delta, const SpaceVectorType& origin );

  void UnRegisterVolume() { m_GridTables.Clear(); }

  /// The per-axis tables of the registered grid (empty when none is registered).
  const SplineWarpGridTables& GetGridTables() const { return m_GridTables; }

  /// The image of grid point (x, y, z) of the registered grid.
  SpaceVectorType GetTransformedGrid( const int x, const int y, const int z ) const;

  /// The images of grid points (x, y, z) .. (x + n - 1, y, z) of the registered grid; x + n must not exceed its
  /// row length.
  void GetTransformedGridRow( const int n, SpaceVectorType* v, const int x, const int y, const int z ) const;

  /// The same images, and for each of numberOfChanges changes of one parameter (its index and new value) the
  /// coordinate of the images that the parameter belongs to as it would be with that parameter changed, exactly;
  /// changed receives numberOfChanges rows of n values. The warp itself is not changed.
  void GetTransformedGridRowWithChanges( const int n, SpaceVectorType* v, const int x, const int y, const int z, const size_t* parameters,
                                         const double* values, const size_t numberOfChanges, double* changed ) const;
  ///@}

  /// Mean inverse-consistency distance sampled about twice per control-point spacing along each axis; the volume
  /// must be the one registered with this warp.
  double GetInverseConsistencyError( const WarpXform* inverse, const UniformVolume* volume,
                                     const VolumeRegionType* voi = nullptr ) const override;

  /// The box, clipped to the region, in which a parameter changes the warp: the support of
  /// its control point, or with fastMode the central half of it.
  virtual Region<3, double> GetVolumeOfInfluence( const size_t idx, const Region<3, double>& region ) const;
  virtual Region<3, double> GetVolumeOfInfluence( const size_t idx, const Region<3, double>& region, const bool fastMode ) const;

  /// The control-point positions with the initial affine transformation removed, in a new array of ParamVectorDim()
  /// values owned by the caller (release with Memory::ArrayC::Delete). With includeScale the initial scaling stays
  /// in the result. Without an initial affine transformation the positions are returned as they are.
  double* GetPureDeformation( const bool includeScale = false ) const;

protected:
  /// Reads the parameters at every evaluation, so that a binding sees parameter changes.
  friend class SplineWarpXformUniformVolume;

  /// Member-wise, the parameter vector shared; CloneVirtual makes the copy independent.
  SplineWarpXform( const SplineWarpXform& ) = default;

  /// The registered volume grid.
  SplineWarpGridTables m_GridTables;

private:
  /// Keeps a copy of the initial affine transformation (or none) with its global scaling and scales.
  void SetInitialAffine( const AffineXform* initialXform );

  /// The global scaling and scales of the affine transformation the control points are placed with: 1 and
  /// (1, 1, 1) without one.
  void SetAffineScaling( const AffineXform* affineXform );

  /// The control-point energy over a support of N control points per axis starting at the given parameter, with N
  /// spline values, first and second derivatives per axis (sp[axis][m]).
  template <int N, class TWeights>
  double SupportEnergy( const double* first, const TWeights& sp, const TWeights& dsp, const TWeights& ddsp ) const;

  double NumberOfInnerControlPoints() const { return static_cast<double>( m_Dims[0] - 2 ) * ( m_Dims[1] - 2 ) * ( m_Dims[2] - 2 ); }

  /// Sum of the control-point energies over the inner control points within one index of control point c.
  double LocalGridEnergy( const ControlPointIndexType& c ) const;

  /// Per axis, the cell of a location (clamped to the valid cells) and the fraction within it.
  SpaceVectorType GetCellAndFraction( const SpaceVectorType& v, int ( &cell )[3] ) const;

  /// Sum of |ln( det J / global scaling )| over the grid points of a region of the registered volume; the buffer
  /// holds one row.
  double JacobianConstraintSum( const VolumeRegionType& voi, std::vector<double>& buffer ) const;

  /// Sum of the same term at the inner control points within one index of control point c.
  double LocalJacobianConstraint( const ControlPointIndexType& c ) const;

  template <class TWeight>
  void GetRigidityConstraintDerivativeInRegion( double& lower, double& upper, const int param, const VolumeRegionType& voi,
                                                const double step, TWeight&& weight ) const;

  /// The bounds of the inner control points within one index of c along each axis, inclusive.
  void GetInnerNeighbourhood( const ControlPointIndexType& c, int ( &from )[3], int ( &to )[3] ) const;
};

} // namespace plix
