#pragma once

#include <base/numerics/FixedVector.h>
#include <base/numerics/Matrix4x4.h>
#include <base/numerics/Units.h>
#include <base/numerics/Vector.h>

namespace plix
{

class AffineXform;

/// Plane in space, given by a distance rho from a fixed origin along a unit normal that two angles describe, so
/// that an optimiser can vary rho, theta and phi while the origin stays put (the symmetry-plane search does).
///
/// The plane is the set of points x with (x - origin) . normal = rho; the normal is (cos theta sin phi,
/// sin theta sin phi, cos phi). Every setter of rho, theta or phi recomputes the normal from the angles.
/// SetNormal alone stores a normal directly: the angles it derives cannot express every direction (theta comes from
/// an arc sine), so the next change of an angle or of rho may turn the normal.
///
/// The plane is a plain value; the alignment transformation reaches up into the transformations, which is why the
/// class only declares AffineXform here.
class ParametricPlane
{
public:
  typedef ParametricPlane Self;
  typedef FixedVector<3, double> CoordinateVectorType;

  /// Origin (0, 0, 0), rho 0, both angles 0: the plane z = 0 with normal (0, 0, 1).
  ParametricPlane();

  /// Recomputes the unit normal from theta and phi.
  void Update();

  /// The origin only; normal and angles stay, so the plane moves with it.
  void SetOrigin( const CoordinateVectorType& origin ) { m_Origin = origin; }
  const CoordinateVectorType& GetOrigin() const { return m_Origin; }

  void SetRho( const double rho )
  {
    m_Rho = rho;
    this->Update();
  }
  double GetRho() const { return m_Rho; }

  void SetTheta( const Units::Degrees& theta )
  {
    m_Theta = theta;
    this->Update();
  }
  const Units::Degrees& GetTheta() const { return m_Theta; }

  void SetPhi( const Units::Degrees& phi )
  {
    m_Phi = phi;
    this->Update();
  }
  const Units::Degrees& GetPhi() const { return m_Phi; }

  /// Stores the given direction scaled to unit length and derives the angles from it; rho and origin stay. A zero
  /// vector leaves a normal of NaN.
  void SetNormal( const CoordinateVectorType& normal );
  const CoordinateVectorType& GetNormal() const { return m_Normal; }

  /// The optimiser's parameter vector: rho, theta and phi (degrees), origin x, y, z. SetParameters reads the
  /// first six values of v, which must hold at least six.
  void SetParameters( const Vector<double>& v );
  void GetParameters( Vector<double>& v ) const;

  /// Replaces the point by its mirror image through the plane.
  void MirrorInPlace( CoordinateVectorType& v ) const;

  /// -1 or +1 for a point behind or in front of the plane (the normal points to the front), 0 on it.
  signed char GetWhichSide( const CoordinateVectorType& v ) const;

  /// The matrix of the mirroring for row vectors: x * matrix is MirrorInPlace(x).
  Matrix4x4<double> GetMirrorXformMatrix() const;

  /// A new transformation, owned by the caller, that aligns the plane with the coordinate plane normal to the axis
  /// (0, 1 or 2): a rotation about the origin that turns the axis onto the normal (or its opposite, whichever is
  /// nearer), then a shift by rho along the normal, so that the coordinate plane through the origin lands in the
  /// plane. Reformatting through it gives an image whose plane is that coordinate plane.
  AffineXform* GetAlignmentXform( const unsigned char axis ) const;

private:
  CoordinateVectorType m_Origin;
  double m_Rho;
  Units::Degrees m_Theta;
  Units::Degrees m_Phi;
  CoordinateVectorType m_Normal;
  double m_SquareNormal;
};

} // namespace plix
