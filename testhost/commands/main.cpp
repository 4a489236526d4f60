// ostrel-host: plays the host for a plug-in file, the way LightWave would load
// and drive it: shows what the host sees (inspect), saves and loads a node's
// values (save, load), renders an image through the node (render), and
// measures its cost and accuracy (bench, accuracy). Exit status 0 on success,
// 1 when the file is refused or a check fails, 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testhost/commands/commands.h"

namespace {

struct Command {
    const char *name;
    const char *usage;
    int (*run)(const std::vector<std::string> &arguments);
};

constexpr Command commands[] = {
    {"inspect", "inspect PLUGIN [--json] [--headless]", testhost::inspectCommand},
    {"save", "save PLUGIN FILE [--color R,G,B] [--gamma G]", testhost::saveCommand},
    {"load", "load PLUGIN FILE", testhost::loadCommand},
    {"render", "render [PLUGIN] [--input IMAGE] [--gamma G] ... (render --help)", testhost::renderCommand},
    {"bench", "bench PLUGIN [--json] [--samples N] [--repetitions R] [--only plugin|baseline [--gamma G]]",
     testhost::benchCommand},
    {"accuracy", "accuracy PLUGIN [--reference FILE] [--json]", testhost::accuracyCommand},
};

void printUsage(FILE *to) {
    std::fprintf(to, "usage: ostrel-host COMMAND ...\n");
    for (const Command &command : commands) std::fprintf(to, "  ostrel-host %s\n", command.usage);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        printUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const std::vector<std::string> arguments(argv + 2, argv + argc);
    for (const Command &command : commands) {
        if (std::strcmp(argv[1], command.name) == 0) return command.run(arguments);
    }
    std::fprintf(stderr, "ostrel-host: unknown command '%s'\n", argv[1]);
    printUsage(stderr);
    return 2;
}
