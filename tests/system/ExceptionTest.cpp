/*
 * Checks that plix::Exception keeps its message and object pointer, and that ExitException is not
 * caught by handlers for plix::Exception.
 */
#include <system/Exception.h>
#include <system/ExitException.h>

#include <gtest/gtest.h>

TEST( ExceptionTest, WhatReturnsTheMessageAndTheObjectIsKept )
{
  const int object = 0;
  const plix::Exception ex( "size mismatch in copy", &object );
  EXPECT_STREQ( "size mismatch in copy", ex.what() );
  EXPECT_EQ( &object, ex.GetFromObject() );
}

TEST( ExceptionTest, ExitExceptionPassesLibraryErrorHandlers )
{
  // Becomes 1 if the inner handler takes the exception, 2 if the outer one does.
  int caughtAs = 0;
  try
    {
      try
        {
          throw plix::ExitException( 2 );
        }
      catch ( const plix::Exception& )
        {
          caughtAs = 1;
        }
    }
  catch ( const plix::ExitException& ex )
    {
      caughtAs = 2;
      EXPECT_EQ( 2, ex.ExitCode() );
      EXPECT_STREQ( "plix::ExitException", ex.what() );
    }
  EXPECT_EQ( 2, caughtAs );
}
