/*
 * Checks the plane functional based on normalised mutual information, where the mirror plane must
 * give the largest value, not 0 as a difference would. One test compares the mirror plane with
 * small changes of it, for the full and a narrowed value range. The other replaces the volume of
 * an existing functional and expects the same results as from one built on the new volume.
 */
#include <registration/symmetry/SymmetryPlaneFunctional.h>

#include <io/image/VolumeIO.h>

#include <tests/registration/symmetry/SymmetryPlaneTestImages.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{

/// Rho, theta and phi of the symmetric test volume's mirror plane (x = the middle of the grid), with that origin.
plix::Functional::ParameterVectorType
SymmetryPlaneFunctionalTestMirrorPlane( const plix::UniformVolume& volume )
{
  // The y and z of the origin may stay 0: with the normal along x, a point's y and z do not decide
  // whether it lies on the plane.
  plix::Functional::ParameterVectorType v( 6, 0.0 );
  v[2] = 90;
  v[3] = volume.m_Offset[0] + 0.5 * ( volume.GetDims()[0] - 1 ) * volume.Deltas()[0];
  return v;
}

TEST( SymmetryPlaneFunctionalTest, NormalisedMutualInformationIsLargestAtTheMirrorPlane )
{
  const plix::UniformVolume::SmartPtr volume
      = plix::VolumeIO::ReadOriented( plix::Testing::SymmetryPlaneTestImages::Get().GetSymmetricPath() );
  ASSERT_TRUE( volume );
  plix::SymmetryPlaneFunctional plain( volume );
  plix::SymmetryPlaneFunctional narrowed( volume, plix::Types::Range<double>( 10, 70 ) );
  for ( plix::SymmetryPlaneFunctional* functional : { &plain, &narrowed } )
    {
      EXPECT_EQ( functional->VariableParamVectorDim(), 3u );
      plix::Functional::ParameterVectorType mirror = SymmetryPlaneFunctionalTestMirrorPlane( *volume );
      const double atMirror = functional->EvaluateAt( mirror );
      EXPECT_GT( atMirror, 1.5 );
      // Rho changes by 1 and the angles by 2 degrees, one at a time and in both directions; each
      // change must cost at least 0.01.
      const double changes[][3] = { { 1, 0, 0 }, { -1, 0, 0 }, { 0, 2, 0 }, { 0, -2, 0 }, { 0, 0, 2 }, { 0, 0, -2 } };
      for ( const auto& change : changes )
        {
          plix::Functional::ParameterVectorType v = mirror;
          for ( int i = 0; i < 3; ++i )
            v[i] += change[i];
          EXPECT_LT( functional->EvaluateAt( v ), atMirror - 0.01 ) << "rho " << v[0] << " theta " << v[1] << " phi " << v[2];
        }
    }
  EXPECT_NEAR(
      plain.GetParamStep( 1, 1.0 ),
      90
          / ( M_PI * 0.5
              * std::sqrt( std::pow( volume->m_Size[0], 2 ) + std::pow( volume->m_Size[1], 2 ) + std::pow( volume->m_Size[2], 2 ) ) ),
      1e-12 );
}

TEST( SymmetryPlaneFunctionalTest, AnotherVolumeIsScoredOnItsOwnSamples )
{
  const plix::UniformVolume::SmartPtr symmetric
      = plix::VolumeIO::ReadOriented( plix::Testing::SymmetryPlaneTestImages::Get().GetSymmetricPath() );
  // A grid with another number of voxels, so buffers or step sizes kept from the first volume
  // would show up in the comparison.
  const plix::UniformVolume::SmartPtr coarse( symmetric->GetResampled( 8.0 ) );
  ASSERT_NE( coarse->GetNumberOfPixels(), symmetric->GetNumberOfPixels() );

  plix::SymmetryPlaneFunctional changed( symmetric );
  changed.SetVolume( coarse );
  plix::SymmetryPlaneFunctional fresh( coarse );
  plix::Functional::ParameterVectorType v = SymmetryPlaneFunctionalTestMirrorPlane( *symmetric );
  // Moves the plane off the symmetric position, where the score depends on how the samples pair
  // up.
  v[0] = 3;
  v[1] = 5;
  // Exact equality is expected because both functionals should do the same arithmetic on the same
  // samples.
  EXPECT_EQ( changed.EvaluateAt( v ), fresh.EvaluateAt( v ) );
  EXPECT_EQ( changed.GetParamStep( 2, 1.0 ), fresh.GetParamStep( 2, 1.0 ) );
}

} // namespace
