/*
 * Runs the eigen-decomposition once, in the constructor, and stores the results as T for the
 * accessors to read.
 */
#include <base/numerics/EigenSystemSymmetricMatrix.h>

#include <base/numerics/AlglibInterop.h>
#include <base/numerics/Matrix2D.h>

namespace plix
{

template <class T> EigenSystemSymmetricMatrix<T>::EigenSystemSymmetricMatrix( const SymmetricMatrix<T>& matrix )
{
  Matrix2D<double> eigenvectors;
  // Eigenvalues go straight into the member, while eigenvectors arrive as double whatever T is and
  // are converted below.
  AlglibInterop::SymmetricEigenDecomposition( matrix, true /*upper triangle*/, m_Eigenvalues, eigenvectors );

  const size_t n = matrix.Dim();
  m_Eigenvectors.resize( n );
  for ( size_t row = 0; row < n; ++row )
    {
      m_Eigenvectors[row].SetDim( n, true );
      for ( size_t column = 0; column < n; ++column )
        m_Eigenvectors[row][column] = static_cast<T>( eigenvectors[row][column] );
    }
}

// Another element type would need its own instantiation here.
template class EigenSystemSymmetricMatrix<double>;

} // namespace plix
