#include "testhost/commands/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace testhost {

bool standardOutputIsOpen() {
#if defined(_WIN32)
    // Windows hands a closed standard output a handle of its own; the first
    // write finds out.
    return true;
#else
    return fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF;
#endif
}

bool standardOutputWritten(std::string *error) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && std::ferror(stdout) == 0) return true;
    const int code = errno;
    *error = "cannot write to standard output";
    if (code != 0) *error += std::string(": ") + std::strerror(code);
    return false;
}

}  // namespace testhost
