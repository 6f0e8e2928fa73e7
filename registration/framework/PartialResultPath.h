#pragma once

#include <string>

namespace plix
{

/// The names under which a registration command line writes its outputs: after an interrupted run each carries
/// the mark "-partial", so that it is never taken for a finished result. Files whose format is chosen by their
/// name's suffix get the mark before that suffix, so that they stay readable: "b.nii.gz" becomes
/// "b-partial.nii.gz", "b.tfm" becomes "b-partial.tfm". Result archive directories and files without a format
/// suffix get it appended. A finished run keeps every name as given. Never instantiated.
class PartialResultPath
{
public:
  /// An image file written by VolumeIO::Write: the mark before the format suffix that the writer recognises
  /// (".nii", ".img", ".hdr", ".mha", ".nrrd", ".nhdr", with a following ".gz").
  static std::string Image( const std::string& path, const bool interrupted );

  /// An ITK transform file: the mark before ".tfm" or ".txt", the suffixes by which ITK and XformIO know it.
  static std::string ItkTransform( const std::string& path, const bool interrupted );

  /// A result archive directory, a matrix or parameter file: the mark appended.
  static std::string Appended( const std::string& path, const bool interrupted );

private:
  /// The path with the mark inserted at a position, or appended where the position is npos.
  static std::string Insert( const std::string& path, const size_t position );
};

} // namespace plix
