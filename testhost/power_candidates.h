// The pow functions a Windows or a native build of the plug-in could take its
// results from, as this process can call them. `ostrel-host bench` times them
// and `ostrel-host accuracy` measures them against the correctly rounded
// reference, so the choice in node/power.h rests on figures from the same
// machine and the same corpus.
#pragma once

#include <vector>

namespace testhost {

struct PowerCandidate {
    const char *name;
    double (*function)(double, double);
};

// The candidates present in this process: the C library's pow natively; on
// Windows mingw-w64's own pow (linked into this program) and the pow of each
// system C runtime that can be loaded.
std::vector<PowerCandidate> powerCandidates();

}  // namespace testhost
