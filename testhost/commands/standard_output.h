// Standard output, where every command prints its report. A report nobody
// could read is no success: when standard output is closed, full or a pipe
// whose reader has gone, the command says so on standard error and exits 1.
#pragma once

#include <string>

namespace testhost {

// At the start of the program: false when standard output is closed, and the
// run then fails before it does anything (the first file it opened would
// get the descriptor and the report with it).
bool standardOutputIsOpen();

// Flushes standard output; false with a message when anything printed so far
// was lost.
bool standardOutputWritten(std::string *error);

}  // namespace testhost
