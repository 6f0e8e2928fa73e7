#include <base/image/AnatomicalOrientation.h>

#include <system/Console.h>
#include <system/Exception.h>

#include <cmath>
#include <cstring>

namespace plix
{

void
AnatomicalOrientation::CheckOrientation( const char* code )
{
  if ( !IsValidOrientation( code ) )
    {
      const std::string text = code ? std::string( code, strnlen( code, 16 ) ) : std::string( "(null)" );
      throw Exception( "invalid anatomical orientation code \"" + text
                       + "\": expected three letters from R/L, A/P and S/I on three different axes" );
    }
}

void
AnatomicalOrientation::GetOrientationFromDirections( char* orientation, const MatrixType& directions, const char* spaceAxes )
{
  const char* space = IsValidOrientation( spaceAxes ) ? spaceAxes : ORIENTATION_STANDARD;

  double rowLength[3];
  for ( int i = 0; i < 3; ++i )
    rowLength[i]
        = std::sqrt( directions[i][0] * directions[i][0] + directions[i][1] * directions[i][1] + directions[i][2] * directions[i][2] );

  bool axisUsed[3] = { false, false, false };
  for ( int i = 0; i < 3; ++i )
    {
      int chosen = 0;
      while ( axisUsed[chosen] )
        ++chosen;

      // Column 0 sets the bar even when its axis is taken, so that a later column must beat it to be chosen.
      double maxComponent = std::abs( directions[i][0] ) / rowLength[i];
      bool ambiguous = false;
      for ( int j = 1; j < 3; ++j )
        {
          const double component = std::abs( directions[i][j] ) / rowLength[i];
          if ( ( component > maxComponent ) && !axisUsed[j] )
            {
              maxComponent = component;
              chosen = j;
              ambiguous = false;
            }
          else if ( component == maxComponent )
            {
              ambiguous = true;
            }
        }

      if ( ambiguous )
        StdErr << "WARNING: image seems to have an oblique orientation. This is not going to end well...\n";

      orientation[i] = ( directions[i][chosen] > 0 ) ? space[chosen] : OppositeDirection( space[chosen] );
      axisUsed[chosen] = true;
    }
  orientation[3] = 0;
}

void
AnatomicalOrientation::GetImageToSpaceAxesPermutation( long long permutation[3][3], const char* imageOrientation, const char* spaceAxes )
{
  CheckOrientation( imageOrientation );
  CheckOrientation( spaceAxes );

  for ( int i = 0; i < 3; ++i )
    for ( int j = 0; j < 3; ++j )
      {
        if ( imageOrientation[i] == spaceAxes[j] )
          permutation[i][j] = 1;
        else if ( OnSameAxis( imageOrientation[i], spaceAxes[j] ) )
          permutation[i][j] = -1;
        else
          permutation[i][j] = 0;
      }
}

AnatomicalOrientation::PermutationMatrix::PermutationMatrix( const IndexType& sourceDims, const std::string& curOrientation,
                                                             const char* newOrientation )
{
  CheckOrientation( curOrientation.c_str() );
  CheckOrientation( newOrientation );

  // Two valid codes name each anatomical axis once, so every new axis finds exactly one source axis.
  for ( int j = 0; j < 3; ++j )
    {
      for ( int i = 0; i < 3; ++i )
        {
          if ( curOrientation[i] == newOrientation[j] )
            {
              m_SourceAxis[j] = i;
              m_AxisSign[j] = 1;
              m_FlipOffset[j] = 0;
              break;
            }
          if ( OnSameAxis( curOrientation[i], newOrientation[j] ) )
            {
              m_SourceAxis[j] = i;
              m_AxisSign[j] = -1;
              m_FlipOffset[j] = sourceDims[i] - 1;
              break;
            }
        }
    }
  m_PermutedDims = this->GetPermutedArray( sourceDims );
}

AnatomicalOrientation::MatrixType
AnatomicalOrientation::PermutationMatrix::GetMatrix() const
{
  // New index j is sign[j] * (source index m_SourceAxis[j]) + flip[j], so source index m_SourceAxis[j] is
  // sign[j] * (new index j - flip[j]) (the signs are +1 and -1). Written out, this is the exact inverse of the
  // signed permutation with its flip offsets, which can never be singular.
  MatrixType newToSource = MatrixType::Identity();
  for ( int j = 0; j < 3; ++j )
    {
      for ( int i = 0; i < 3; ++i )
        newToSource[j][i] = ( i == m_SourceAxis[j] ) ? static_cast<double>( m_AxisSign[j] ) : 0.0;
      newToSource[3][m_SourceAxis[j]] = static_cast<double>( -m_AxisSign[j] * m_FlipOffset[j] );
    }
  return newToSource;
}

} // namespace plix
