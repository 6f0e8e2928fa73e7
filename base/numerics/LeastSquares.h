#pragma once

#include <base/numerics/MathUtil.h>
#include <base/numerics/Matrix2D.h>

#include <vector>

namespace plix
{

/// Least-squares solutions for one design matrix (m x n, m >= n) and any number of right-hand sides: the
/// singular value decomposition is computed once, each Solve only projects.
template <class T = double> class LeastSquares
{
public:
  explicit LeastSquares( const Matrix2D<T>& design )
      : m_U( design ), m_V( design.NumberOfColumns(), design.NumberOfColumns() ), m_W( design.NumberOfColumns() )
  {
    MathUtil::SVD( m_U, m_W, m_V );
  }

  /// The n coefficients that best fit the m values; negligible singular values are dropped (see MathUtil).
  std::vector<T> Solve( const std::vector<T>& rhs ) const
  {
    std::vector<T> coefficients;
    MathUtil::SVDLinearRegression( m_U, m_W, m_V, rhs, coefficients );
    return coefficients;
  }

private:
  Matrix2D<T> m_U;
  Matrix2D<T> m_V;
  std::vector<T> m_W;
};

} // namespace plix
