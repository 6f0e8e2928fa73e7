/*
 * Fetches the help text of four programs and searches it as plain, case-sensitive text: a
 * program's own phrases must occur in it, and a shared list of wrong fragments must occur in none
 * of the four.
 */
#include <tests/common/HelpText.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

TEST( ProgramHelpTest, DescribesTheOptionsInCorrectWordsWithEachDefaultOnce )
{
  const struct
  {
    const char* m_Program;
    // Blanks and brackets at the end of a phrase count: "[default: off] [" is found only if
    // another bracketed note follows the default after one blank.
    std::vector<std::string> m_Phrases;
  } programs[] = {
    { PLIX_BENDREG,
      { "Root of Mean Squares metric (this is the square root of MSD)", "Use Euclid norm for gradient normalization in optimization",
        "Factor for search step size reduction. Must be > 0.0 and < 1.0 [Default: 0.5] ",
        "Threshold factor for entropy criterion to fix local control points. Must be >= 0.0 and < 1.0 [Default: 0.5] " } },
    { PLIX_CHANBEND,
      { "Use multi-dimensional histograms to compute entropies [This is the default] ",
        "Downsample using sliding-window averaging [default: off] [", "pixel size [default: off] [" } },
    { PLIX_COHORTFIT,
      { "metric to drive the registration. ", "Use user-supplied template image's pixel data", "Multiresolution Parameters",
        "Frequently repeat histogram-based intensity matching" } },
    { PLIX_SPLATRECON,
      { "Reconstruct a high-resolution volume", "Exclude first image from reconstruction as a separate registration target image",
        "Radius of affected pixels" } },
  };
  // Case decides here: "[default: 0.5]" is rejected for every program, while "[Default: 0.5]" is
  // required of the first one above.
  const char* const misspellings[] = { "normalication", "Squaresa", "Multuresolution", "Frequetly", "images's", "Reconstruction a high",
                                       "[default.", "[default: 0.5]", "registration).", "image)", "] )", "VolumeInjectionRadius",
                                       // A default that the help writer prints already.
                                       "factor [", "[default] [This is the default]", "[default: 0]. [Default: 0]" };
  for ( const auto& program : programs )
    {
      // The misspelling check prints just the fragment, so this trace is what tells which
      // program's help failed.
      SCOPED_TRACE( program.m_Program );
      const std::string help = plix::Testing::FlattenedHelp( { program.m_Program } );
      for ( const std::string& phrase : program.m_Phrases )
        EXPECT_NE( std::string::npos, help.find( phrase ) ) << phrase << "\n" << help;
      for ( const char* misspelling : misspellings )
        EXPECT_EQ( std::string::npos, help.find( misspelling ) ) << misspelling;
    }
}

} // namespace
