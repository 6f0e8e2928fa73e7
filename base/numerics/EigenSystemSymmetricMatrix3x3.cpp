#include <base/numerics/EigenSystemSymmetricMatrix3x3.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace plix
{

namespace
{

constexpr int N = 3;

double
hypot2( const double a, const double b )
{
  return std::sqrt( a * a + b * b );
}

/// Householder reduction of the symmetric matrix in V to tridiagonal form: d receives the diagonal, e the
/// sub-diagonal in e[1..N-1] (e[0] = 0), and V the accumulated orthogonal transformation.
void
tred2( double V[N][N], double d[N], double e[N] )
{
  for ( int j = 0; j < N; ++j )
    d[j] = V[N - 1][j];

  for ( int i = N - 1; i > 0; --i )
    {
      double scale = 0.0;
      double h = 0.0;
      for ( int k = 0; k < i; ++k )
        scale += std::abs( d[k] );

      if ( scale == 0.0 )
        {
          e[i] = d[i - 1];
          for ( int j = 0; j < i; ++j )
            {
              d[j] = V[i - 1][j];
              V[i][j] = 0.0;
              V[j][i] = 0.0;
            }
        }
      else
        {
          // Scaled Householder vector of row i.
          for ( int k = 0; k < i; ++k )
            {
              d[k] /= scale;
              h += d[k] * d[k];
            }
          double f = d[i - 1];
          double g = std::sqrt( h );
          if ( f > 0 )
            g = -g;
          e[i] = scale * g;
          h -= f * g;
          d[i - 1] = f - g;
          for ( int j = 0; j < i; ++j )
            e[j] = 0.0;

          // Apply the similarity transformation to the remaining columns.
          for ( int j = 0; j < i; ++j )
            {
              f = d[j];
              V[j][i] = f;
              g = e[j] + V[j][j] * f;
              for ( int k = j + 1; k <= i - 1; ++k )
                {
                  g += V[k][j] * d[k];
                  e[k] += V[k][j] * f;
                }
              e[j] = g;
            }
          f = 0.0;
          for ( int j = 0; j < i; ++j )
            {
              e[j] /= h;
              f += e[j] * d[j];
            }
          const double hh = f / ( h + h );
          for ( int j = 0; j < i; ++j )
            e[j] -= hh * d[j];
          for ( int j = 0; j < i; ++j )
            {
              f = d[j];
              g = e[j];
              for ( int k = j; k <= i - 1; ++k )
                V[k][j] -= ( f * e[k] + g * d[k] );
              d[j] = V[i - 1][j];
              V[i][j] = 0.0;
            }
        }
      d[i] = h;
    }

  // Accumulate the transformations.
  for ( int i = 0; i < N - 1; ++i )
    {
      V[N - 1][i] = V[i][i];
      V[i][i] = 1.0;
      const double h = d[i + 1];
      if ( h != 0.0 )
        {
          for ( int k = 0; k <= i; ++k )
            d[k] = V[k][i + 1] / h;
          for ( int j = 0; j <= i; ++j )
            {
              double g = 0.0;
              for ( int k = 0; k <= i; ++k )
                g += V[k][i + 1] * V[k][j];
              for ( int k = 0; k <= i; ++k )
                V[k][j] -= g * d[k];
            }
        }
      for ( int k = 0; k <= i; ++k )
        V[k][i + 1] = 0.0;
    }
  for ( int j = 0; j < N; ++j )
    {
      d[j] = V[N - 1][j];
      V[N - 1][j] = 0.0;
    }
  V[N - 1][N - 1] = 1.0;
  e[0] = 0.0;
}

/// QL algorithm with implicit shifts on the tridiagonal matrix (d, e), accumulating the rotations into the columns
/// of V. On return d holds the eigenvalues, unsorted.
void
tql2( double V[N][N], double d[N], double e[N] )
{
  for ( int i = 1; i < N; ++i )
    e[i - 1] = e[i];
  e[N - 1] = 0.0;

  double f = 0.0;
  double tst1 = 0.0;
  const double eps = std::pow( 2.0, -52.0 );
  for ( int l = 0; l < N; ++l )
    {
      // Find a small sub-diagonal element. e[N-1] = 0 ends the search at the last row at the latest; stopping
      // there explicitly also keeps a matrix holding not-a-number (where no comparison holds) inside the arrays.
      tst1 = std::max( tst1, std::abs( d[l] ) + std::abs( e[l] ) );
      int m = l;
      while ( m < N - 1 && !( std::abs( e[m] ) <= eps * tst1 ) )
        ++m;

      if ( m > l )
        {
          do
            {
              // Implicit shift.
              double g = d[l];
              double p = ( d[l + 1] - g ) / ( 2.0 * e[l] );
              double r = hypot2( p, 1.0 );
              if ( p < 0 )
                r = -r;
              d[l] = e[l] / ( p + r );
              d[l + 1] = e[l] * ( p + r );
              const double dl1 = d[l + 1];
              double h = g - d[l];
              for ( int i = l + 2; i < N; ++i )
                d[i] -= h;
              f += h;

              // Implicit QL transformation.
              p = d[m];
              double c = 1.0;
              double c2 = c;
              double c3 = c;
              const double el1 = e[l + 1];
              double s = 0.0;
              double s2 = 0.0;
              for ( int i = m - 1; i >= l; --i )
                {
                  c3 = c2;
                  c2 = c;
                  s2 = s;
                  g = c * e[i];
                  h = c * p;
                  r = hypot2( p, e[i] );
                  e[i + 1] = s * r;
                  s = e[i] / r;
                  c = p / r;
                  p = c * d[i] - s * g;
                  d[i + 1] = h + s * ( c * g + s * d[i] );
                  for ( int k = 0; k < N; ++k )
                    {
                      h = V[k][i + 1];
                      V[k][i + 1] = s * V[k][i] + c * h;
                      V[k][i] = c * V[k][i] - s * h;
                    }
                }
              p = -s * s2 * c3 * el1 * e[l] / dl1;
              e[l] = s * p;
              d[l] = c * p;
          } while ( std::abs( e[l] ) > eps * tst1 );
        }
      d[l] += f;
      e[l] = 0.0;
    }
}

} // namespace

template <class TFloat>
EigenSystemSymmetricMatrix3x3<TFloat>::EigenSystemSymmetricMatrix3x3( const Matrix3x3<TFloat>& matrix, const bool sortAbsolute )
{
  double V[N][N];
  double d[N];
  double e[N];
  for ( int i = 0; i < N; ++i )
    for ( int j = 0; j < N; ++j )
      V[i][j] = matrix[i][j];

  tred2( V, d, e );
  tql2( V, d, e );

  // Selection sort; a strictly smaller key wins, so the first of equal eigenvalues keeps its place.
  const auto key = [sortAbsolute]( const double value ) { return sortAbsolute ? std::abs( value ) : value; };
  for ( int i = 0; i < N - 1; ++i )
    {
      int k = i;
      for ( int j = i + 1; j < N; ++j )
        if ( key( d[j] ) < key( d[k] ) )
          k = j;
      if ( k != i )
        {
          std::swap( d[i], d[k] );
          for ( int row = 0; row < N; ++row )
            std::swap( V[row][i], V[row][k] );
        }
    }

  for ( int i = 0; i < N; ++i )
    {
      m_Eigenvalues[i] = static_cast<TFloat>( d[i] );
      for ( int j = 0; j < N; ++j )
        m_Eigenvectors[i][j] = static_cast<TFloat>( V[i][j] );
    }
}

template class EigenSystemSymmetricMatrix3x3<double>;

} // namespace plix
