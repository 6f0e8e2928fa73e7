/*
 * Turns two polynomial degrees known only at run time into one of 25 compile-time combinations of
 * the functional template. Control passes through two switches: the two-argument overload fixes
 * the multiplicative degree and calls the template overload, which fixes the additive degree and
 * allocates the object. The overload that takes an old functional goes through the same path and
 * then carries the shared parameters over.
 */
#include <segmentation/biasfield/EntropyMinimizationIntensityCorrectionFunctional.txx>

#include <system/Console.h>

#include <algorithm>
#include <cstdlib>

namespace plix
{

// NOrderMul is already a constant here, so only the additive degree is left to resolve. For
// degrees 2 (add) and 3 (mul) the caller arrives with NOrderMul = 3, and case 2 creates the <2, 3>
// functional.
template <unsigned int NOrderMul>
EntropyMinimizationIntensityCorrectionFunctionalBase::SmartPtr
CreateEntropyMinimizationIntensityCorrectionFunctional( const unsigned int polynomialDegreeAdd )
{
  typedef EntropyMinimizationIntensityCorrectionFunctionalBase::SmartPtr FunctionalPointer;
  switch ( polynomialDegreeAdd )
    {
    case 0:
      return FunctionalPointer( new EntropyMinimizationIntensityCorrectionFunctional<0, NOrderMul> );
    case 1:
      return FunctionalPointer( new EntropyMinimizationIntensityCorrectionFunctional<1, NOrderMul> );
    case 2:
      return FunctionalPointer( new EntropyMinimizationIntensityCorrectionFunctional<2, NOrderMul> );
    case 3:
      return FunctionalPointer( new EntropyMinimizationIntensityCorrectionFunctional<3, NOrderMul> );
    case 4:
      return FunctionalPointer( new EntropyMinimizationIntensityCorrectionFunctional<4, NOrderMul> );
    default:
      StdErr.printf( "ERROR: combination of polynomial degrees %u (add) and %u (mul) not supported.\n", polynomialDegreeAdd, NOrderMul );
      // exit does not return, so no caller ever gets a null pointer for an unsupported degree.
      exit( 1 );
    }
}

// The header only declares this template, so these five instantiations are what other source files
// link against. A further multiplicative degree needs one here as well as a case in the switch
// below.
template EntropyMinimizationIntensityCorrectionFunctionalBase::SmartPtr
CreateEntropyMinimizationIntensityCorrectionFunctional<0>( const unsigned int );
template EntropyMinimizationIntensityCorrectionFunctionalBase::SmartPtr
CreateEntropyMinimizationIntensityCorrectionFunctional<1>( const unsigned int );
template EntropyMinimizationIntensityCorrectionFunctionalBase::SmartPtr
CreateEntropyMinimizationIntensityCorrectionFunctional<2>( const unsigned int );
template EntropyMinimizationIntensityCorrectionFunctionalBase::SmartPtr
CreateEntropyMinimizationIntensityCorrectionFunctional<3>( const unsigned int );
template EntropyMinimizationIntensityCorrectionFunctionalBase::SmartPtr
CreateEntropyMinimizationIntensityCorrectionFunctional<4>( const unsigned int );

EntropyMinimizationIntensityCorrectionFunctionalBase::SmartPtr
CreateEntropyMinimizationIntensityCorrectionFunctional( const unsigned int polynomialDegreeAdd, const unsigned int polynomialDegreeMul )
{
  switch ( polynomialDegreeMul )
    {
    case 0:
      return CreateEntropyMinimizationIntensityCorrectionFunctional<0>( polynomialDegreeAdd );
    case 1:
      return CreateEntropyMinimizationIntensityCorrectionFunctional<1>( polynomialDegreeAdd );
    case 2:
      return CreateEntropyMinimizationIntensityCorrectionFunctional<2>( polynomialDegreeAdd );
    case 3:
      return CreateEntropyMinimizationIntensityCorrectionFunctional<3>( polynomialDegreeAdd );
    case 4:
      return CreateEntropyMinimizationIntensityCorrectionFunctional<4>( polynomialDegreeAdd );
    default:
      StdErr.printf( "ERROR: polynomial degree %u (mul) not supported.\n", polynomialDegreeMul );
      exit( 1 );
    }
}

EntropyMinimizationIntensityCorrectionFunctionalBase::SmartPtr
CreateEntropyMinimizationIntensityCorrectionFunctional(
    const unsigned int polynomialDegreeAdd, const unsigned int polynomialDegreeMul,
    const EntropyMinimizationIntensityCorrectionFunctionalBase::SmartPtr& oldFunctional )
{
  const EntropyMinimizationIntensityCorrectionFunctionalBase::SmartPtr functional
      = CreateEntropyMinimizationIntensityCorrectionFunctional( polynomialDegreeAdd, polynomialDegreeMul );
  if ( !oldFunctional )
    return functional;

  // Parameters are relative to per-monomial normalisations that depend only on image and mask, so a shared
  // monomial keeps its parameter; monomials the old functional lacks (or the new one lacks) are left out.
  Functional::ParameterVectorType oldParameters;
  oldFunctional->GetParamVector( oldParameters );
  // A parameter left at 0 gives its monomial a coefficient of 0, so monomials new to this
  // functional do not change the fields carried over.
  Functional::ParameterVectorType newParameters( functional->ParamVectorDim(), 0.0 );

  // Despite their names, these counts leave out the constant monomial, so they equal the number of
  // parameters and serve directly as offsets into the vectors.
  const size_t oldAdd = oldFunctional->GetNumberOfMonomialsAdd();
  const size_t newAdd = functional->GetNumberOfMonomialsAdd();
  for ( size_t i = 0; i < std::min( oldAdd, newAdd ); ++i )
    newParameters[i] = oldParameters[i];

  // The multiplicative block begins where the additive one ends, and that place moves with the
  // additive degree. With 3 old and 9 new additive parameters, old entry 3 goes to new entry 9.
  const size_t sharedMul = std::min( oldFunctional->GetNumberOfMonomialsMul(), functional->GetNumberOfMonomialsMul() );
  for ( size_t i = 0; i < sharedMul; ++i )
    newParameters[newAdd + i] = oldParameters[oldAdd + i];

  functional->SetParamVector( newParameters );
  return functional;
}

} // namespace plix
