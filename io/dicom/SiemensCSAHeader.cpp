#include <io/dicom/SiemensCSAHeader.h>

#include <io/image/FileConstHeader.h>

#include <system/Console.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace plix
{

namespace
{

/// A tag record: the name in 64 bytes, 12 unused bytes, the item count and 4 unused bytes.
constexpr uint64_t CSATagRecordBytes = 84;
constexpr size_t CSATagNameBytes = 64;
constexpr uint64_t CSATagItemCountOffset = 76;

/// An item header: the item length and 12 unused bytes; the item data follow, padded to a multiple of 4.
constexpr uint64_t CSAItemHeaderBytes = 16;

} // namespace

SiemensCSAHeader::SiemensCSAHeader( const char* const csaData, const size_t csaLength )
{
  // The vendor writes the integers little-endian; positions are 64-bit so that no length read from the block
  // can make them wrap.
  const FileConstHeader block( csaData, std::endian::native == std::endian::big );
  const uint64_t length = csaLength;

  uint64_t position;
  uint32_t tagCount;
  if ( length >= 4 && block.CompareFieldStringN( 0, "SV10", 4 ) )
    {
      if ( length < 12 )
        return;
      tagCount = block.GetField<uint32_t>( 8 );
      position = 16;
    }
  else
    {
      if ( length < 4 )
        return;
      tagCount = block.GetField<uint32_t>( 0 );
      position = 8;
    }

  for ( uint32_t tag = 0; tag < tagCount; ++tag )
    {
      if ( position + CSATagRecordBytes >= length )
        break;

      char name[CSATagNameBytes + 1] = {};
      block.GetFieldString( position, name, CSATagNameBytes );
      const uint32_t itemCount = block.GetField<uint32_t>( position + CSATagItemCountOffset );
      position += CSATagRecordBytes;

      // Every item takes at least its header, so no more items than that can lie in the rest of the block; one
      // more keeps a last item that the block ends in front of. A huge count thus allocates nothing large.
      const uint64_t itemsThatCanStart = ( length - position ) / CSAItemHeaderBytes + 1;
      std::vector<std::string> items( std::min<uint64_t>( itemCount, itemsThatCanStart ) );
      for ( std::string& item : items )
        {
          if ( position + 4 >= length )
            break;

          const uint64_t itemLength = block.GetField<uint32_t>( position );
          if ( itemLength > 0 && position + CSAItemHeaderBytes + itemLength < length )
            {
              const char* const text = csaData + position + CSAItemHeaderBytes;
              item.assign( itemLength, '\0' );
              memcpy( item.data(), text, strnlen( text, itemLength ) );
            }
          position += CSAItemHeaderBytes + ( ( itemLength + 3 ) & ~uint64_t( 3 ) );
        }

      if ( !this->emplace( name, std::move( items ) ).second )
        StdErr << "Warning: CSA tag named '" << name << "' appears more than once.\n";
    }
}

std::ostream&
operator<<( std::ostream& stream, const SiemensCSAHeader& header )
{
  for ( const auto& [name, items] : header )
    {
      stream << name << " nitems=" << items.size() << "\n";
      for ( const std::string& item : items )
        {
          stream << "\t\"";
          stream.write( item.data(), item.size() );
          stream << "\" [" << item.size() << "]\n";
        }
    }
  return stream;
}

} // namespace plix
