#include <registration/multichannel/MultiChannelRegistrationArchive.h>

#include <io/image/VolumeIO.h>

#include <system/Console.h>
#include <system/Exception.h>
#include <system/ExitException.h>

#include <optional>
#include <string>

namespace plix
{

namespace
{

/// Reads up to count channel paths of one side, in file order, and adds their images. A count of 2^31 in a
/// damaged archive must not cost two billion failed look-ups, so the first missing key ends the side.
template <class TAdd>
void
MultiChannelArchiveReadSide( ClassStreamInput& stream, const char* countKey, const char* channelKey, const TAdd& add )
{
  const int count = stream.ReadInt( countKey, 0 );
  // A count that is not a number has been refused; reading on with none would lose the channels without a word.
  if ( stream.HasRefusal() )
    throw ExitException( 1 );
  for ( int i = 0; i < count; ++i )
    {
      const std::optional<std::string> path = stream.ReadString( channelKey, std::nullopt, true );
      if ( !path && ( stream.GetStatus() == TypedStream::STATUS_TYPE ) )
        {
          // A channel the archive names, in a form that cannot be read, dropped without a word would leave a
          // registration of fewer channels that ends as a success.
          StdErr << "ERROR: archive \"" << stream.GetPath() << "\" is damaged: a '" << channelKey << "' is not a quoted path\n";
          throw ExitException( 1 );
        }
      if ( !path )
        break;

      UniformVolume::SmartPtr channel = VolumeIO::ReadOriented( *path );
      add( channel );
    }
}

} // namespace

void
MultiChannelRegistrationArchive::Read( ClassStreamInput& stream, MultiChannelRegistrationFunctionalBase& functional,
                                       AffineXform& affineXform )
{
  // Not checked: without the section both counts read as 0 and the transformation is missing, which is reported.
  stream.Seek( "registration" );

  MultiChannelArchiveReadSide( stream, "reference_channel_count", "reference_channel",
                               [&]( UniformVolume::SmartPtr& channel ) { functional.AddReferenceChannel( channel ); } );
  MultiChannelArchiveReadSide( stream, "floating_channel_count", "floating_channel",
                               [&]( UniformVolume::SmartPtr& channel ) { functional.AddFloatingChannel( channel ); } );

  try
    {
      stream >> affineXform;
    }
  catch ( const Exception& ex )
    {
      // A damaged transformation has been reported as such.
      if ( !stream.HasRefusal() )
        StdErr << "ERROR: could not get transformation from file - " << ex.what() << "\n";
      throw ExitException( 1 );
    }

  stream.End();
}

void
MultiChannelRegistrationArchive::Write( ClassStreamOutput& stream, const MultiChannelRegistrationFunctionalBase& functional,
                                        const SplineWarpXform& warp )
{
  stream.Begin( "registration" );

  stream.WriteInt( "reference_channel_count", static_cast<int>( functional.GetNumberOfReferenceChannels() ) );
  for ( size_t i = 0; i < functional.GetNumberOfReferenceChannels(); ++i )
    stream.WriteString( "reference_channel", functional.GetReferenceChannel( i )->GetMetaInfo( "FILESYSTEM_PATH", "" ) );

  stream.WriteInt( "floating_channel_count", static_cast<int>( functional.GetNumberOfFloatingChannels() ) );
  for ( size_t i = 0; i < functional.GetNumberOfFloatingChannels(); ++i )
    stream.WriteString( "floating_channel", functional.GetFloatingChannel( i )->GetMetaInfo( "FILESYSTEM_PATH", "" ) );

  stream << warp;
  stream.End();
}

} // namespace plix
