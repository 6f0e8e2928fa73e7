/*
 * Checks the XML sidecar that ImageStackDICOM::WriteXML writes for a DICOM stack and its volume.
 * Except in the modality test, files are first stacked and read into a volume by a shared helper,
 * and WriteXML then gets both. Results are judged against golden documents, by outside programs
 * (xmllint, and Python with pydicom and nibabel), or by searching the text for exact fragments.
 * Messages on std::cerr count as part of the result, so a capture must be in place before WriteXML
 * is called. Edited or unpacked inputs and the output go to a temporary directory of each test.
 */
#include <io/dicom/ImageStackDICOM.h>

#include <system/StrUtility.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/dicom/DICOMSeriesFixtures.h>

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using plix::ImageOperationXMLOptions;
using plix::ImageStackDICOM;
using plix::UniformVolume;
using plix::Testing::DicomPaths;
using plix::Testing::ReadFile;
using plix::Testing::SeriesCT5N;
using plix::Testing::SeriesCT5NFiles;
using plix::Testing::StackDicomFiles;
using plix::Testing::TemporaryDirectory;

// The trailing slash matters, because file names are appended to this string directly.
const std::string SidecarTestGoldenDir = std::string( PLIX_TEST_DATA_DIR ) + "/dicom/";

/// A stack and the volume read from it, as a caller hands them to WriteXML.
struct SidecarTestStack
{
  std::vector<ImageStackDICOM> m_Stacks;
  UniformVolume::SmartConstPtr m_Volume;
};

// A fatal assertion returns only from the function it stands in, which must return void. A failure
// here therefore leaves the stack half filled, and callers wrap the call in
// ASSERT_NO_FATAL_FAILURE so that they stop as well.
void
SidecarTestRead( const std::vector<std::string>& paths, SidecarTestStack& stack )
{
  stack.m_Stacks = StackDicomFiles( paths, 1e-5, false, true );
  // The files must form exactly one stack. This also guards the access to element 0 on the next
  // line.
  ASSERT_EQ( 1u, stack.m_Stacks.size() );
  stack.m_Volume = stack.m_Stacks[0].WriteImage( "", ImageStackDICOM::EMBED_NONE, true );
  ASSERT_TRUE( stack.m_Volume );
}

// Two inputs times four option sets give eight documents, compared byte for byte. One object of
// options differs from the next in a single flag, so a mismatch points to the flag that caused it.
TEST( ImageStackDICOMXML, WritesTheGoldenDocuments )
{
  TemporaryDirectory directory;
  SidecarTestStack ct, mosaic;
  ASSERT_NO_FATAL_FAILURE( SidecarTestRead( DicomPaths( SeriesCT5N, SeriesCT5NFiles ), ct ) );
  ASSERT_NO_FATAL_FAILURE( SidecarTestRead( { plix::Testing::GunzipNibabelFile( "siemens_dwi_1000.dcm.gz", directory ) }, mosaic ) );

  // The rows show the order of the constructor's arguments: namespaces, extended, identifiers.
  // m_Name is the last part of the golden file's name.
  const struct
  {
    const char* m_Name;
    ImageOperationXMLOptions m_Options;
  } flags[] = {
    { "none", ImageOperationXMLOptions( false, false, false ) },
    { "identifiers", ImageOperationXMLOptions( false, false, true ) },
    { "extended", ImageOperationXMLOptions( false, true, false ) },
    { "namespaces", ImageOperationXMLOptions( true, false, false ) },
  };
  // The first pair is written with its type so that the element type of the list can be deduced;
  // the second then converts to it.
  for ( const auto& [name, stack] : { std::pair<const char*, const SidecarTestStack*>( "ct5n", &ct ), { "dwi-mosaic", &mosaic } } )
    for ( const auto& f : flags )
      {
        // For example "sidecar-ct5n-none.xml". The output in the temporary directory gets the same
        // name as its golden file.
        const std::string golden = std::string( "sidecar-" ) + name + "-" + f.m_Name + ".xml";
        const std::string path = directory / golden;
        // Made anew in each pass and before the call, so that a message is charged to the document
        // that caused it.
        plix::Testing::StreamCapture errors( std::cerr );
        stack->m_Stacks[0].WriteXML( path, *stack->m_Volume, f.m_Options );
        EXPECT_EQ( "", errors.GetText() ) << golden;
        // The temporary directory differs from run to run, so the golden files hold @DIRECTORY@
        // where its path belongs.
        const std::string expected = plix::StrReplace( ReadFile( SidecarTestGoldenDir + golden ), "@DIRECTORY@", directory.GetPath() );
        // Without this, an empty golden text would match an empty output and the comparison would
        // pass without testing a thing.
        ASSERT_FALSE( expected.empty() ) << golden;
        EXPECT_EQ( expected, ReadFile( path ) ) << golden;

        // Only the form with namespaces is parsed as XML here; the other three are compared as
        // text alone. With --noout, xmllint reports errors but does not print the document.
        if ( f.m_Options.m_UseNamespaces )
          {
            const plix::Testing::ChildResult lint = plix::Testing::RunChild( { "/usr/bin/xmllint", "--noout", path } );
            EXPECT_EQ( 0, lint.m_ExitCode ) << golden << ":\n" << lint.m_StdErr;
          }
      }

  // The form with identifiers only.
  const std::string path = directory / "identifiers.xml";
  // A plain true must give the same bytes as ImageOperationXMLOptions( false, false, true ) gave
  // above. Here @DIRECTORY@ is not replaced, so this golden file must not contain it.
  ct.m_Stacks[0].WriteXML( path, *ct.m_Volume, true );
  EXPECT_EQ( ReadFile( SidecarTestGoldenDir + "sidecar-ct5n-identifiers.xml" ), ReadFile( path ) );
}

/// The gradient direction of the mosaic in its grid axes and in the axes of the standard orientation, computed
/// from pydicom's orientation and nibabel's reading of the CSA slice normal, against what the sidecar says.
const char* const SidecarTestBVectorScript = R"PY(
import sys
import numpy as np
import pydicom
import xml.etree.ElementTree as ET
from nibabel.nicom import csareader
d = pydicom.dcmread(sys.argv[1])
gradient = d[0x19, 0x100e].value
b = np.frombuffer(gradient, '<f8') if isinstance(gradient, bytes) else np.array(gradient, float)
orientation = np.array(d.ImageOrientationPatient, float)
normal = np.array(csareader.get_csa_header(d)['tags']['SliceNormalVector']['items'], float)
rows = np.array([orientation[:3], orientation[3:], normal])
rows /= np.linalg.norm(rows, axis=1)[:, None]
# Grid axes reordered and flipped to point right, anterior, superior: -x, -y, +z in LPS.
standard = np.zeros((3, 3))
for target, direction in enumerate(np.diag([-1.0, -1.0, 1.0])):
    dots = rows @ direction
    axis = int(np.argmax(np.abs(dots)))
    standard[target] = np.sign(dots[axis]) * rows[axis]
dwi = ET.parse(sys.argv[2]).getroot().find('mr').find('dwi')
def numbers(name):
    return np.array([float(v) for v in dwi.find(name).text.split()])
print('bVector', np.abs(numbers('bVector') - b).max())
print('bVectorImage', np.abs(numbers('bVectorImage') - b @ np.linalg.inv(rows)).max())
print('bVectorStandard', np.abs(numbers('bVectorStandard') - b @ np.linalg.inv(standard)).max())
print('nontrivial', np.abs(b @ np.linalg.inv(standard) - b).max())
)PY";

// The expected vectors come from a separate computation in Python rather than from stored numbers,
// so an error in the axes can't be copied into the expectation.
TEST( ImageStackDICOMXML, TurnsTheGradientIntoTheImageAxes )
{
  TemporaryDirectory directory;
  const std::string file = plix::Testing::GunzipNibabelFile( "siemens_dwi_1000.dcm.gz", directory );
  SidecarTestStack mosaic;
  ASSERT_NO_FATAL_FAILURE( SidecarTestRead( { file }, mosaic ) );
  const std::string path = directory / "dwi.xml";
  // The form with namespaces is needed because the script parses the document with ElementTree and
  // looks for the mr element below its root.
  mosaic.m_Stacks[0].WriteXML( path, *mosaic.m_Volume, ImageOperationXMLOptions( true, false, false ) );

  // With -c, sys.argv[0] is "-c" itself, so the script finds the DICOM file in sys.argv[1] and the
  // sidecar in sys.argv[2].
  const plix::Testing::ChildResult oracle = plix::Testing::RunChild( { "/usr/bin/python3", "-c", SidecarTestBVectorScript, file, path } );
  ASSERT_EQ( 0, oracle.m_ExitCode ) << oracle.m_StdErr;
  std::istringstream lines( oracle.m_StdOut );
  std::string name;
  double difference = 0;
  // The order must match the script's print calls. If the output ends early, name keeps its former
  // value and the comparison of names fails.
  for ( const char* expected : { "bVector", "bVectorImage", "bVectorStandard" } )
    {
      lines >> name >> difference;
      EXPECT_EQ( expected, name );
      // The vector is written with six decimals, which allows a rounding error of up to 0.0000005
      // per component, half of this limit.
      EXPECT_LT( difference, 1e-6 ) << name;
    }
  lines >> name >> difference;
  // Guards against a trivial pass, in which mixing up the two systems would go unnoticed. For a
  // grid along the patient axes, turning x around takes a component of about 1 to about -1, a
  // difference near 2.
  EXPECT_GT( difference, 1 ) << "the standard axes must differ from the patient axes";
}

TEST( ImageStackDICOMXML, WarnsOfASingularGridAndKeepsThePatientGradient )
{
  TemporaryDirectory directory;
  SidecarTestStack mosaic;
  ASSERT_NO_FATAL_FAILURE( SidecarTestRead( { plix::Testing::GunzipNibabelFile( "siemens_dwi_1000.dcm.gz", directory ) }, mosaic ) );

  // A grid whose third axis has no direction.
  const UniformVolume::SmartPtr flat = mosaic.m_Volume->CloneGrid();
  // A zero row makes the determinant 0, so the matrix has no inverse. The change is made on a
  // clone because the volume read from the file is const.
  for ( int component = 0; component < 3; ++component )
    flat->m_IndexToPhysicalMatrix[2][component] = 0;

  const std::string path = directory / "flat.xml";
  plix::Testing::StreamCapture errors( std::cerr );
  mosaic.m_Stacks[0].WriteXML( path, *flat, ImageOperationXMLOptions() );
  // The whole text is compared, so the order counts too: image space first, then standard space,
  // and nothing besides.
  EXPECT_EQ( "WARNING: singular image-to-physical matrix; cannot determine b vector orientation in image space (bVectorImage).\n"
             "WARNING: singular image-to-physical matrix; cannot determine b vector orientation in standard space (bVectorStandard).\n",
             errors.GetText() );
  const std::string document = ReadFile( path );
  // The patient vector needs no matrix and is kept. As the closing dwi tag follows it directly,
  // neither of the two other vectors can have been written after it.
  EXPECT_NE( std::string::npos, document.find( "\t\t<bVector coordinateSpace=\"LPS\">0.999974 0.005050 -0.005050</bVector>\n\t</dwi>" ) );
}

// The element is named after the modality in lower case, as OT becomes ot. "X<Y" holds a character
// that XML names forbid, "1A" starts with a digit, and the last case has no modality at all; these
// three fall back to the name modality.
TEST( ImageStackDICOMXML, NamesTheModalityElementOnlyWithAValidName )
{
  TemporaryDirectory directory;
  const struct
  {
    // Tag, value representation and value of one edit; DEL in second place removes the element.
    std::vector<std::string> m_Change;
    const char* m_Element;
  } cases[] = {
    { { "00080060", "CS", "OT" }, "<ot />" },
    { { "00080060", "CS", "X<Y" }, "<modality />" },
    { { "00080060", "CS", "1A" }, "<modality />" },
    { { "00080060", "DEL", "" }, "<modality />" },
  };
  std::vector<plix::Testing::PydicomEdit> edits;
  // The edits stand in the order of the cases, so index n finds both below. Each starts from the
  // same slice and gets its own target.
  for ( size_t n = 0; n < std::size( cases ); ++n )
    edits.push_back( { SeriesCT5N + "2062", directory / ( "case" + std::to_string( n ) ), { cases[n].m_Change } } );
  ASSERT_NO_FATAL_FAILURE( plix::Testing::MakePydicomEdits( edits ) );

  // A small volume made by hand is enough here, so no pixel data is read through WriteImage.
  const UniformVolume volume( UniformVolume::IndexType( 2 ), 1, 1, 1 );
  for ( size_t n = 0; n < std::size( cases ); ++n )
    {
      const std::vector<ImageStackDICOM> stacks = StackDicomFiles( { edits[n].m_Target }, 1e-5 );
      const std::string path = directory / ( "case" + std::to_string( n ) + ".xml" );
      stacks[0].WriteXML( path, volume, ImageOperationXMLOptions( true, false, false ) );
      const std::string document = ReadFile( path );
      // The line breaks on both sides make sure that the element stands alone on its line,
      // directly before the stack.
      EXPECT_NE( std::string::npos, document.find( std::string( "\n" ) + cases[n].m_Element + "\n<stack>\n" ) ) << document;
      const plix::Testing::ChildResult lint = plix::Testing::RunChild( { "/usr/bin/xmllint", "--noout", path } );
      EXPECT_EQ( 0, lint.m_ExitCode ) << cases[n].m_Element << ":\n" << lint.m_StdErr;
    }
}

// Each file carries one slice with its own time. Sorted, the times 0, 50 and 100 lie 50 apart,
// which is the slice duration expected below.
TEST( ImageStackDICOMXML, ListsTheSliceTimesOfSingleSliceFiles )
{
  TemporaryDirectory directory;
  // Elements of the odd group 0019 are private to a vendor, so the manufacturer is set together
  // with them.
  const std::vector<std::string> siemens = { "00080070", "LO", "SIEMENS" };
  const std::vector<plix::Testing::PydicomEdit> edits = {
    { SeriesCT5N + "2062", directory / "a", { siemens, { "00191029", "FD", "50" } } },
    { SeriesCT5N + "2392", directory / "b", { siemens, { "00191029", "FD", "0" } } },
    { SeriesCT5N + "2693", directory / "c", { siemens, { "00191029", "FD", "100" } } },
  };
  ASSERT_NO_FATAL_FAILURE( plix::Testing::MakePydicomEdits( edits ) );

  SidecarTestStack stack;
  ASSERT_NO_FATAL_FAILURE( SidecarTestRead( { edits[0].m_Target, edits[1].m_Target, edits[2].m_Target }, stack ) );
  EXPECT_EQ( "ALT-DEC2", stack.m_Volume->GetMetaInfo( "IMAGE_SLICEORDER" ) );
  EXPECT_EQ( "50", stack.m_Volume->GetMetaInfo( "IMAGE_SLICEDURATION" ) );

  const std::string path = directory / "times.xml";
  stack.m_Stacks[0].WriteXML( path, *stack.m_Volume );
  const std::string document = ReadFile( path );
  // Times are listed by slice index, not by time: slice 0 has 50 although slice 1, at 0, came
  // first. The fragment also fixes their place, after the image element and at the end of the
  // stack.
  EXPECT_NE( std::string::npos, document.find( "\t</image>\n"
                                               "\t<sliceTime slice=\"0\">50.000000</sliceTime>\n"
                                               "\t<sliceTime slice=\"1\">0.000000</sliceTime>\n"
                                               "\t<sliceTime slice=\"2\">100.000000</sliceTime>\n"
                                               "</stack>\n\n" ) )
      << document;
}

// Covers two stages of failure. /dev/null is no directory, so a file below it can't be opened.
// /dev/full can be opened, but writing to it fails for lack of space, which buffered output may
// notice only when it is flushed or closed.
TEST( ImageStackDICOMXML, ReportsFilesItCannotWrite )
{
  SidecarTestStack ct;
  ASSERT_NO_FATAL_FAILURE( SidecarTestRead( DicomPaths( SeriesCT5N, SeriesCT5NFiles ), ct ) );
  const struct
  {
    const char* m_Path;
    const char* m_Message;
  } cases[] = {
    { "/dev/null/sidecar.xml", "ERROR: could not open file /dev/null/sidecar.xml for writing\n" },
    { "/dev/full", "ERROR: could not write file /dev/full\n" },
  };
  for ( const auto& c : cases )
    {
      plix::Testing::StreamCapture errors( std::cerr );
      ct.m_Stacks[0].WriteXML( c.m_Path, *ct.m_Volume );
      EXPECT_EQ( c.m_Message, errors.GetText() );
    }
}

} // namespace
