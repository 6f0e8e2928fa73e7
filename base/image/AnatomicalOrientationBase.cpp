/*
 * Classifies direction letters by anatomical axis and builds the tests on three-letter codes from
 * that. The validity test and the opposite-letter test both rest on the axis lookup, and the
 * closest-match search uses both of them to filter and score its candidates. No state is kept
 * between calls.
 */
#include <base/image/AnatomicalOrientationBase.h>

#include <cstring>

namespace plix
{

char
AnatomicalOrientationBase::OppositeDirection( const char direction )
{
  static const char table[] = "PbcdefghSjkRmnoAqLItuvwxyz";
  if ( ( direction < 'A' ) || ( direction > 'Z' ) )
    return direction;
  return table[direction - 'A'];
}

bool
AnatomicalOrientationBase::OnSameAxis( const char from, const char to )
{
  // The axis test is needed because OppositeDirection also answers for other characters: 'B' gives
  // 'b' and 'x' gives 'x', which would otherwise pass as pairs.
  return ( AxisOfDirection( from ) >= 0 ) && ( OppositeDirection( from ) == to );
}

int
AnatomicalOrientationBase::AxisOfDirection( const char direction )
{
  switch ( direction )
    {
    case 'R':
    case 'L':
      return 0;
    case 'A':
    case 'P':
      return 1;
    case 'S':
    case 'I':
      return 2;
    default:
      return -1;
    }
}

bool
AnatomicalOrientationBase::IsValidOrientation( const char* code )
{
  if ( !code || ( strnlen( code, 4 ) != 3 ) )
    return false;

  bool axisSeen[3] = { false, false, false };
  for ( int i = 0; i < 3; ++i )
    {
      const int axis = AxisOfDirection( code[i] );
      if ( ( axis < 0 ) || axisSeen[axis] )
        return false;
      axisSeen[axis] = true;
    }
  return true;
}

const char*
AnatomicalOrientationBase::GetClosestOrientation( const char* desiredOrientation, const char* const* availableOrientations )
{
  const char* desired = IsValidOrientation( desiredOrientation ) ? desiredOrientation : ORIENTATION_STANDARD;

  const char* result = nullptr;
  // Above the worst score of 3 * 4 = 12, so the first valid candidate is accepted.
  int minPenalty = 100;
  for ( const char* const* candidate = availableOrientations; *candidate; ++candidate )
    {
      if ( !IsValidOrientation( *candidate ) )
        continue;

      int penalty = 0;
      for ( int axis = 0; axis < 3; ++axis )
        {
          // Against RAS, LPS scores 1 + 1 + 0 = 2 and ARS scores 4 + 4 + 0 = 8.
          if ( desired[axis] != ( *candidate )[axis] )
            penalty += OnSameAxis( desired[axis], ( *candidate )[axis] ) ? 1 : 4;
        }

      if ( penalty < minPenalty )
        {
          result = *candidate;
          minPenalty = penalty;
        }
    }
  return result;
}

} // namespace plix
