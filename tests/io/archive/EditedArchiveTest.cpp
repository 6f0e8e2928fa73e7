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
  const size_t last = text.rfind( '\n', end - 2 ) + 1;
  return text.substr( 0, last ) + text.substr( end );
}

/// The text without the warp's coefficients, key and values.
std::string
EditedWithoutCoefficients( const std::string& text )
{
  return text.substr( 0, text.find( "\tcoefficients " ) ) + text.substr( text.find( "\tactive " ) );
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
  warp->SetParametersActive( "xy" );
  return warp;
}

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

  WarpXform::SmartPtr expectedWarp;
  AffineXform::SmartPtr expectedAffine;
  {
    ClassStreamInput warpStream( plainWarp ), affineStream( plainAffine );
    warpStream >> expectedWarp;
    affineStream >> expectedAffine;
  }
  ASSERT_TRUE( expectedWarp );
  ASSERT_TRUE( expectedWarp->GetInitialAffineXform() );
  ASSERT_TRUE( expectedWarp->GetActiveFlags() );
  ASSERT_TRUE( expectedAffine );

  const auto damaged
      = [&]( const std::string& what ) { return "ERROR: archive \"" + ( directory / "edited" ) + "\" is damaged: " + what + "\n"; };
  const struct
  {
    const char* m_Name;
    bool m_Warp;
    std::string m_Text;
    /// Empty when the archive reads as its plain copy.
    std::string m_Message;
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
      damaged( "value 2 of the 3 values of 'rotate' is not a number" ) },
  };
  for ( const auto& c : cases )
    {
      SCOPED_TRACE( c.m_Name );
      ASSERT_NE( c.m_Warp ? warpText : affineText, c.m_Text ) << "the edit must change the archive";
      plix::Testing::WriteFile( directory / "edited", c.m_Text );
      StreamCapture errors( std::cerr );
      ClassStreamInput stream( directory / "edited" );
      ASSERT_TRUE( stream.IsValid() );
      if ( c.m_Warp )
        {
          WarpXform::SmartPtr warp;
          stream >> warp;
          EXPECT_EQ( c.m_Message.empty(), static_cast<bool>( warp ) );
          if ( warp && c.m_Message.empty() )
            {
              for ( size_t n = 0; n < expectedWarp->ParamVectorDim(); ++n )
                EXPECT_EQ( expectedWarp->GetParameter( n ), warp->GetParameter( n ) ) << n;
              ExpectSameMatrix( *expectedWarp->GetInitialAffineXform(), *warp->GetInitialAffineXform(), "initial affine" );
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
            ExpectSameMatrix( *expectedAffine, *affine, "affine" );
        }
      EXPECT_EQ( !c.m_Message.empty(), stream.HasRefusal() );
      EXPECT_EQ( c.m_Message, errors.GetText() );
    }
}

} // namespace
