/*
 * Writes a volume as one MetaImage file, a text header followed at once by the voxel array as it
 * lies in memory. The writer refuses a volume without data, has the whole header built as a
 * string, and then passes header and voxels as two pieces to a single plain write. Its return
 * value tells whether that write succeeded.
 */
#include <io/image/VolumeFromFile.h>

#include <io/image/ImageFileWriter.h>

#include <system/Console.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace plix
{

namespace
{

const char*
MetaImageElementType( const ScalarDataType type )
{
  switch ( type )
    {
    case TYPE_BYTE:
      return "MET_UCHAR";
    case TYPE_CHAR:
      return "MET_CHAR";
    case TYPE_SHORT:
      return "MET_SHORT";
    case TYPE_USHORT:
      return "MET_USHORT";
    case TYPE_INT:
      return "MET_INT";
    case TYPE_UINT:
      return "MET_UINT";
    case TYPE_FLOAT:
      return "MET_FLOAT";
    case TYPE_DOUBLE:
      return "MET_DOUBLE";
    default:
      return "MET_UNKNOWN";
    }
}

/// printf into a string of whatever length the numbers take; the formats are this file's own.
template <class... TArgs>
std::string
FormatMetaImageLine( const char* format, TArgs... args )
{
  // The first call only measures: for "DimSize = 256 256 128\n" it returns 22, the length without
  // the terminator. The second call is given 23, so its terminating null lands on the one the
  // string already keeps behind its last character.
  std::string line( snprintf( nullptr, 0, format, args... ), '\0' );
  snprintf( line.data(), line.size() + 1, format, args... );
  return line;
}

/// The text header, in the fixed order of its keys; the voxels follow the last line directly.
std::string
MakeMetaImageHeader( const UniformVolume& volume, const TypedArray& data )
{
  // Unit axis directions as rows; the spacings go to their own line.
  const UniformVolume::AffineMatrixType matrix = volume.GetImageToPhysicalMatrix();

  std::string header = "ObjectType = Image\n"
                       "NDims = 3\n"
                       "BinaryData = True\n"
                       "BinaryDataByteOrderMSB = False\n"
                       "ElementByteOrderMSB = False\n";
  header += FormatMetaImageLine( "TransformMatrix = %lf %lf %lf %lf %lf %lf %lf %lf %lf\n", matrix[0][0], matrix[0][1], matrix[0][2],
                                 matrix[1][0], matrix[1][1], matrix[1][2], matrix[2][0], matrix[2][1], matrix[2][2] );
  // The matrix acts on row vectors, so the translation stands in its fourth row, not in a fourth
  // column.
  header += FormatMetaImageLine( "Offset = %lf %lf %lf\n", matrix[3][0], matrix[3][1], matrix[3][2] );
  header += "CenterOfRotation = 0 0 0\n";
  header += FormatMetaImageLine( "ElementSpacing = %f %f %f\n", volume.m_Delta[0], volume.m_Delta[1], volume.m_Delta[2] );
  // The casts are needed because "%d" takes an int and variadic arguments are not converted to the
  // type the format names.
  header += FormatMetaImageLine( "DimSize = %d %d %d\n", static_cast<int>( volume.m_Dims[0] ), static_cast<int>( volume.m_Dims[1] ),
                                 static_cast<int>( volume.m_Dims[2] ) );
  header += "AnatomicalOrientation = " + volume.GetMetaInfo( "SPACE" ) + "\n";
  header += "ElementNumberOfChannels = 1\n";
  header += std::string( "ElementType = " ) + MetaImageElementType( data.GetType() ) + "\n";
  // This key has to stay last: LOCAL tells a reader that the voxels begin right after this line,
  // so a key added below it would be taken for voxel data.
  header += "ElementDataFile = LOCAL\n";
  return header;
}

} // namespace

bool
VolumeFromFile::WriteMetaImage( const std::string& path, const UniformVolume& volume )
{
  // A volume without data returns false silently, before the path is touched.
  const TypedArray::SmartConstPtr& data = volume.GetData();
  if ( !data )
    return false;

  const std::string header = MakeMetaImageHeader( volume, *data );
  // The order of the pieces is their order in the file.
  const ImageFileWriter::Result result
      = ImageFileWriter::WritePlain( path, { { header.data(), header.size() }, { data->GetDataPtr(), data->GetDataSizeBytes() } } );
  if ( result.m_Status == ImageFileWriter::STATUS_CANNOT_OPEN )
    StdErr << "Could not open file " << path << " for writing.\n";
  else if ( result.m_Status != ImageFileWriter::STATUS_OK )
    StdErr << "ERROR: could not write file '" << path << "': " << strerror( result.m_Errno ) << "\n";
  return result.m_Status == ImageFileWriter::STATUS_OK;
}

} // namespace plix
