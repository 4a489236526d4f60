// What the check kit's report says of the files it checked and of a check's
// exit status, for the person who runs the kit and the one who reads their
// report. ostrel_conformance prints them (--file, --exit-status, --reasons,
// --costs), so that the kit needs no tool of its own beside its programs.
#pragma once

#include <string>

namespace testhost {

// Lines of "  name: ...", "  folder: ...", "  size: N bytes",
// "  SHA-256: ..." and "  file version: a.b.c.d" (or why there is none), each
// ending in a newline; one line saying why when the file cannot be read.
std::string describeFile(const std::string &path);

// A program's exit status as cmd's ERRORLEVEL gives it, in words:
// "-1073741819" is "the program crashed: access violation (0xC0000005)".
// False when `text` is not a number an exit status can be.
bool describeExitStatus(const std::string &text, std::string *words);

// The lines of a failed check's output that say why, indented for the
// report: the programs' own messages ("ostrel-host: ...", "cannot test the
// plug-in: ...", a crash's line) and the conformance tests that failed, at
// most a few of them. Empty when there are none.
std::string reasonsInLog(const std::string &path);

// What one sample costs through a plug-in and in a plain loop that makes the
// same host calls and calls the same pow, from the JSON that `ostrel-host
// bench --json` wrote to `path`: indented lines for the report, one saying
// how it was measured, then one per gamma. Information for whoever reads the
// report, never a check: one line saying why when the file holds no such
// figures.
std::string describeCosts(const std::string &path);

// The SHA-256 of `size` bytes, as 64 hexadecimal digits.
std::string sha256Hex(const unsigned char *data, size_t size);

}  // namespace testhost
