#pragma once

#include <io/image/TeemNrrd.h>

#include <system/CannotBeCopied.h>
#include <system/Console.h>

#include <cstdio>
#include <string>

#include <teem/nrrd.h>

namespace plix
{

/// Owner of an I/O state of the Teem library, for reading or writing a NRRD record. Only sources of the io
/// library include this header, as only they see Teem's headers.
class TeemNrrdIoState : private CannotBeCopied
{
public:
  TeemNrrdIoState() : m_IoState( nrrdIoStateNew() ) {}

  ~TeemNrrdIoState()
  {
    // Teem leaves the kept data file (the header file itself for an attached header) to its caller.
    if ( m_Loaded && m_IoState->keepNrrdDataFileOpen && m_IoState->dataFile )
      fclose( m_IoState->dataFile );
    nrrdIoStateNix( m_IoState );
  }

  NrrdIoState* Get() const { return m_IoState; }
  NrrdIoState* operator->() const { return m_IoState; }

  /// Reading stops after the header and keeps the single data file open at the start of the data, so that the
  /// data's size can be checked (TeemNrrdDataCheck) before anything is allocated for them: Teem allocates all the
  /// data that a header claims before reading any of them.
  void SetHeaderOnly()
  {
    nrrdIoStateSet( m_IoState, nrrdIoStateSkipData, AIR_TRUE );
    nrrdIoStateSet( m_IoState, nrrdIoStateKeepNrrdDataFileOpen, AIR_TRUE );
  }

  /// False after Teem's error, which it keeps for TeemNrrd::TakeErrorText.
  bool Load( TeemNrrd& nrrd, const std::string& path )
  {
    m_Loaded = !nrrdLoad( nrrd.Get(), path.c_str(), m_IoState );
    return m_Loaded;
  }

  /// Writing compresses with gzip at its strongest level when Teem was built with zlib; otherwise the data stay
  /// raw, after a warning.
  void SetGzipEncoding()
  {
    if ( nrrdEncodingGzip->available() )
      {
        nrrdIoStateEncodingSet( m_IoState, nrrdEncodingGzip );
        nrrdIoStateSet( m_IoState, nrrdIoStateZlibLevel, 9 );
      }
    else
      {
        StdErr << "WARNING: Nrrd library does not support Gzip compression encoding.\n"
               << " Please add -DTEEM_ZLIB to compiler options when building Nrrd library.\n";
      }
  }

private:
  NrrdIoState* m_IoState;
  bool m_Loaded = false;
};

} // namespace plix
