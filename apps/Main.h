#pragma once

/// The body of a program: parses its command line, runs its job and returns its exit code.
/// Each program defines its own; the shared main in Main.cpp calls it.
int doMain( const int argc, const char* argv[] );
