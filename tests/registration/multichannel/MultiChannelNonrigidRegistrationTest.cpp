#include <registration/multichannel/MultiChannelNonrigidRegistration.h>

#include <tests/registration/multichannel/MultiChannelTestImages.h>

#include <gtest/gtest.h>

#include <deque>

namespace
{

using plix::MultiChannelNonrigidRegistration;
using plix::UniformVolume;

TEST( MultiChannelNonrigidRegistrationTest, StageQueueStepsLevelsAndRefinements )
{
  struct Case
  {
    int m_From, m_To, m_Refine;
    bool m_Delay;
    std::deque<int> m_Expected;
  };
  const Case cases[] = {
    { 1, 1, 0, false, { -1, 0 } },          { 4, 1, 2, false, { -1, 3, 3, 1, 0 } }, { 4, 1, 2, true, { -1, 1, 2, 1, 2, 1, 0 } },
    { 1, 4, 0, false, { -1, 0 } },      // a final level above the initial one adds no stage
    { 1, 4, 2, true, { -1, 2, 2, 0 } }, // refinements without a level step are not split
    { 2, 1, 3, false, { -1, 3, 2, 2, 0 } },
  };
  for ( const Case& c : cases )
    EXPECT_EQ( c.m_Expected, MultiChannelNonrigidRegistration::GetStageQueue( c.m_From, c.m_To, c.m_Refine, c.m_Delay ) )
        << c.m_From << " " << c.m_To << " " << c.m_Refine << " " << c.m_Delay;
}

TEST( MultiChannelNonrigidRegistrationTest, DownsampledChannelsKeepTheirPathAndCoarsenWithTheLevel )
{
  UniformVolume::SmartPtr channel = plix::Testing::MakeMultiChannelImage( 0, 12 );
  channel->SetMetaInfo( "FILESYSTEM_PATH", "/data/t1.nii" );

  struct Case
  {
    int m_Level;
    bool m_Average;
    float m_Smooth;
    long long m_ExpectedDims;
    bool m_SharesData;
  };
  const Case cases[] = {
    { 1, false, 0, 12, true },     // level 1 without smoothing: the channel's own data
    { 1, false, 0.5f, 12, false }, // smoothing alone keeps the grid
    { 3, false, 0, 4, false },     // blocks of 3 voxels averaged
    { 2, true, 0, 6, false },      // every second voxel
    { 1, true, 0, 12, false },
  };
  for ( const Case& c : cases )
    {
      const UniformVolume::SmartPtr result
          = MultiChannelNonrigidRegistration::MakeDownsampled( channel, c.m_Level, c.m_Average, c.m_Smooth );
      EXPECT_EQ( "/data/t1.nii", result->GetMetaInfo( "FILESYSTEM_PATH" ) ) << c.m_Level;
      for ( int axis = 0; axis < 3; ++axis )
        EXPECT_EQ( c.m_ExpectedDims, result->GetDims()[axis] ) << c.m_Level << " " << c.m_Average;
      EXPECT_EQ( c.m_SharesData, result->GetData().GetConstPtr() == channel->GetData().GetConstPtr() ) << c.m_Level;
    }

  // The first voxel of the averaged volume is the mean of the first block of 3 x 3 x 3 voxels.
  const UniformVolume::SmartPtr averaged = MultiChannelNonrigidRegistration::MakeDownsampled( channel, 3, false, 0 );
  double sum = 0;
  for ( int k = 0; k < 3; ++k )
    for ( int j = 0; j < 3; ++j )
      for ( int i = 0; i < 3; ++i )
        sum += channel->GetDataAt( i, j, k );
  EXPECT_NEAR( sum / 27, averaged->GetDataAt( 0, 0, 0 ), 1e-4 );
}

} // namespace
