/*
 * Checks how the archive reader treats plain archives changed by hand: a harmless edit must give
 * exactly the values of the plain copy, and a damaged value must be refused with one message that
 * names the key. A warp and an affine transformation are written once and read back as the
 * expected objects, and helpers then derive edited texts from the written ones. A table pairs the
 * edited texts with the expected message, and one loop writes, reads and compares them. Unlike an
 * archive cut off inside a section, these open as valid and are refused when the object is
 * extracted.
 */
#include <io/archive/ClassStreamInput.h>
#include <io/archive/ClassStreamOutput.h>

#include <base/xform/AffineXform.h>
#include <base/xform/SplineWarpXform.h>

#include <tests/base/xform/SplineWarpTestHelpers.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/common/TextLines.h>
#include <tests/io/archive/DamagedArchive.h>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>

namespace
{

using plix::AffineXform;
using plix::ClassStreamInput;
using plix::ClassStreamOutput;
using plix::SplineWarpXform;
using plix::WarpXform;
using plix::Testing::ReplaceArchiveValues;
using plix::Testing::StreamCapture;
using plix::Testing::TemporaryDirectory;

/// The text with a line inserted before the given continuation line of the warp's coefficients (1 is the first line
/// after the key's own).
std::string
EditedInsideCoefficients( const std::string& text, const int line, const std::string& inserted )
{
  // Starts at the tab before the key, so each pass moves to the beginning of the next line. With
  // line = 5 the insertion falls before the fifth continuation line, after the key's own line and
  // four others, which is after 5 control points or 15 values.
  size_t at = text.find( "\tcoefficients " );
  for ( int n = 0; n < line; ++n )
    at = text.find( '\n', at ) + 1;
  return text.substr( 0, at ) + inserted + text.substr( at );
}

/// The text without the last line of the warp's coefficients.
std::string
EditedWithoutLastCoefficients( const std::string& text )
{
  const size_t end = text.find( "\tactive " );
  // end is the start of the line of the active flags, and end - 1 the line feed that closes the
  // last coefficient line. The search begins at end - 2 to pass over that line feed; from end - 1
  // it would find it and nothing would be removed. This relies on the flags following the
  // coefficients directly. One line of three values goes, which leaves 189 of 192.
  const size_t last = text.rfind( '\n', end - 2 ) + 1;
  return text.substr( 0, last ) + text.substr( end );
}

/// The text without the warp's coefficients, key and values.
std::string
EditedWithoutCoefficients( const std::string& text )
{
  // Joins what precedes the key to the line of the active flags, so the section stays well formed
  // and lacks just this key.
  return text.substr( 0, text.find( "\tcoefficients " ) ) + text.substr( text.find( "\tactive " ) );
}

/// The text with the bits of the warp's active flags written one per token, as "0 1 1" for "011".
std::string
EditedWithBlanksBetweenBits( const std::string& text )
{
  std::string edited = text;
  // The 8 is the length of the key with its tab and blank, so start is the first bit. Adjacent
  // digits 0 and 1 are split up to the closing brace, so no key with such digits may follow the
  // flags in the section.
  const size_t start = edited.find( "\tactive " ) + 8, end = edited.find( '}', start );
  // Runs backwards because an insertion shifts just the characters behind it, and the positions
  // still to visit stay valid. For "011" the blank goes in at 2, giving "01 1", then at 1, giving
  // "0 1 1". Line breaks and tabs between bits are left as they are.
  for ( size_t at = end - 1; at > start; --at )
    {
      if ( ( edited[at] == '0' || edited[at] == '1' ) && ( edited[at - 1] == '0' || edited[at - 1] == '1' ) )
        edited.insert( at, " " );
    }
  return edited;
}

/// A warp of 4 x 4 x 4 control points on a general affine transformation, with some parameters inactive; its
/// coefficients take one line per control point.
SplineWarpXform::SmartPtr
EditedArchiveWarp()
{
  const AffineXform initial = plix::Testing::GeneralAffine();
  SplineWarpXform::SmartPtr warp( new SplineWarpXform( plix::Testing::V( 30, 40, 50 ), plix::Testing::ControlPointDims( 4, 4, 4 ),
                                                       plix::Xform::ParameterVectorType::SmartPtr::Null(), &initial ) );
  plix::Testing::Perturb( *warp, 5, 1.5 );
  // Flags that are not all alike let the comparison notice bits that were shifted or lost.
  warp->SetParametersActive( "xy" );
  return warp;
}

// Compares without a tolerance: both matrices come from parsed text, and equal numbers in the text
// must give equal matrices.
void
ExpectSameMatrix( const AffineXform& expected, const AffineXform& actual, const std::string& what )
{
  for ( int row = 0; row < 4; ++row )
    for ( int column = 0; column < 4; ++column )
      EXPECT_EQ( expected.GetMatrix()[row][column], actual.GetMatrix()[row][column] ) << what << " " << row << " " << column;
}

TEST( ClassStreamInput, ArchivesEditedByHandOrOnOtherSystemsReadExactlyAsThePlainOnesOrAreRefusedNamingTheKey )
{
  TemporaryDirectory directory;
  const std::string plainWarp = directory / "warp", plainAffine = directory / "affine";
  {
    ClassStreamOutput stream( plainWarp, ClassStreamOutput::CREATE_PLAIN );
    stream << *EditedArchiveWarp();
  }
  {
    ClassStreamOutput stream( plainAffine, ClassStreamOutput::CREATE_PLAIN );
    stream << plix::Testing::GeneralAffine();
  }
  const std::string warpText = plix::Testing::ReadFile( plainWarp ), affineText = plix::Testing::ReadFile( plainAffine );

  // The expected objects are read from the plain archives instead of being taken from the objects
  // written. Rounding in the text then affects both sides alike, and the comparisons can be exact.
  WarpXform::SmartPtr expectedWarp;
  AffineXform::SmartPtr expectedAffine;
  {
    ClassStreamInput warpStream( plainWarp ), affineStream( plainAffine );
    warpStream >> expectedWarp;
    affineStream >> expectedAffine;
  }
  // The loop below dereferences the initial affine transformation and the flags of this warp, so
  // both must have survived the plain round trip.
  ASSERT_TRUE( expectedWarp );
  ASSERT_TRUE( expectedWarp->GetInitialAffineXform() );
  ASSERT_TRUE( expectedWarp->GetActiveFlags() );
  ASSERT_TRUE( expectedAffine );

  // The captured text is compared as a whole, so the line feed at the end belongs to the message,
  // and a second message would fail the row. The path is the same in all rows because they share
  // the file "edited".
  const auto damaged
      = [&]( const std::string& what ) { return "ERROR: archive \"" + ( directory / "edited" ) + "\" is damaged: " + what + "\n"; };
  // Edits through ReplaceArchiveValues touch the first line of the key and leave continuation
  // lines in place. In the warp, "xlate" and "center" are keys of its initial affine
  // transformation. Values beyond the needed number are ignored: "1 2", then "+3 9", then "4" must
  // read as the translation 1 2 3.
  const struct
  {
    const char* m_Name;
    // Selects the unedited text to compare with and the type to extract, so it must match the
    // archive that m_Text was made from.
    bool m_Warp;
    std::string m_Text;
    /// Empty when the archive reads as its plain copy.
    std::string m_Message;
    /// The plain copy when it is not the unedited archive.
    std::string m_Plain = "";
  } cases[] = {
    { "warp with carriage returns", true, plix::Testing::WithCarriageReturns( warpText ), "" },
    { "warp with an empty line inside its coefficients", true, EditedInsideCoefficients( warpText, 5, "\n" ), "" },
    { "warp with a line of a carriage return inside its coefficients", true, EditedInsideCoefficients( warpText, 5, "\r\n" ), "" },
    { "warp with a comment inside its coefficients", true, EditedInsideCoefficients( warpText, 5, "\t\t# moved by hand\n" ), "" },
    { "warp whose last coefficients are missing", true, EditedWithoutLastCoefficients( warpText ),
      damaged( "read 189 of the 192 values of 'coefficients'" ) },
    { "warp without coefficients", true, EditedWithoutCoefficients( warpText ),
      "ERROR: spline warp in archive \"" + ( directory / "edited" ) + "\" has no 'coefficients'\n" },
    { "warp with two dims", true, ReplaceArchiveValues( warpText, "dims", "4 4" ), damaged( "read 2 of the 3 values of 'dims'" ) },
    { "warp whose initial affine has two translations", true, ReplaceArchiveValues( warpText, "xlate", "1 2" ),
      damaged( "read 2 of the 3 values of 'xlate'" ) },
    { "affine with carriage returns", false, plix::Testing::WithCarriageReturns( affineText ), "" },
    { "affine with two translations", false, ReplaceArchiveValues( affineText, "xlate", "7 8" ),
      damaged( "read 2 of the 3 values of 'xlate'" ) },
    // A short scale must not send the reader on to a log scale or to the default.
    { "affine with two scales before a log scale", false, ReplaceArchiveValues( affineText, "scale", "2 3\n\tlog_scale 0.5 0 -0.5" ),
      damaged( "read 2 of the 3 values of 'scale'" ) },
    { "affine with a quoted rotation", false, ReplaceArchiveValues( affineText, "rotate", "1 \"2\" 3" ),
      damaged( "'\"2\"' in 'rotate' is not a number" ) },
    // Tokens that are numbers only in part read as 0 or as their first digits unless refused.
    { "affine with a word among its translations", false, ReplaceArchiveValues( affineText, "xlate", "1 two 3" ),
      damaged( "'two' in 'xlate' is not a number" ) },
    { "affine with a decimal comma", false, ReplaceArchiveValues( affineText, "xlate", "1,5 -2 0" ),
      damaged( "'1,5' in 'xlate' is not a number" ) },
    { "affine with letters after a scale", false, ReplaceArchiveValues( affineText, "scale", "1 1 1x" ),
      damaged( "'1x' in 'scale' is not a number" ) },
    { "warp with a word among its coefficients", true, ReplaceArchiveValues( warpText, "coefficients", "-28.5 minus28 -27" ),
      damaged( "'minus28' in 'coefficients' is not a number" ) },
    { "warp with a decimal comma among its coefficients", true, EditedInsideCoefficients( warpText, 5, "\t\t1 2,5 3\n" ),
      damaged( "'2,5' in 'coefficients' is not a number" ) },
    { "warp with letters after a coefficient", true, ReplaceArchiveValues( warpText, "coefficients", "-28.5 -28 -27mm" ),
      damaged( "'-27mm' in 'coefficients' is not a number" ) },
    { "warp with letters after its dims", true, ReplaceArchiveValues( warpText, "dims", "4 4x 4" ),
      damaged( "'4x' in 'dims' is not a 32-bit integer" ) },
    { "warp with a fraction in its dims", true, ReplaceArchiveValues( warpText, "dims", "4 4 4.5" ),
      damaged( "'4.5' in 'dims' is not a 32-bit integer" ) },
    { "warp with a number for absolute", true, ReplaceArchiveValues( warpText, "absolute", "1" ),
      damaged( "'1' in 'absolute' is neither yes nor no" ) },
    { "warp with a bit that is not 0 or 1", true, ReplaceArchiveValues( warpText, "active", "1100201" ),
      damaged( "'1100201' in 'active' is not a string of bits (0 and 1)" ) },
    { "warp with a line among its coefficients that is no value", true, EditedInsideCoefficients( warpText, 5, "\t\t*1 2 3\n" ),
      damaged( "the line '*1 2 3' among the values of 'coefficients' holds neither values nor a key" ) },
    // Parameters that are not finite would run a registration on nan, or stop it as a singular matrix.
    { "affine with a translation that is not a number", false, ReplaceArchiveValues( affineText, "xlate", "nan 0 0" ),
      damaged( "'nan' in 'xlate' is not a finite number" ) },
    { "affine with a translation beyond the range of double", false, ReplaceArchiveValues( affineText, "xlate", "1e400 0 0" ),
      damaged( "'1e400' in 'xlate' is not a finite number" ) },
    { "warp with a coefficient that is not a number", true, EditedInsideCoefficients( warpText, 5, "\t\t1 nan 3\n" ),
      damaged( "'nan' in 'coefficients' is not a finite number" ) },
    { "warp with an infinite origin", true, ReplaceArchiveValues( warpText, "origin", "-30 inf -30" ),
      damaged( "'inf' in 'origin' is not a finite number" ) },
    { "warp whose initial affine has an infinite center", true, ReplaceArchiveValues( warpText, "center", "0 0 -inf" ),
      damaged( "'-inf' in 'center' is not a finite number" ) },
    // Signs, exponents, continuation lines that begin with a sign and bits one per token read as the plain values.
    { "affine with signs and exponents", false, ReplaceArchiveValues( affineText, "xlate", "+1 -2 3e0" ), "",
      ReplaceArchiveValues( affineText, "xlate", "1 -2 3" ) },
    { "affine with a continuation line that begins with a sign", false, ReplaceArchiveValues( affineText, "xlate", "1 2\n\t\t+3 9\n\t\t4" ),
      "", ReplaceArchiveValues( affineText, "xlate", "1 2 3" ) },
    { "warp with blanks between its bits", true, EditedWithBlanksBetweenBits( warpText ), "" },
  };
  for ( const auto& c : cases )
    {
      SCOPED_TRACE( c.m_Name );
      // An edit whose key or pattern no longer matches the written text could leave it unchanged,
      // and a row without a message would then pass without testing anything.
      ASSERT_NE( c.m_Warp ? warpText : affineText, c.m_Text ) << "the edit must change the archive";
      // Hides the path of the same name outside the loop. Rows without a plain copy of their own
      // keep the transformation read from the unedited archive.
      AffineXform::SmartPtr plainAffine = expectedAffine;
      if ( !c.m_Plain.empty() )
        {
          // The plain copy must differ from the unedited archive, or the row would compare nothing new.
          ASSERT_FALSE( c.m_Warp );
          ASSERT_NE( affineText, c.m_Plain );
          plix::Testing::WriteFile( directory / "plain", c.m_Plain );
          ClassStreamInput plainStream( directory / "plain" );
          // Runs before std::cerr is captured, so a refusal of the plain copy shows up as a null
          // pointer in the next check and not in the compared text.
          plainStream >> plainAffine;
          ASSERT_TRUE( plainAffine );
        }
      plix::Testing::WriteFile( directory / "edited", c.m_Text );
      StreamCapture errors( std::cerr );
      ClassStreamInput stream( directory / "edited" );
      // Holds for the refused rows too: their sections are closed, so opening succeeds and the
      // faulty value comes to light during extraction.
      ASSERT_TRUE( stream.IsValid() );
      if ( c.m_Warp )
        {
          WarpXform::SmartPtr warp;
          stream >> warp;
          // A refused archive must leave the pointer null, so that no partly read warp reaches the
          // caller.
          EXPECT_EQ( c.m_Message.empty(), static_cast<bool>( warp ) );
          // The check above does not stop the test, so the pointer is tested again before it is
          // used.
          if ( warp && c.m_Message.empty() )
            {
              for ( size_t n = 0; n < expectedWarp->ParamVectorDim(); ++n )
                EXPECT_EQ( expectedWarp->GetParameter( n ), warp->GetParameter( n ) ) << n;
              ExpectSameMatrix( *expectedWarp->GetInitialAffineXform(), *warp->GetInitialAffineXform(), "initial affine" );
              // Flags that were dropped in reading would be a null pointer here, which the loop
              // below must not dereference.
              ASSERT_TRUE( warp->GetActiveFlags() );
              for ( size_t n = 0; n < expectedWarp->ParamVectorDim(); ++n )
                EXPECT_EQ( ( *expectedWarp->GetActiveFlags() )[n], ( *warp->GetActiveFlags() )[n] ) << n;
            }
        }
      else
        {
          AffineXform::SmartPtr affine;
          stream >> affine;
          EXPECT_EQ( c.m_Message.empty(), static_cast<bool>( affine ) );
          if ( affine && c.m_Message.empty() )
            ExpectSameMatrix( *plainAffine, *affine, "affine" );
        }
      // The stream's own record of the refusal has to agree with the printed message: set for the
      // rows with one, clear for those that read as their plain copy.
      EXPECT_EQ( !c.m_Message.empty(), stream.HasRefusal() );
      EXPECT_EQ( c.m_Message, errors.GetText() );
    }
}

} // namespace
