/*
 * Keeps the index-to-physical matrices in step with the grid spacing, the coordinate space and the
 * axis order. Rows 0 to 2 hold the physical step for one index along each grid axis, and row 3
 * holds the translation. Changing the space therefore permutes columns, while spacing scales rows.
 */
#include <base/image/UniformVolume.h>

#include <base/image/AnatomicalOrientation.h>

#include <system/Console.h>

namespace plix
{

// Only the diagonal ends up nonzero, holding the spacings; the translation row stays zero, so
// m_Offset does not enter.
void
UniformVolume::CreateDefaultIndexToPhysicalMatrix()
{
  m_IndexToPhysicalMatrix = AffineMatrixType::Identity();
  for ( int i = 0; i < 3; ++i )
    for ( int j = 0; j < 3; ++j )
      m_IndexToPhysicalMatrix[i][j] *= m_Delta[i];
}

UniformVolume::AffineMatrixType
UniformVolume::GetImageToPhysicalMatrix() const
{
  AffineMatrixType matrix = m_IndexToPhysicalMatrix;
  for ( int i = 0; i < 3; ++i )
    {
      // A row with zero spacing is returned as stored, since dividing it would give NaN or
      // infinity.
      if ( m_Delta[i] > 0 )
        {
          for ( int j = 0; j < 3; ++j )
            matrix[i][j] /= m_Delta[i];
        }
    }
  return matrix;
}

// Multiplies the spacing back in, so m_Delta must already be final; a later change of spacing does
// not reach the matrix. With spacing 2, a direction row (0, 1, 0) is stored as (0, 2, 0). The
// translation row is taken over unscaled.
void
UniformVolume::SetImageToPhysicalMatrix( const AffineMatrixType& matrix )
{
  m_IndexToPhysicalMatrix = matrix;
  for ( int i = 0; i < 3; ++i )
    for ( int j = 0; j < 3; ++j )
      m_IndexToPhysicalMatrix[i][j] *= m_Delta[i];
}

namespace
{

/// Column i of the result is permutation[i][j] times column j of the matrix, for the translation as for the
/// axis rows; column 3 stays (0, 0, 0, 1).
UniformVolume::AffineMatrixType
PermuteSpaceAxes( const UniformVolume::AffineMatrixType& matrix, const long long permutation[3][3] )
{
  UniformVolume::AffineMatrixType result = UniformVolume::AffineMatrixType::Identity();
  for ( int i = 0; i < 3; ++i )
    for ( int j = 0; j < 3; ++j )
      {
        // Zero entries are skipped so that they do not overwrite the column already filled. With
        // permutation[0][1] = -1, a translation of (10, 20, 30) gets -20 as its first component.
        if ( permutation[i][j] )
          {
            for ( int row = 0; row < 4; ++row )
              result[row][i] = permutation[i][j] * matrix[row][j];
          }
      }
  return result;
}

} // namespace

void
UniformVolume::ChangeCoordinateSpace( const std::string& newSpace )
{
  // The current space comes from a file: a code that is not valid counts as missing.
  const std::string curSpace = this->GetMetaInfo( "SPACE" );
  if ( !AnatomicalOrientationBase::IsValidOrientation( curSpace.c_str() ) )
    {
      StdErr << "WARNING: trying to change image coordinate space, but no current space is defined. Coordinate system of the resulting "
                "image is very likely incorrect.\n";
      return;
    }

  if ( curSpace == newSpace )
    return;

  long long permutation[3][3];
  AnatomicalOrientation::GetImageToSpaceAxesPermutation( permutation, newSpace.c_str(), curSpace.c_str() );

  this->SetMetaInfo( "SPACE", newSpace );
  m_IndexToPhysicalMatrix = PermuteSpaceAxes( m_IndexToPhysicalMatrix, permutation );
  // The alternative matrices share the one space entry, so they have to change together with the
  // main matrix.
  for ( auto& entry : m_AlternativeIndexToPhysicalMatrices )
    entry.second = PermuteSpaceAxes( entry.second, permutation );
}

std::string
UniformVolume::GetOrientationFromDirections() const
{
  char orientation[4];
  AnatomicalOrientation::GetOrientationFromDirections( orientation, m_IndexToPhysicalMatrix, this->GetMetaInfo( "SPACE" ).c_str() );
  return orientation;
}

UniformVolume::SmartPtr
UniformVolume::GetReoriented( const char* newOrientation ) const
{
  const AnatomicalOrientation::PermutationMatrix permutation = this->GetReorientation( newOrientation );
  const DataGrid::SmartPtr grid = this->GetReorientedGrid( permutation, newOrientation );

  SmartPtr result( new UniformVolume( grid->GetDims(), permutation.GetPermutedArray( m_Size ), grid->GetData() ) );
  // An axis of a single grid point has no extent to derive its spacing from, so the spacings are permuted too.
  result->m_Delta = permutation.GetPermutedArray( m_Delta );
  result->m_Offset = permutation.GetPermutedArray( m_Offset );
  result->CopyIndexToPhysicalMatrices(
      *this, [&permutation]( const AffineMatrixType& matrix ) { return permutation.GetPermutedMatrix( matrix ); } );
  // Meta information comes from the reoriented grid, not from this volume.
  result->CopyMetaInfo( *grid );
  return result;
}

} // namespace plix
