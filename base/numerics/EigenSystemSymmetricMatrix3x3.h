#pragma once

#include <base/numerics/FixedVector.h>
#include <base/numerics/Matrix3x3.h>

#include <cstddef>

namespace plix
{

/// Eigenvalues and unit eigenvectors of a symmetric 3x3 matrix, computed without the dependency: Householder
/// reduction to tridiagonal form followed by the QL algorithm with implicit shifts.
///
/// Eigenvector k stands in column k of the eigenvector matrix; GetNthEigenvector returns a ROW of that matrix,
/// the n-th components of the three eigenvectors. Principal axes of images are built from these rows.
template <class TFloat = double> class EigenSystemSymmetricMatrix3x3
{
public:
  /// Eigenvalues in ascending order, of their values or, with sortAbsolute, of their absolute values.
  EigenSystemSymmetricMatrix3x3( const Matrix3x3<TFloat>& matrix, const bool sortAbsolute );

  /// Row n of the eigenvector matrix.
  FixedVector<3, TFloat> GetNthEigenvector( const size_t n ) const { return FixedVector<3, TFloat>::FromPointer( m_Eigenvectors[n] ); }

  /// The n-th eigenvalue in the sorted order; its eigenvector is column n.
  TFloat GetNthEigenvalue( const size_t n ) const { return m_Eigenvalues[n]; }

private:
  TFloat m_Eigenvectors[3][3];
  TFloat m_Eigenvalues[3];
};

} // namespace plix
