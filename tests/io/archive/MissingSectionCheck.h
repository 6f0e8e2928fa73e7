#pragma once

#include <io/archive/ClassStreamInput.h>

#include <system/Exception.h>

#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

namespace plix
{
namespace Testing
{

/// An archive of the given body lacks the section a transformation reader looks for: reading into an object made
/// by make() throws Exception with the message, reading into a smart pointer gives null, and neither writes to
/// the error console, since looking for a section that is not there is how callers probe archives.
template <class TXform, class TMake>
void
ExpectMissingSectionThrowsOrGivesNull( const std::string& body, const std::string& message, TMake make )
{
  TemporaryDirectory directory;
  WriteFile( directory / "archive", "! TYPEDSTREAM 2.4\n\n" + body );
  StreamCapture errors( std::cerr );

  ClassStreamInput stream( directory / "archive" );
  const std::unique_ptr<TXform> target( make() );
  try
    {
      stream >> *target;
      ADD_FAILURE() << "no exception for " << body;
    }
  catch ( const Exception& e )
    {
      EXPECT_EQ( message, e.what() ) << body;
    }

  ClassStreamInput again( directory / "archive" );
  typename TXform::SmartPtr pointer( make() );
  again >> pointer;
  EXPECT_FALSE( pointer ) << body;
  EXPECT_EQ( "", errors.GetText() ) << body;
}

} // namespace Testing
} // namespace plix
