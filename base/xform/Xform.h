#pragma once

#include <base/image/MetaInformationObject.h>
#include <base/numerics/FixedVector.h>
#include <base/numerics/Matrix3x3.h>
#include <base/numerics/Vector.h>

#include <system/SmartConstPointer.h>
#include <system/SmartPointer.h>

#include <cstddef>

namespace plix
{

class LandmarkPairList;

/// A mapping of 3-D points in millimetres controlled by a flat vector of parameters: the common interface through
/// which optimisers, reformatting and transformation files see every transformation.
///
/// Points are row vectors. The parameter vector is reference-counted and may be shared: the copy constructor shares
/// it, so both objects see every later parameter change; classes that need their own parameters allocate them in
/// their copy constructors. Derived classes read and write parameter i as m_Parameters[i] and never keep a pointer
/// into the vector across an operation that replaces it.
class Xform : public MetaInformationObject
{
public:
  typedef Xform Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;
  typedef FixedVector<3, double> SpaceVectorType;
  typedef Vector<double> ParameterVectorType;

  /// No parameters; "SPACE" is the standard orientation.
  Xform();

  /// Shares the other's parameter vector and copies its meta information, then resets "SPACE" to the standard.
  Xform( const Xform& other );

  /// Member by member, the shared parameter vector included; "SPACE" is copied, not reset.
  Xform& operator=( const Xform& other );

  ~Xform() override = default;

  virtual bool InDomain( const SpaceVectorType& ) const { return true; }
  virtual void ProjectToDomain( SpaceVectorType& ) const {}
  virtual double GetGlobalScaling() const { return 1.0; }

  virtual SpaceVectorType Apply( const SpaceVectorType& v ) const = 0;

  /// u receives a point whose image is v within the accuracy; true on success.
  virtual bool ApplyInverse( const SpaceVectorType& v, SpaceVectorType& u, const double accuracy ) const = 0;

  /// Damped Newton iteration from the initial estimate (projected into the domain). u receives the best estimate
  /// whatever the outcome; the result says whether its residual is within the accuracy. A singular Jacobian
  /// throws FixedSquareMatrix::SingularMatrixException and leaves u unwritten.
  virtual bool ApplyInverseWithInitial( const SpaceVectorType& v, SpaceVectorType& u, const SpaceVectorType& initial,
                                        const double accuracy ) const;

  virtual size_t ParamVectorDim() const { return m_NumberOfParameters; }

  /// The number of leading parameters an optimiser may vary.
  virtual size_t VariableParamVectorDim() const { return this->ParamVectorDim(); }

  /// Copies the values in; derived classes may write normalised values back into the argument. The vector should
  /// have ParamVectorDim() elements: the stored parameter count does not change.
  virtual void SetParamVector( ParameterVectorType& v );

  /// Copies the other transformation's parameter values into this one's vector, through SetParamVector.
  virtual Self* CopyParamVector( const Xform* other );

  virtual void SetParamVector( const ParameterVectorType& v );

  /// Unchecked: the index must be below ParamVectorDim().
  virtual void SetParameter( const size_t idx, const double value ) { m_Parameters[idx] = value; }
  virtual double GetParameter( const size_t idx ) const { return m_Parameters[idx]; }

  /// Copies the parameters into v from the offset on, growing v (keeping its values) when it is too short; this
  /// packs several transformations into one optimiser vector.
  virtual ParameterVectorType& GetParamVector( ParameterVectorType& v, const size_t offset = 0 ) const;

  /// The optimiser step of one parameter for an image of the given extent (mm); 0 fixes the parameter.
  virtual double GetParamStep( const size_t, const SpaceVectorType&, const double mmStep ) const { return mmStep; }

  /// Entry (i, j) is the derivative of output coordinate i by input coordinate j, except for AffineXform, which
  /// returns its matrix block in the row-vector layout (see there).
  virtual Matrix3x3<double> GetJacobian( const SpaceVectorType& v ) const = 0;

  virtual double GetJacobianDeterminant( const SpaceVectorType& v ) const = 0;

  /// Mean over all pairs of the squared distance between the mapped source and the target; 0 for no pairs.
  virtual double GetLandmarksMSD( const LandmarkPairList& pairs ) const;

  /// A new independent copy of the concrete object, owned by the caller.
  virtual Self* CloneVirtual() const = 0;

protected:
  /// Sets the parameter count and replaces the vector by n zeros (none for 0).
  void AllocateParameterVector( const size_t numberOfParameters );

  /// Points m_Parameters at the current vector's elements (null without a vector).
  void RefreshParameterPointer();

  /// First element of m_ParameterVector, or null.
  double* m_Parameters;

  size_t m_NumberOfParameters;

  ParameterVectorType::SmartPtr m_ParameterVector;
};

} // namespace plix
