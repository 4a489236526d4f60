// Standard output, where every command prints its report, and standard
// error, where it says what went wrong. A report nobody could read is no
// success: when standard output is closed, full or a pipe whose reader has
// gone, the command says so on standard error and exits 1.
#pragma once

#include <string>

namespace testhost {

// (Whether it is open at all: standardOutputIsOpen, testhost/files/system_files.h.)

// Puts a line of a report into standard output's buffer, whole: printf
// would put it there a character at a time, and Wine's runtime writes the
// buffer out at every line end, so that a reader that goes after the first
// line (`| head -1`) made the report fail half written.
void printReportLine(const std::string &line);

// Flushes standard output; false with a message when anything printed so far
// was lost.
bool standardOutputWritten(std::string *error);

// Prints "ostrel-host COMMAND: MESSAGE" on standard error (no COMMAND when
// it is empty), the message through visibleText, so that a name in it shows
// as text and can neither drive the terminal nor forge a line; what standard
// output holds so far is flushed first, so that the two come in order.
void printError(const std::string &command, const std::string &message);

}  // namespace testhost
