#pragma once

#include <base/image/AnatomicalOrientationBase.h>

#include <base/numerics/FixedVector.h>
#include <base/numerics/Matrix4x4.h>

#include <cstddef>
#include <string>

namespace plix
{

/// The arithmetic of orientation codes on matrices: the code of a grid from its direction matrix, the signed
/// axis permutation between two codes, and the permutation that carries a grid from one code to another.
///
/// Every operation that takes a code from its caller refuses an invalid one with a plix::Exception before it
/// reads any of its letters.
class AnatomicalOrientation : public AnatomicalOrientationBase
{
public:
  typedef Matrix4x4<double> MatrixType;

  /// Write the three-letter code (and a terminating zero) of a grid into the four characters at orientation.
  /// Row i of the directions (columns 0 to 2) is the physical direction of grid axis i in the space spaceAxes;
  /// each grid axis takes the unused space axis of its largest absolute component. A row whose largest
  /// components tie writes the oblique-orientation warning. An invalid space code counts as the standard space.
  static void GetOrientationFromDirections( char* orientation, const MatrixType& directions, const char* spaceAxes );

  /// permutation[i][j] = 1 when letter i of the image code equals letter j of the space code, -1 when it is
  /// the opposite letter, 0 otherwise.
  static void GetImageToSpaceAxesPermutation( long long permutation[3][3], const char* imageOrientation, const char* spaceAxes );

  /// Throws a plix::Exception naming the code when it is not a valid orientation code.
  static void CheckOrientation( const char* code );

  /// The permutation and flips of grid axes from one orientation code to another, for grids of given dims.
  class PermutationMatrix
  {
  public:
    typedef FixedVector<3, long long> IndexType;

    /// Both codes must be valid (a plix::Exception otherwise).
    PermutationMatrix( const IndexType& sourceDims, const std::string& curOrientation, const char* newOrientation );

    /// Element j is element m_SourceAxis[j] of the vector: dims, sizes or offsets reordered to the new axes,
    /// without sign changes.
    template <class T> FixedVector<3, T> GetPermutedArray( const FixedVector<3, T>& source ) const
    {
      FixedVector<3, T> result;
      for ( int j = 0; j < 3; ++j )
        result[j] = source[m_SourceAxis[j]];
      return result;
    }

    /// Offset in the new grid (x fastest) of the grid point with the given source index.
    size_t NewOffsetFromPoint( const long long* sourcePoint ) const
    {
      long long e[3];
      for ( int j = 0; j < 3; ++j )
        e[j] = m_AxisSign[j] * sourcePoint[m_SourceAxis[j]] + m_FlipOffset[j];
      return static_cast<size_t>( e[0] + m_PermutedDims[0] * ( e[1] + m_PermutedDims[1] * e[2] ) );
    }

    /// The matrix that maps a new grid index (as a row vector) to the source grid index.
    MatrixType GetMatrix() const;

    /// GetMatrix() times the given matrix: for a matrix of source indices (an index-to-physical matrix) the
    /// matrix that maps the new indices to the same results.
    MatrixType GetPermutedMatrix( const MatrixType& inMatrix ) const { return this->GetMatrix() * inMatrix; }

    const IndexType& GetPermutedDims() const { return m_PermutedDims; }

  private:
    FixedVector<3, int> m_SourceAxis;
    FixedVector<3, long long> m_AxisSign;
    FixedVector<3, long long> m_PermutedDims;
    FixedVector<3, long long> m_FlipOffset;
  };
};

} // namespace plix
