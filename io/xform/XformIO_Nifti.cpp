#include <io/xform/XformIO.h>

#include <io/image/ImageFileWriter.h>
#include <io/image/VolumeIO.h>

#include <base/xform/DeformationField.h>

#include <system/Console.h>
#include <system/StagedFile.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <nifti/nifti1_io.h>

namespace plix
{

namespace
{

/// The 348-byte header and the empty extension flag: where the data of a single file begin.
constexpr size_t NiftiFieldHeaderBytes = 352;

/// Largest grid dimension that the header's signed 16-bit fields hold.
constexpr long long NiftiFieldMaxDimension = 32767;

/// The header of a displacement-vector image of the field; everything not set here is zero.
std::string
NiftiFieldHeader( const DeformationField& field, const double minimum, const double maximum, const bool detached )
{
  nifti_1_header header;
  memset( &header, 0, sizeof( header ) );
  header.sizeof_hdr = sizeof( header );
  header.dim[0] = 5;
  for ( int axis = 0; axis < 3; ++axis )
    {
      header.dim[1 + axis] = static_cast<short>( field.m_Dims[axis] );
      header.pixdim[1 + axis] = static_cast<float>( field.m_Spacing[axis] );
    }
  header.dim[4] = 1;
  header.dim[5] = 3;
  header.pixdim[0] = 1.0f;
  header.pixdim[5] = 1.0f;
  header.intent_code = NIFTI_INTENT_DISPVECT;
  header.datatype = DT_FLOAT64;
  header.bitpix = 64;
  header.vox_offset = detached ? 0.0f : static_cast<float>( NiftiFieldHeaderBytes );
  header.cal_max = static_cast<float>( maximum );
  header.cal_min = static_cast<float>( minimum );
  memcpy( header.magic, detached ? "ni1" : "n+1", 4 );

  std::string bytes( NiftiFieldHeaderBytes, '\0' );
  memcpy( bytes.data(), &header, sizeof( header ) );
  return bytes;
}

/// Writes the pieces to a staged plain file (a pair's header file when there are no data); false after an error
/// message.
bool
WriteNiftiFieldPlain( StagedFile& file, const std::string& header, const std::vector<double>* data )
{
  const std::string& path = file.GetFinalPath();
  const ImageFileWriter::Result result = ImageFileWriter::WritePlain(
      file, { { header.data(), header.size() }, { data ? data->data() : nullptr, data ? data->size() * sizeof( double ) : 0 } } );
  switch ( result.m_Status )
    {
    case ImageFileWriter::STATUS_OK:
      return true;
    case ImageFileWriter::STATUS_CANNOT_OPEN:
      if ( data )
        StdErr << "ERROR: could not open file '" << path << "' for writing\n";
      else
        StdErr << "ERROR: NIFTI header file '" << path << "' could not be opened for writing!\n";
      return false;
    case ImageFileWriter::STATUS_WRITE_FAILED:
    case ImageFileWriter::STATUS_CLOSE_FAILED:
      StdErr << "ERROR: could not write file '" << path << "': " << strerror( result.m_Errno ) << "\n";
      return false;
    }
  return false;
}

/// Writes the pieces gzip-compressed to the staged file, the path plus ".gz"; false after an error message.
bool
WriteNiftiFieldCompressed( StagedFile& file, const std::string& path, const std::string& pathAsGiven, const std::string& header,
                           const std::vector<double>& data )
{
  struct stat status;
  if ( !stat( path.c_str(), &status ) )
    StdErr << "WARNING: NIFTI file '" << pathAsGiven << "' will be written compressed, but uncompressed file exists!\n";

  const std::string& gzPath = file.GetFinalPath();
  switch ( ImageFileWriter::WriteGzip( file, "w", { { header.data(), header.size() }, { data.data(), data.size() * sizeof( double ) } } )
               .m_Status )
    {
    case ImageFileWriter::STATUS_OK:
      return true;
    case ImageFileWriter::STATUS_CANNOT_OPEN:
      StdErr << "ERROR: could not open file '" << gzPath << "' for writing\n";
      return false;
    case ImageFileWriter::STATUS_WRITE_FAILED:
      StdErr << "ERROR: gzwrite() returned error when writing to " << path << "\n";
      return false;
    case ImageFileWriter::STATUS_CLOSE_FAILED:
      StdErr << "ERROR: could not finish writing file '" << gzPath << "'\n";
      return false;
    }
  return false;
}

} // namespace

bool
XformIO::WriteNIFTI( const Xform* xform, const std::string& pathAsGiven )
{
  const DeformationField* field = dynamic_cast<const DeformationField*>( xform );
  if ( !field )
    {
      StdErr << "ERROR: XformIO::WriteNIFTI can only write DeformationField objects so far.\n"
             << "       No data was written.\n";
      return false;
    }

  if ( std::max( { field->m_Dims[0], field->m_Dims[1], field->m_Dims[2] } ) > NiftiFieldMaxDimension )
    {
      StdErr << "ERROR: cannot write deformation field to NIFTI file " << pathAsGiven << ": its grid of " << field->m_Dims[0] << " x "
             << field->m_Dims[1] << " x " << field->m_Dims[2] << " nodes exceeds the largest dimension " << NiftiFieldMaxDimension
             << " that the header holds\n";
      return false;
    }

  // Suffixes count only at the end of the name: a directory such as "run.img.d" names no header/image pair.
  std::string path = pathAsGiven;
  const bool compressionAsked = path.ends_with( ".gz" );
  if ( compressionAsked )
    path.resize( path.size() - 3 );
  const bool detached = path.ends_with( ".img" ) || path.ends_with( ".hdr" );
  // Readers find the image file of a pair by the header's name with ".hdr" replaced, so both files are compressed
  // or neither: only a name that asks for compression gets it, whatever the compressed-writing switch says.
  const bool compressed = compressionAsked || ( !detached && VolumeIO::GetWriteCompressed() );

  // NIfTI stores vector images component-major: all x components (nodes x fastest), then all y, then all z.
  const size_t numberOfNodes = field->GetNumberOfControlPoints();
  std::vector<double> data( 3 * numberOfNodes );
  for ( size_t node = 0; node < numberOfNodes; ++node )
    for ( int dim = 0; dim < 3; ++dim )
      data[dim * numberOfNodes + node] = field->GetDisplacements()[3 * node + dim];
  const auto range = std::minmax_element( data.begin(), data.end() );
  const std::string header = NiftiFieldHeader( *field, data.empty() ? 0 : *range.first, data.empty() ? 0 : *range.second, detached );

  // Both files of a pair are staged and appear together, the image file first, so that a header never stands beside
  // a missing or an older image file.
  bool success = true;
  std::optional<StagedFile> headerFile;
  if ( detached )
    {
      const std::string base = path.substr( 0, path.size() - 4 );
      const std::string headerPath = base + ".hdr";
      headerFile.emplace( compressed ? headerPath + ".gz" : headerPath );
      success = compressed ? WriteNiftiFieldCompressed( *headerFile, headerPath, headerPath, header, {} )
                           : WriteNiftiFieldPlain( *headerFile, header, nullptr );
      path = base + ".img";
    }

  const std::string singleFileHeader = detached ? std::string() : header;
  StagedFile dataFile( compressed ? path + ".gz" : path );
  success = ( compressed ? WriteNiftiFieldCompressed( dataFile, path, detached ? path : pathAsGiven, singleFileHeader, data )
                         : WriteNiftiFieldPlain( dataFile, singleFileHeader, &data ) )
            && success;
  return success && ImageFileWriter::CommitReporting( dataFile ) && ( !headerFile || ImageFileWriter::CommitReporting( *headerFile ) );
}

} // namespace plix
