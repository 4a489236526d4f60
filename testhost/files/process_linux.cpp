#include <cstdlib>

#include "testhost/files/process.h"

namespace testhost {

std::vector<std::string> programArguments(int argc, char **argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool environmentValue(const char *name, std::string *value) {
    const char *text = std::getenv(name);
    if (text == nullptr) return false;
    *value = text;
    return true;
}

// A crash is a signal here, which ends the process as shells expect.
void endCrashesWithTheirStatus(CrashNote) {}

}  // namespace testhost
