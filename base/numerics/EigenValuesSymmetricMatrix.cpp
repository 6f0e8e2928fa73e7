/*
 * Runs a full eigendecomposition in the constructor, keeps the eigenvalues and lets the
 * eigenvectors go with the local matrix; instantiated for double and float.
 */
#include <base/numerics/EigenValuesSymmetricMatrix.h>

#include <base/numerics/AlglibInterop.h>
#include <base/numerics/Matrix2D.h>

namespace plix
{

template <class T> EigenValuesSymmetricMatrix<T>::EigenValuesSymmetricMatrix( const SymmetricMatrix<T>& matrix )
{
  Matrix2D<double> unusedEigenvectors;
  AlglibInterop::SymmetricEigenDecomposition( matrix, false /*lower triangle*/, m_Eigenvalues, unusedEigenvectors );
}

template class EigenValuesSymmetricMatrix<double>;
template class EigenValuesSymmetricMatrix<float>;

} // namespace plix
