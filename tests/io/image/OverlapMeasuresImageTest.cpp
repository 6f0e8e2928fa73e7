/*
 * Reads the same labelled atlas through nibabel and through VolumeIO, then measures its overlap
 * with itself. The label count from the nibabel script is the yardstick for the count that
 * ComputeGroupwiseOverlap returns, and all three overlap figures must be 1.
 */
#include <base/filter/OverlapMeasures.h>

#include <io/image/VolumeIO.h>

#include <tests/base/filter/ScipyOracle.h>
#include <tests/io/image/NibabelOracle.h>

#include <gtest/gtest.h>

#include <sstream>

/// The number of distinct positive labels of an image and the largest, as nibabel reads them.
const char* const NibabelLabelCountScript = R"PY(
import sys
import numpy as np
import nibabel as nib
data = np.asanyarray(nib.load(sys.argv[2]).dataobj)
labels = np.unique(data[data > 0])
print(len(labels), int(labels.max()))
)PY";

TEST( OverlapMeasuresImageTest, AnAtlasAgreesWithItselfOnAllItsLabels )
{
  const std::string path = plix::Testing::MricronTemplates + "aal.nii.gz";
  const plix::Testing::ScipyOracle nibabel( NibabelLabelCountScript, {}, { path } );
  std::istringstream counts( nibabel.GetStdOut() );
  // Both stay 0 if the script prints nothing readable, so the assertion below ends the test before
  // a range of 1 to 0 is used.
  size_t numberOfLabels = 0;
  int largestLabel = 0;
  counts >> numberOfLabels >> largestLabel;
  ASSERT_GT( numberOfLabels, 100u );

  const plix::TypedArray::SmartPtr atlas = plix::VolumeIO::Read( path )->GetData();
  const plix::OverlapMeasures measures( { atlas, atlas } );
  double equal = -1, volume = -1, inverse = -1;
  EXPECT_EQ( numberOfLabels, measures.ComputeGroupwiseOverlap( 1, largestLabel, equal, volume, inverse ) );
  EXPECT_DOUBLE_EQ( 1, equal );
  EXPECT_DOUBLE_EQ( 1, volume );
  EXPECT_DOUBLE_EQ( 1, inverse );
}
