#pragma once

#include <base/numerics/SymmetricMatrix.h>
#include <base/numerics/Vector.h>

#include <cstddef>
#include <vector>

namespace plix
{

/// Eigenvalues (ascending) and unit eigenvectors of a symmetric matrix of any order.
template <class T = double> class EigenSystemSymmetricMatrix
{
public:
  explicit EigenSystemSymmetricMatrix( const SymmetricMatrix<T>& matrix );

  std::vector<T> GetEigenvalues() const { return m_Eigenvalues; }

  /// Component i of the eigenvector of eigenvalue j.
  T EigenvectorElement( const size_t i, const size_t j ) const { return m_Eigenvectors[i][j]; }

private:
  /// Row i holds component i of every eigenvector.
  std::vector<Vector<T>> m_Eigenvectors;
  std::vector<T> m_Eigenvalues;
};

} // namespace plix
