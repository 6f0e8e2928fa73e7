#pragma once

#include <base/numerics/FixedArray.h>
#include <base/numerics/FixedVector.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace plix
{

/// Per-axis cubic B-spline tables of an image grid bound to a control-point grid, and the evaluation of grid points
/// and grid rows from them. Both the spline warp (for its registered volume) and the transformations bound to one
/// volume use this, so that the cell rule, the weights and the row walk exist once.
///
/// Everything that depends on one grid index is precomputed per axis: the first control point of the index's 4-wide
/// support (its cell), the cell times the axis's parameter stride, and the four weights and four derivative weights.
/// Evaluation then needs only table lookups and sums. The coefficients (control-point parameters) are passed to
/// every call, so parameter changes take effect at once; a change of the control-point grid needs new tables.
class SplineWarpGridTables
{
public:
  typedef FixedVector<3, double> SpaceVectorType;
  typedef FixedVector<3, long long> GridDimsType;
  typedef FixedVector<3, int> StridesType;

  /// The cell of a position r given in control-point spacings from the warp's domain origin: r truncated toward
  /// zero and clamped to the valid cells 0 .. cpgDims - 4 at both ends (a NaN gives cell 0). fraction receives
  /// r - cell; it leaves [0, 1) outside the domain, where the outermost cubic pieces extrapolate.
  static int GetCell( const double r, const int cpgDims, double& fraction )
  {
    const int lastCell = cpgDims - 4;
    int cell = 0;
    if ( r >= lastCell )
      cell = lastCell;
    else if ( r > 0 )
      cell = static_cast<int>( r );
    fraction = r - cell;
    return cell;
  }

  /// Fills one axis's tables for n grid points at origin + i * delta: indexes and offsets get n + 1 entries (the
  /// last is the end mark -1), spline and derivSpline 4 n.
  static void RegisterVolumeAxis( const long long n, const double delta, const double origin, const int cpgDims, const int stride,
                                  const double inverseSpacing, std::vector<int>& indexes, std::vector<int>& offsets,
                                  std::vector<double>& spline, std::vector<double>& derivSpline );

  /// Binds a regular grid, whose origin is given in the warp's domain coordinates, to a control-point grid with the
  /// given dims, parameter strides per axis and inverse spacing.
  void RegisterVolumePoints( const GridDimsType& dims, const SpaceVectorType& delta, const SpaceVectorType& origin,
                             const FixedVector<3, int>& cpgDims, const StridesType& strides, const SpaceVectorType& inverseSpacing );

  /// Empties all tables; the grid dimensions keep their values.
  void Clear();

  bool IsRegistered() const { return !m_GridIndexes[0].empty(); }

  const GridDimsType& GetVolumeDims() const { return m_VolumeDims; }

  /// Per axis: cell of each grid index, then -1.
  const std::vector<int>& GetGridIndexes( const int axis ) const { return m_GridIndexes[axis]; }

  /// Per axis: cell times the axis's parameter stride of each grid index, then -1.
  const std::vector<int>& GetGridOffsets( const int axis ) const { return m_GridOffsets[axis]; }

  /// Per axis: four weights, or four derivative weights, per grid index.
  const std::vector<double>& GetGridSpline( const int axis ) const { return m_GridSpline[axis]; }
  const std::vector<double>& GetGridDerivSpline( const int axis ) const { return m_GridDerivSpline[axis]; }

  /// Index of the first parameter of the 4 x 4 x 4 support of grid point (x, y, z).
  long long GetSupportOffset( const long long x, const long long y, const long long z ) const
  {
    return static_cast<long long>( m_GridOffsets[0][x] ) + m_GridOffsets[1][y] + m_GridOffsets[2][z];
  }

  /// The spline sum over a support of N control points per axis starting at the given coefficient, with N
  /// weights per axis, for each of the three coordinates; nested z outermost, x innermost.
  template <int N>
  static SpaceVectorType SumSupport( const double* first, const StridesType& strides, const double* wx, const double* wy, const double* wz )
  {
    SpaceVectorType result;
    for ( int c = 0; c < 3; ++c )
      {
        double sumZ = 0;
        for ( int k = 0; k < N; ++k )
          {
            double sumY = 0;
            for ( int l = 0; l < N; ++l )
              {
                const double* row = first + c + l * strides[1] + k * strides[2];
                double sumX = 0;
                for ( int m = 0; m < N; ++m )
                  sumX += wx[m] * row[m * strides[0]];
                sumY += wy[l] * sumX;
              }
            sumZ += wz[k] * sumY;
          }
        result[c] = sumZ;
      }
    return result;
  }

  /// The image of grid point (x, y, z).
  SpaceVectorType GetTransformedGrid( const double* coefficients, const long long x, const long long y, const long long z ) const
  {
    return SumSupport<4>( coefficients + this->GetSupportOffset( x, y, z ), m_Strides, &m_GridSpline[0][4 * x], &m_GridSpline[1][4 * y],
                          &m_GridSpline[2][4 * z] );
  }

  /// The images of the n grid points (x, y, z) .. (x + n - 1, y, z); x + n must not exceed the row length.
  void GetTransformedGridRow( const double* coefficients, SpaceVectorType* out, const size_t n, const long long x, const long long y,
                              const long long z ) const;

  /// The most changes GetTransformedGridRowWithChanges takes in one call: each coordinate of a control point raised
  /// and lowered.
  static constexpr size_t MaximumRowChanges = 6;

  /// The same images, and for each of numberOfChanges changes of a single coefficient (its index among the
  /// coefficients and its new value) the one coordinate of the images that the coefficient belongs to, as
  /// GetTransformedGridRow gives it with that coefficient changed: exactly, since every sum is formed in the same
  /// order. changed receives numberOfChanges rows of n values. Each change costs one column sum and four products
  /// per point instead of a transformation of the row.
  void GetTransformedGridRowWithChanges( const double* coefficients, SpaceVectorType* out, const size_t n, const long long x,
                                         const long long y, const long long z, const size_t* changedCoefficients,
                                         const double* changedValues, const size_t numberOfChanges, double* changed ) const;

  /// The four control-point columns that a point of a row reads, as sums over their y-z support: set s of the
  /// y-z weight products, column q (0..3 from the point's cell), coordinate c.
  template <size_t NSETS> class ColumnWindow
  {
  public:
    double operator()( const size_t set, const int column, const int coordinate ) const
    {
      return m_Sums[set][( m_FirstColumn + column ) & 3][coordinate];
    }

  private:
    friend class SplineWarpGridTables;

    double m_Sums[NSETS][4][3];
    int m_FirstColumn;
  };

  /// Walks n grid points of row (y, z) from x on. For each control-point column the row touches, the y-z support
  /// is contracted once with each of the NSETS sets of 16 products (entry 4 k + l for z offset k and y offset l);
  /// then pointFunction( i, x weights, x derivative weights, window ) is called for point x + i with the columns of
  /// its cell. Columns are kept in a window of four, so no buffer grows with the row, and the window follows the
  /// actual cell of every point: voxels wider than the control-point spacing skip cells correctly.
  template <size_t NSETS, class TPointFunction>
  void WalkRow( const double* coefficients, const double ( &products )[NSETS][16], const size_t n, const long long x, const long long y,
                const long long z, TPointFunction&& pointFunction ) const
  {
    const int* cells = &m_GridIndexes[0][x];
    const double* support = coefficients + this->GetSupportOffset( x, y, z );
    const int firstCell = cells[0];

    ColumnWindow<NSETS> window;
    int lowest = 1, highest = 0; // no valid column yet
    for ( size_t i = 0; i < n; ++i )
      {
        const int first = cells[i] - firstCell;
        for ( int column = first; column < first + 4; ++column )
          {
            if ( column < lowest || column > highest )
              this->ColumnSums( support + column * m_Strides[0], products, window.m_Sums, column & 3 );
          }
        lowest = first;
        highest = first + 3;
        window.m_FirstColumn = first;
        pointFunction( i, &m_GridSpline[0][4 * ( x + i )], &m_GridDerivSpline[0][4 * ( x + i )], window );
      }
  }

private:
  GridDimsType m_VolumeDims = GridDimsType( 0LL );
  FixedArray<3, std::vector<int>> m_GridIndexes;
  FixedArray<3, std::vector<int>> m_GridOffsets;
  FixedArray<3, std::vector<double>> m_GridSpline;
  FixedArray<3, std::vector<double>> m_GridDerivSpline;

  /// Parameter strides of the control-point grid along x, y, z at registration.
  StridesType m_Strides = StridesType( 0 );

  /// Offsets, from a control point's first parameter, of its 4 x 4 y-z support: entry 16 c + 4 k + l is
  /// coordinate c of the control point l steps along y and k steps along z.
  int m_NeighbourOffsets[48] = {};

  /// Contracts the y-z support of the control-point column at the given coefficient with every product set.
  template <size_t NSETS>
  void ColumnSums( const double* column, const double ( &products )[NSETS][16], double ( &sums )[NSETS][4][3], const int slot ) const
  {
    for ( size_t set = 0; set < NSETS; ++set )
      {
        for ( int c = 0; c < 3; ++c )
          {
            const int* offsets = m_NeighbourOffsets + 16 * c;
            double sum = 0;
            // Unrolled: otherwise the loop counter is kept in memory here, and this sum is most of a row's cost.
#pragma GCC unroll 16
            for ( int e = 0; e < 16; ++e )
              sum += column[offsets[e]] * products[set][e];
            sums[set][slot][c] = sum;
          }
      }
  }
};

} // namespace plix
