#pragma once

#include <base/numerics/FixedSquareMatrix.h>
#include <base/numerics/Matrix2D.h>

#include <system/SmartPointer.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace alglib
{
class real_2d_array;
} // namespace alglib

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

  /// One factor, m x n, unpacked from the compact form by the given call into the dependency.
  MatrixPtrType Unpack( const char* factor,
                        const std::function<void( const alglib::real_2d_array&, alglib::real_2d_array& )>& unpack ) const;
};

} // namespace plix
