/*
 * Adds empty grids to the base functional through a small subclass that exposes its geometry
 * members and counts the calls of the hook. The first channel on a side fixes the dimensions, size
 * and crop region kept for that side, and later ones are only compared with it. The first
 * reference channel also triggers the hook. Clearing the channels starts this over, so the next
 * channel on a side is a first one again.
 */
#include <registration/multichannel/MultiChannelRegistrationFunctionalBase.h>

#include <system/Exception.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/TestVectors.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

/// The base alone, counting the calls of its geometry hook.
class BaseChannelCounter : public plix::MultiChannelRegistrationFunctionalBase
{
public:
  // The tests only add and clear channels, so the functional needs no parameters.
  size_t ParamVectorDim() const override { return 0; }
  void NewReferenceChannelGeometry() override { ++m_GeometryCalls; }

  // Never reset, so a test sees the total over the life of the object, also across
  // ClearAllChannels.
  int m_GeometryCalls = 0;

  using plix::MultiChannelRegistrationFunctionalBase::m_FloatingCropRegion;
  using plix::MultiChannelRegistrationFunctionalBase::m_FloatingDims;
  using plix::MultiChannelRegistrationFunctionalBase::m_FloatingInverseDelta;
  using plix::MultiChannelRegistrationFunctionalBase::m_FloatingSize;
  using plix::MultiChannelRegistrationFunctionalBase::m_ReferenceCropRegion;
  using plix::MultiChannelRegistrationFunctionalBase::m_ReferenceDims;
  using plix::MultiChannelRegistrationFunctionalBase::m_ReferenceSize;
};

// The grid has no voxel data, which adding a channel does not need. The size runs from the first
// to the last grid point, so the spacing is size / ( dims - 1 ): 3 points over 4 mm lie 2 mm
// apart.
plix::UniformVolume::SmartPtr
BaseChannelGrid( const plix::DataGrid::IndexType& dims, const plix::Testing::Vec3& size )
{
  return plix::UniformVolume::SmartPtr( new plix::UniformVolume( dims, size ) );
}

} // namespace

TEST( MultiChannelRegistrationFunctionalBaseTest, FirstChannelOfEachSideSetsTheGeometryAndTheReferenceHook )
{
  BaseChannelCounter functional;
  // Dimensions and sizes differ from axis to axis, so swapped axes would show up in the
  // comparisons.
  plix::UniformVolume::SmartPtr reference = BaseChannelGrid( plix::Testing::Dims( 5, 6, 7 ), plix::Testing::V( 8, 10, 12 ) );
  // The crop region is set before the channel is added, because adding the first channel is what
  // hands its geometry to the functional.
  reference->CropRegion() = plix::UniformVolume::RegionType( plix::Testing::Dims( 1, 2, 3 ), plix::Testing::Dims( 4, 5, 6 ) );
  plix::UniformVolume::SmartPtr floating = BaseChannelGrid( plix::Testing::Dims( 3, 5, 9 ), plix::Testing::V( 4, 8, 4 ) );
  floating->CropRegion() = plix::UniformVolume::RegionType( plix::Testing::Dims( 1, 1, 2 ), plix::Testing::Dims( 3, 4, 8 ) );

  functional.AddReferenceChannel( reference );
  functional.AddFloatingChannel( floating );
  EXPECT_EQ( 1, functional.m_GeometryCalls );
  EXPECT_EQ( plix::Testing::Dims( 5, 6, 7 ), functional.m_ReferenceDims );
  EXPECT_EQ( plix::Testing::V( 8, 10, 12 ), functional.m_ReferenceSize );
  EXPECT_EQ( plix::Testing::Dims( 1, 2, 3 ), functional.m_ReferenceCropRegion.From() );
  EXPECT_EQ( plix::Testing::Dims( 4, 5, 6 ), functional.m_ReferenceCropRegion.To() );
  EXPECT_EQ( plix::Testing::Dims( 3, 5, 9 ), functional.m_FloatingDims );
  EXPECT_EQ( plix::Testing::V( 4, 8, 4 ), functional.m_FloatingSize );
  // The inverse of the spacing (2, 2, 0.5). These values are exact in binary, so they can be
  // compared for equality.
  EXPECT_EQ( plix::Testing::V( 0.5, 0.5, 2 ), functional.m_FloatingInverseDelta );
  // Spacing (2, 2, 0.5): the crop region in mm from the first to the last grid point inside it.
  EXPECT_EQ( plix::Testing::V( 2, 2, 1 ), functional.m_FloatingCropRegion.From() );
  // The region's end is exclusive: To (3, 4, 8) makes (2, 3, 7) the last grid point inside, at 2 *
  // 2 = 4, 3 * 2 = 6 and 7 * 0.5 = 3.5.
  EXPECT_EQ( plix::Testing::V( 4, 6, 3.5 ), functional.m_FloatingCropRegion.To() );

  // 2 + 3 channels; more reference channels do not call the hook again, a clear followed by a first one does.
  plix::UniformVolume::SmartPtr reference2 = BaseChannelGrid( plix::Testing::Dims( 5, 6, 7 ), plix::Testing::V( 8, 10, 12 ) );
  // Has the same grid as the first reference channel, as it would be rejected otherwise.
  functional.AddReferenceChannel( reference2 );
  for ( int i = 0; i < 2; ++i )
    {
      plix::UniformVolume::SmartPtr more = BaseChannelGrid( plix::Testing::Dims( 3, 5, 9 ), plix::Testing::V( 4, 8, 4 ) );
      functional.AddFloatingChannel( more );
    }
  EXPECT_EQ( 2u, functional.GetNumberOfReferenceChannels() );
  EXPECT_EQ( 3u, functional.GetNumberOfFloatingChannels() );
  EXPECT_EQ( 5u, functional.GetNumberOfChannels() );
  EXPECT_EQ( 1, functional.m_GeometryCalls );
  // Compares the pointers: the functional hands back the very volume that was added, in the order
  // of adding.
  EXPECT_TRUE( functional.GetReferenceChannel( 1 ) == reference2 );

  functional.ClearAllChannels();
  EXPECT_EQ( 0u, functional.GetNumberOfReferenceChannels() );
  EXPECT_EQ( 0u, functional.GetNumberOfFloatingChannels() );
  // This grid matches neither earlier side. It is accepted only because no first channel is left
  // to compare it with.
  plix::UniformVolume::SmartPtr other = BaseChannelGrid( plix::Testing::Dims( 2, 2, 2 ), plix::Testing::V( 1, 1, 1 ) );
  functional.AddFloatingChannel( other );
  EXPECT_EQ( 1u, functional.GetNumberOfChannels() );
  // A first floating channel sets the floating geometry but does not call the hook.
  EXPECT_EQ( 1, functional.m_GeometryCalls );
  // The same volume may serve on both sides.
  functional.AddReferenceChannel( other );
  EXPECT_EQ( 2, functional.m_GeometryCalls );
  EXPECT_EQ( plix::Testing::Dims( 2, 2, 2 ), functional.m_ReferenceDims );
}

TEST( MultiChannelRegistrationFunctionalBaseTest, ChecksEachLaterChannelAgainstTheFirstOfItsSide )
{
  struct Case
  {
    const char* m_Name;
    plix::DataGrid::IndexType m_Dims;
    plix::Testing::Vec3 m_Size;
    // Also decides the expected channel count below: a rejected candidate must not be stored.
    const char* m_Error; // null: accepted
  };
  const char* const sizeMismatch = "MultiChannelRegistrationFunctionalBase::VerifyImageSize(): Image size mismatch";
  const char* const dimensionMismatch = "MultiChannelRegistrationFunctionalBase::VerifyImageSize(): Image dimension mismatch";
  // The size tolerance lies between the accepted 5e-7 and the rejected 2e-6, and a size that is
  // too small fails like one that is too large. Cases with a wrong dimension change the size on
  // the same axis too, keeping the spacing at 1, and expect the dimension message: on one axis the
  // dimension is tested before the size.
  const Case cases[] = {
    { "same grid", plix::Testing::Dims( 4, 5, 6 ), plix::Testing::V( 3, 4, 5 ), nullptr },
    { "x size 5e-7 larger", plix::Testing::Dims( 4, 5, 6 ), plix::Testing::V( 3 + 5e-7, 4, 5 ), nullptr },
    { "x size 2e-6 larger", plix::Testing::Dims( 4, 5, 6 ), plix::Testing::V( 3 + 2e-6, 4, 5 ), sizeMismatch },
    { "y size 2e-6 smaller", plix::Testing::Dims( 4, 5, 6 ), plix::Testing::V( 3, 4 - 2e-6, 5 ), sizeMismatch },
    { "z size 2e-6 larger", plix::Testing::Dims( 4, 5, 6 ), plix::Testing::V( 3, 4, 5 + 2e-6 ), sizeMismatch },
    { "x dimension and size", plix::Testing::Dims( 5, 5, 6 ), plix::Testing::V( 4, 4, 5 ), dimensionMismatch },
    { "y dimension and size", plix::Testing::Dims( 4, 4, 6 ), plix::Testing::V( 3, 3, 5 ), dimensionMismatch },
    { "z dimension and size", plix::Testing::Dims( 4, 5, 7 ), plix::Testing::V( 3, 4, 6 ), dimensionMismatch },
    // Axes are tested in order: a size mismatch on x is found before a dimension mismatch on z.
    { "x size, then z dimension", plix::Testing::Dims( 4, 5, 7 ), plix::Testing::V( 3.5, 4, 5 ), sizeMismatch },
  };

  for ( const Case& c : cases )
    {
      // Each case runs once per side, as both sides must apply the same check.
      for ( const bool referenceSide : { true, false } )
        {
          BaseChannelCounter functional;
          plix::UniformVolume::SmartPtr first = BaseChannelGrid( plix::Testing::Dims( 4, 5, 6 ), plix::Testing::V( 3, 4, 5 ) );
          // The other side gets a grid that differs in every dimension and size. This shows that
          // channels are compared within their side only, and that the check does not pick the
          // wrong side's geometry.
          plix::UniformVolume::SmartPtr other = BaseChannelGrid( plix::Testing::Dims( 2, 2, 2 ), plix::Testing::V( 1, 1, 1 ) );
          if ( referenceSide )
            {
              functional.AddReferenceChannel( first );
              functional.AddFloatingChannel( other );
            }
          else
            {
              functional.AddReferenceChannel( other );
              functional.AddFloatingChannel( first );
            }

          plix::UniformVolume::SmartPtr candidate = BaseChannelGrid( c.m_Dims, c.m_Size );
          // Stays empty when nothing is thrown, which is what an accepted case expects.
          std::string error;
          try
            {
              if ( referenceSide )
                functional.AddReferenceChannel( candidate );
              else
                functional.AddFloatingChannel( candidate );
            }
          catch ( const plix::Exception& e )
            {
              error = e.what();
              // The exception names no object as its source.
              EXPECT_EQ( nullptr, e.GetFromObject() );
            }

          const std::string what = std::string( c.m_Name ) + ( referenceSide ? " (reference)" : " (floating)" );
          EXPECT_EQ( c.m_Error ? c.m_Error : "", error ) << what;
          // The first channel is always there, so a rejected candidate leaves 1 and an accepted
          // one makes 2.
          const size_t expected = c.m_Error ? 1 : 2;
          EXPECT_EQ( expected, referenceSide ? functional.GetNumberOfReferenceChannels() : functional.GetNumberOfFloatingChannels() )
              << what;
          // The extra 1 is the single channel on the other side.
          EXPECT_EQ( expected + 1, functional.GetNumberOfChannels() ) << what;
          // The geometry must still be that of the first channels, whether the candidate was
          // accepted or not. When the floating side is tested, the reference side holds the 2 x 2
          // x 2 grid, hence the swapped values.
          EXPECT_EQ( plix::Testing::Dims( referenceSide ? 4 : 2, referenceSide ? 5 : 2, referenceSide ? 6 : 2 ),
                     functional.m_ReferenceDims )
              << what;
          EXPECT_EQ( plix::Testing::Dims( referenceSide ? 2 : 4, referenceSide ? 2 : 5, referenceSide ? 2 : 6 ), functional.m_FloatingDims )
              << what;
          // Matters most for the accepted candidate with an x size of 3.0000005: the kept size
          // stays at 3.
          EXPECT_EQ( referenceSide ? plix::Testing::V( 3, 4, 5 ) : plix::Testing::V( 1, 1, 1 ), functional.m_ReferenceSize ) << what;
          EXPECT_EQ( referenceSide ? plix::Testing::V( 1, 1, 1 ) : plix::Testing::V( 3, 4, 5 ), functional.m_FloatingSize ) << what;
          // The one call comes from the first reference channel; neither an accepted nor a
          // rejected candidate adds another.
          EXPECT_EQ( 1, functional.m_GeometryCalls ) << what;
        }
    }
}
