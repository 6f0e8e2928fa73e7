/*
 * Runs tables of output paths through the naming functions for partial results and checks where
 * the mark "-partial" lands. Each row is tried with the flag set, which must give the marked name,
 * and with it cleared, which must give the path back unchanged. The first table covers images; the
 * second sets transform files against plain appending.
 */
#include <registration/framework/PartialResultPath.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

using plix::PartialResultPath;

TEST( PartialResultPath, MarksImagesBeforeTheSuffixThatChoosesTheirFormat )
{
  const struct
  {
    const char* m_Path;
    const char* m_Partial;
  } cases[] = {
    { "b.nii.gz", "b-partial.nii.gz" },
    { "b.nii", "b-partial.nii" },
    { "out/b.hdr", "out/b-partial.hdr" },
    { "b.img.gz", "b-partial.img.gz" },
    { "b.mha", "b-partial.mha" },
    { "b.nrrd", "b-partial.nrrd" },
    { "b.nhdr", "b-partial.nhdr" },
    { "NRRD:b.nhdr", "NRRD:b-partial.nhdr" },
    { "a.b.nii", "a.b-partial.nii" },
    // No format suffix: the writer falls back to NIfTI under the name as given, so the mark is appended.
    { "b", "b-partial" },
    { "b.gz", "b.gz-partial" },
    { "b.png", "b.png-partial" },
    { "run.nii/b", "run.nii/b-partial" },
    { "NIFTI:b", "NIFTI:b-partial" },
  };
  for ( const auto& c : cases )
    {
      EXPECT_EQ( c.m_Partial, PartialResultPath::Image( c.m_Path, true ) ) << c.m_Path;
      EXPECT_EQ( c.m_Path, PartialResultPath::Image( c.m_Path, false ) ) << c.m_Path;
    }
}

TEST( PartialResultPath, MarksItkFilesBeforeTheirSuffixAndAppendsToEverythingElse )
{
  // A suffix counts only at the end of the file name: "dir/b.txt" becomes "dir/b-partial.txt",
  // while "run.tfm/b" has its suffix in the directory part and becomes "run.tfm/b-partial". For
  // ".mat" and ".list" both functions must agree.
  const struct
  {
    const char* m_Path;
    const char* m_Itk;
    const char* m_Appended;
  } cases[] = {
    { "b.tfm", "b-partial.tfm", "b.tfm-partial" },          { "dir/b.txt", "dir/b-partial.txt", "dir/b.txt-partial" },
    { "b.mat", "b.mat-partial", "b.mat-partial" },          { "run.tfm/b", "run.tfm/b-partial", "run.tfm/b-partial" },
    { "out.list", "out.list-partial", "out.list-partial" },
  };
  for ( const auto& c : cases )
    {
      EXPECT_EQ( c.m_Itk, PartialResultPath::ItkTransform( c.m_Path, true ) ) << c.m_Path;
      EXPECT_EQ( c.m_Appended, PartialResultPath::Appended( c.m_Path, true ) ) << c.m_Path;
      EXPECT_EQ( c.m_Path, PartialResultPath::ItkTransform( c.m_Path, false ) ) << c.m_Path;
      EXPECT_EQ( c.m_Path, PartialResultPath::Appended( c.m_Path, false ) ) << c.m_Path;
    }
}

} // namespace
