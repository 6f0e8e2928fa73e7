#pragma once

#include <base/numerics/SymmetricMatrix.h>

#include <vector>

namespace plix
{

/// Eigenvalues (ascending) of a symmetric matrix of any order.
template <class T = double> class EigenValuesSymmetricMatrix
{
public:
  explicit EigenValuesSymmetricMatrix( const SymmetricMatrix<T>& matrix );

  std::vector<T> GetEigenvalues() const { return m_Eigenvalues; }

private:
  std::vector<T> m_Eigenvalues;
};

} // namespace plix
