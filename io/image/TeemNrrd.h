#pragma once

#include <system/CannotBeCopied.h>

#include <string>

#include <teem/nrrd.h>

namespace plix
{

/// Owner of a NRRD record of the Teem library, released with Teem's own calls: with its data unless the data
/// were taken over. Only sources of the io library include this header, as only they see Teem's headers.
class TeemNrrd : private CannotBeCopied
{
public:
  TeemNrrd() : m_Nrrd( nrrdNew() ) {}

  ~TeemNrrd() { nrrdNuke( m_Nrrd ); }

  Nrrd* Get() const { return m_Nrrd; }
  Nrrd* operator->() const { return m_Nrrd; }

  /// The data buffer, no longer owned by the record; release it with FreeData.
  void* TakeData()
  {
    void* const data = m_Nrrd->data;
    m_Nrrd->data = nullptr;
    return data;
  }

  /// Releases a buffer that Teem allocated; fits the free function of a typed array.
  static void FreeData( void* const data ) { airFree( data ); }

  /// The messages that Teem's calls left under the nrrd key, which are cleared.
  static std::string TakeErrorText()
  {
    char* const text = biffGetDone( NRRD );
    const std::string result = text ? text : "";
    airFree( text );
    return result;
  }

private:
  Nrrd* m_Nrrd;
};

} // namespace plix
