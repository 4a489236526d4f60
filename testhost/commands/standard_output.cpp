/*
 * Writes report lines and error messages, and tells whether the report got out. Output is
 * buffered, so a failure may show only at the flush: standardOutputWritten belongs after the last
 * line.
 */
#include "testhost/commands/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "testhost/files/visible_text.h"

namespace testhost {

void printReportLine(const std::string &line) { std::fwrite(line.data(), 1, line.size(), stdout); }

bool standardOutputWritten(std::string *error) {
    // Cleared so that an older, unrelated error is not given as the reason.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    // ferror also catches an earlier write that failed, even when this flush succeeds.
    if (flushed && std::ferror(stdout) == 0) return true;
    const int code = errno;
    *error = "cannot write to standard output";
    if (code != 0) *error += std::string(": ") + std::strerror(code);
    return false;
}

void printError(const std::string &command, const std::string &message) {
    // What the report printed so far comes first, as a terminal shows it.
    std::fflush(stdout);
    const std::string line = "ostrel-host" + (command.empty() ? std::string() : " " + command) + ": " +
                             visibleText(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace testhost
