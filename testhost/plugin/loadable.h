// Whether this process can load a plug-in file at all, decided from the file
// before the system loader sees it. The loader's own failures are poor
// messages ("Windows error 193", "invalid ELF header"), and on Linux a
// truncated shared library is mapped past its end and the first touch of the
// missing part kills the process (SIGBUS).
#pragma once

#include <string>
#include <vector>

namespace testhost {

// True when `path` is a regular file holding a library of this process's kind
// and architecture, whole. Otherwise false with a message a user can act on,
// such as "this is a 32-bit plug-in; use the 32-bit ostrel-host".
bool checkLoadable(const std::string &path, std::string *error);
// The same for bytes already read; `name` is what messages call them.
bool checkLoadable(const std::string &name, const std::vector<unsigned char> &bytes, std::string *error);

// Words for a Windows loader error: "not a valid Windows library (error 193)".
std::string windowsLoadError(unsigned long code);

}  // namespace testhost
