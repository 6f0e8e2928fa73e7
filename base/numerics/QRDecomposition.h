#pragma once

#include <base/numerics/FixedSquareMatrix.h>
#include <base/numerics/Matrix2D.h>

#include <system/SmartPointer.h>

#include <cstddef>
#include <vector>

namespace plix
{

/// QR factorisation A = Q R of an m x n matrix by Householder reflections. The constructor factorises; Q and R
/// are unpacked on first request and kept.
template <class T = double> class QRDecomposition
{
public:
  typedef Matrix2D<T> MatrixType;
  typedef SmartPointer<MatrixType> MatrixPtrType;

  explicit QRDecomposition( const MatrixType& matrix );
  explicit QRDecomposition( const FixedSquareMatrix<3, T>& matrix );

  /// The m x n matrix with orthonormal columns; needs m >= n (a plix::Exception otherwise).
  MatrixType& GetQ();

  /// The m x n upper triangular factor.
  MatrixType& GetR();

private:
  size_t m_Rows;
  size_t m_Columns;

  /// The factorisation in compact form: R on and above the diagonal, the reflectors below it, and their
  /// coefficients.
  MatrixType m_Compact;
  std::vector<T> m_Tau;

  MatrixPtrType m_Q;
  MatrixPtrType m_R;

  void Factorize();
};

} // namespace plix
