#pragma once

#include <base/numerics/FixedVector.h>
#include <base/xform/AffineXform.h>
#include <base/xform/WarpXform.h>

namespace plix
{

class UniformVolume;

/// A dense displacement field: every node of a regular grid holds one displacement vector (mm), and a point maps
/// to itself plus the displacement interpolated there.
///
/// The grid nodes are the control points of the base: node (i, j, k) lies at m_Offset + (i sx, j sy, k sz) and
/// its three parameters are its displacement (x first). Spacing per axis is m_Domain / (dims - 1), or 1 on an
/// axis of a single node. The domain is the box the nodes span, from m_Offset to m_Offset + m_Domain.
///
/// Points map by trilinear interpolation of the displacements; the Jacobian comes from the interpolating cubic
/// (Catmull-Rom) spline through them, which needs a full 4 x 4 x 4 neighbourhood of nodes. All mapping
/// operations are const and may run concurrently while nobody writes the parameters.
class DeformationField : public WarpXform
{
public:
  typedef DeformationField Self;
  typedef WarpXform Superclass;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;
  typedef FixedVector<3, long long> GridDimsType;

  /// A field of zero displacements with dims nodes spanning the domain, node 0 at the origin (three values) when
  /// one is given and at (0, 0, 0) otherwise. Every dimension must be at least 1, and three parameters per node
  /// must fit the grid's int offsets.
  DeformationField( const SpaceVectorType& domain, const GridDimsType& dims, const double* origin = nullptr );

  /// One node per voxel of the volume, at the voxel's grid location; zero displacements.
  explicit DeformationField( const UniformVolume& volume );

  ~DeformationField() override = default;

  SmartPtr Clone() const { return SmartPtr( this->CloneVirtual() ); }

  /// A deep copy: grid, offset, displacements, flags, initial affine transformation and meta information.
  DeformationField* CloneVirtual() const override;

  /// All displacements as one contiguous array (three per node, x first; nodes x fastest), changeable in place:
  /// the form file readers fill and writers pass on without a copy.
  double* GetDisplacements() { return m_Parameters; }
  const double* GetDisplacements() const { return m_Parameters; }

  /// Zero displacements over the grid (offset reset to 0), spacing from domain and dims, no global scaling.
  void InitGrid( const SpaceVectorType& domain, const ControlPointIndexType& dims ) override;

  /// Zero displacements, or with an affine transformation the displacement that moves each node to its image
  /// under it; the global scaling and scales follow the transformation (1 and (1, 1, 1) without one).
  void InitControlPoints( const AffineXform* affineXform = nullptr );

  /// Both faces of the node box count as inside; a NaN coordinate does not.
  bool InDomain( const SpaceVectorType& v ) const override;

  /// Clamps each coordinate into the node box.
  void ProjectToDomain( SpaceVectorType& v ) const override;

  /// v plus the trilinearly interpolated displacement. Outside the node box the nearest cell's interpolation
  /// is extended linearly.
  SpaceVectorType Apply( const SpaceVectorType& v ) const override;

  /// A field has no inverse: always false, u unchanged.
  bool ApplyInverse( const SpaceVectorType&, SpaceVectorType&, const double ) const override { return false; }

  /// The step itself for every parameter: optimisers of a field ignore flags and edges.
  double GetParamStep( const size_t, const SpaceVectorType&, const double mmStep ) const override { return mmStep; }

  /// Entry (i, j) is the derivative of output coordinate i by input coordinate j (per mm), from the
  /// interpolating cubic spline; the zero matrix where the point lacks a full 4 x 4 x 4 neighbourhood of nodes.
  Matrix3x3<double> GetJacobian( const SpaceVectorType& v ) const override;

  double GetJacobianDeterminant( const SpaceVectorType& v ) const override { return this->GetJacobian( v ).Determinant(); }

  /// The node's position plus its displacement.
  SpaceVectorType GetDeformedControlPointPosition( const int x, const int y, const int z ) const override
  {
    return this->GetTransformedGrid( x, y, z );
  }

  /// The node's position plus its displacement.
  virtual SpaceVectorType GetTransformedGrid( const int i, const int j, const int k ) const;

  /// v[t] = GetTransformedGrid( i + t, j, k ) for t = 0 .. n - 1.
  virtual void GetTransformedGridRow( SpaceVectorType* const v, const int n, const int i, const int j, const int k ) const;

protected:
  /// Member-wise, the parameter vector shared; CloneVirtual makes the copy independent.
  DeformationField( const DeformationField& ) = default;

private:
  /// Spacing and inverse spacing from the domain and dims.
  void UpdateSpacing();
};

} // namespace plix
