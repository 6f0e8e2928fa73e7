#include <base/filter/OverlapMeasures.h>

#include <io/image/VolumeIO.h>

#include <tests/io/image/NibabelOracle.h>

#include <gtest/gtest.h>

#include <set>

TEST( OverlapMeasuresImageTest, AnAtlasAgreesWithItselfOnAllItsLabels )
{
  const std::string path = plix::Testing::MricronTemplates + "aal.nii.gz";
  plix::Testing::NibabelView view;
  ASSERT_NO_FATAL_FAILURE( plix::Testing::ViewWithNibabel( path, view, true ) );
  std::set<double> labels;
  for ( const double value : view.m_Data )
    if ( value > 0 )
      labels.insert( value );
  ASSERT_GT( labels.size(), 100u );

  const plix::TypedArray::SmartPtr atlas = plix::VolumeIO::Read( path )->GetData();
  const plix::OverlapMeasures measures( { atlas, atlas } );
  double equal = -1, volume = -1, inverse = -1;
  EXPECT_EQ( labels.size(), measures.ComputeGroupwiseOverlap( 1, static_cast<int>( *labels.rbegin() ), equal, volume, inverse ) );
  EXPECT_DOUBLE_EQ( 1, equal );
  EXPECT_DOUBLE_EQ( 1, volume );
  EXPECT_DOUBLE_EQ( 1, inverse );
}
