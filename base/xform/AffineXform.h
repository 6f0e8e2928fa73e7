#pragma once

#include <base/numerics/Matrix3x3.h>
#include <base/numerics/Matrix4x4.h>
#include <base/numerics/Units.h>
#include <base/xform/Xform.h>

#include <atomic>
#include <mutex>
#include <set>

namespace plix
{

/// Affine transformation, kept at all times both as its 15 parameters (which optimisers vary) and as the
/// homogeneous 4x4 matrix composed from them (which maps points).
///
/// Parameters: 0-2 translation (mm), 3-5 rotation angles about x, y, z (degrees), 6-8 scales (or their natural
/// logarithms with log scales on), 9-11 shears, 12-14 centre of rotation, scaling and shear (mm). Points are row
/// vectors: x maps to x * matrix, which is (x - centre) * L + centre + translation.
///
/// The number of degrees of freedom (DOF) only tells optimisers which parameters they may vary; all 15 are kept.
class AffineXform : public Xform
{
public:
  typedef AffineXform Self;
  typedef Xform Superclass;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;
  typedef Matrix4x4<double> MatrixType;

  /// The identity with the default number of degrees of freedom.
  AffineXform();

  /// The given matrix, decomposed about the given centre (the origin when null). A matrix that cannot be
  /// decomposed throws FixedSquareMatrix::SingularMatrixException.
  explicit AffineXform( const double ( &matrix )[4][4], const double* center = nullptr );
  explicit AffineXform( const MatrixType& matrix, const double* center = nullptr );

  /// Parameters are copied, not shared; the cached inverse is not.
  AffineXform( const AffineXform& other );

  /// Copies the parameters, DOF and log flag; meta information and cached inverse stay this object's own.
  AffineXform& operator=( const AffineXform& other );

  ~AffineXform() override = default;

  /// The DOF values optimisers know: 0, 3, 6, 7, 9, 12, 3003, 3033, 3303.
  static const std::set<short>& GetSupportedDOFs();
  static int DefaultNumberOfDOFs() { return 12; }

  SmartPtr Clone() const { return SmartPtr( this->CloneVirtual() ); }
  AffineXform* CloneVirtual() const override { return new AffineXform( *this ); }

  /// @name Parameters and matrix
  ///@{
  void MakeIdentityXform();

  /// Matrix from the parameters (with DOF 7 the isotropic scale first copied to all three axes); refreshes a
  /// cached inverse. A singular result ends the program with exit code 1.
  void ComposeMatrix();

  /// Parameters from the matrix, about the centre held in parameters 12-14.
  bool DecomposeMatrix();

  const MatrixType& GetMatrix() const { return m_Matrix; }

  /// Takes the matrix over and recovers the parameters about the current centre.
  void SetMatrix( const MatrixType& matrix );

  void SetParamVector( ParameterVectorType& v ) override;
  void SetParamVector( const ParameterVectorType& v ) override;
  void SetParameter( const size_t idx, const double value ) override;

  /// Brings each angle into [-180, 180] by whole turns.
  void CanonicalRotationRange();

  virtual void SetNumberDOFs( const int numberDOFs );
  virtual int GetNumberDOFs() const { return m_NumberDOFs; }

  /// Switches the scale parameters between factors and their logarithms; the mapping does not change.
  void SetUseLogScaleFactors( const bool logScaleFactors );
  bool GetUseLogScaleFactors() const { return m_LogScaleFactors; }

  /// The scale factors, exponentiated when stored as logarithms.
  SpaceVectorType GetScales() const;

  void SetXlate( const double dx, const double dy, const double dz );
  void SetTranslation( const SpaceVectorType& delta ) { this->SetXlate( delta[0], delta[1], delta[2] ); }
  void SetAngles( const double* angles );
  void SetScales( const double* scales );
  void SetScales( const double sx, const double sy, const double sz );

  /// Moves the centre with all other parameters unchanged, so the mapping changes.
  void SetCenter( const double* center );
  void SetCenter( const SpaceVectorType& center ) { this->SetCenter( center.begin() ); }

  /// Moves the centre and adjusts the translation so that the mapping stays the same.
  void ChangeCenter( const SpaceVectorType& newCenter );

  /// v times the linear part of the matrix, without translation.
  SpaceVectorType RotateScaleShear( const SpaceVectorType& v ) const;

  /// Pointers into the parameters; a caller writing through them calls ComposeMatrix itself.
  double* RetXlate() { return m_Parameters; }
  const double* RetXlate() const { return m_Parameters; }
  double* RetAngles() { return m_Parameters + 3; }
  const double* RetAngles() const { return m_Parameters + 3; }
  double* RetScales() { return m_Parameters + 6; }
  const double* RetScales() const { return m_Parameters + 6; }
  double* RetShears() { return m_Parameters + 9; }
  const double* RetShears() const { return m_Parameters + 9; }
  double* RetCenter() { return m_Parameters + 12; }
  const double* RetCenter() const { return m_Parameters + 12; }
  ///@}

  /// @name Mapping
  ///@{
  SpaceVectorType Apply( const SpaceVectorType& v ) const override { return v * m_Matrix; }

  /// Through the cached inverse; always succeeds (the accuracy is not used).
  bool ApplyInverse( const SpaceVectorType& v, SpaceVectorType& u, const double accuracy ) const override;

  /// The linear block of the matrix in the row-vector layout: entry (i, j) is the derivative of output coordinate
  /// j by input coordinate i, the transpose of the convention of other transformations.
  Matrix3x3<double> GetJacobian( const SpaceVectorType& ) const override { return m_Matrix.GetTopLeft3x3(); }

  /// The product of the scale factors.
  double GetJacobianDeterminant( const SpaceVectorType& ) const override { return this->GetGlobalScaling(); }
  double GetGlobalScaling() const override;
  ///@}

  /// @name Inverse
  ///@{
  /// A new inverse owned by the caller, with this DOF and log flag and its centre at the image of this centre.
  /// Throws FixedSquareMatrix::SingularMatrixException for a singular matrix.
  virtual AffineXform* MakeInverse() const;

  /// The cached inverse, made on first use and from then on refreshed by every change of this transformation.
  /// Safe to call from several threads at once while the transformation is not changed; a singular matrix throws
  /// FixedSquareMatrix::SingularMatrixException on first use.
  SmartPtr GetInverse();
  SmartConstPtr GetInverse() const;

  /// Refills a cached inverse as MakeInverse would make it; does nothing without one.
  void UpdateInverse() const;
  ///@}

  /// @name Composition
  ///@{
  /// This transformation first, then the other. A singular result ends the program with exit code 1.
  void Concat( const AffineXform& other );

  /// The other transformation first, then this one. A singular result ends the program with exit code 1.
  void Insert( const AffineXform& other );

  /// Appends a rotation about an axis through a centre (null: this transformation's centre). With an accumulate
  /// matrix, axis and centre are taken in the frame after it, and the matrix is updated as well. The direction
  /// must not be zero.
  void RotateWXYZ( const Units::Radians angle, const SpaceVectorType& direction, const double* center = nullptr,
                   MatrixType* accumulate = nullptr );
  ///@}

  /// @name Optimiser support
  ///@{
  size_t ParamVectorDim() const override { return 15; }

  /// The smaller of 12 and the DOF value (0 for a negative value).
  size_t VariableParamVectorDim() const override;

  /// Steps of translations in mm, of angles in degrees that move a point at the image's extent by mmStep, and of
  /// scales and shears relative to the largest extent; 0 for parameters the DOF value excludes.
  double GetParamStep( const size_t idx, const SpaceVectorType& volumeSize, const double mmStep ) const override;
  ///@}

private:
  MatrixType m_Matrix;
  int m_NumberDOFs;
  bool m_LogScaleFactors;
  /// Made by the first GetInverse (under m_InverseMutex, announced by m_HasInverse) and kept up to date by every
  /// operation that changes the matrix, the parameters, the DOF or the log flag.
  mutable SmartPtr m_InverseXform;
  mutable std::atomic<bool> m_HasInverse = false;
  mutable std::mutex m_InverseMutex;

  /// Own parameter storage of 15 values, as every constructor needs it.
  void AllocateOwnParameters() { this->AllocateParameterVector( 15 ); }

  /// Checks that a vector handed in can hold all 15 parameters the class reads.
  static void CheckParameterCount( const ParameterVectorType& v );

  /// DecomposeMatrix and UpdateInverse after a matrix product; a singular result ends the program with the given
  /// message.
  void DecomposeOrExit( const char* message );

  /// Sets the inverse's DOF, log flag, matrix and parameters: decomposed about the origin, then its centre moved
  /// to the image of this centre, and with DOF 7 made isotropic.
  void FillInverse( AffineXform& inverse ) const;

  /// The cached inverse, made on first use.
  const AffineXform& CachedInverse() const;
};

} // namespace plix
