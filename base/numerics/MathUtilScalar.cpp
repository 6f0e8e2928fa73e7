#include <base/numerics/MathUtilScalar.h>

#include <base/numerics/CRandomMersenne.h>

#include <cstdlib>
#include <ctime>

namespace plix
{

double
MathUtil::UniformRandom()
{
  // Unsigned arithmetic: the sum wraps instead of overflowing a signed int.
  static const int seed = static_cast<int>( static_cast<unsigned int>( time( nullptr ) ) + 1000u * static_cast<unsigned int>( rand() ) );
  static CRandomMersenne generator( seed );
  return generator.Random();
}

} // namespace plix
