// ostrel-host: plays the host for a plug-in file, the way LightWave would load
// and drive it: shows what the host sees (inspect), saves and loads a node's
// values (save, load), renders an image through the node (render), and
// measures its cost and accuracy (bench, accuracy). Exit status 0 on success,
// 1 when the file is refused or a check fails, 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <CLI.hpp>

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
    {"bench", "bench PLUGIN [--json] [--samples N] [--repetitions R] [--only plugin|baseline [--gamma G]]",
     testhost::benchCommand},
    {"accuracy", "accuracy PLUGIN [--reference FILE] [--json]", testhost::accuracyCommand},
};

void printUsage(FILE *to) {
    std::fprintf(to, "usage: ostrel-host COMMAND ...\n");
    for (const Command &command : commands) std::fprintf(to, "  ostrel-host %s\n", command.usage);
}

// The commands already on CLI11, parsed as the whole program will be.
int runOnCli11(int argc, char **argv) {
    CLI::App program("ostrel-host: plays the host for a plug-in file", "ostrel-host");
    program.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    program.require_subcommand(1);
    program.allow_windows_style_options(false);
    const testhost::CommandRun render = testhost::addRenderCommand(program);
    try {
        program.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        if (error.get_exit_code() == 0) return program.exit(error);
        std::fprintf(stderr, "ostrel-host: %s\nrun 'ostrel-host %s --help'\n", error.what(), argv[1]);
        return 2;
    }
    return render();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        printUsage(argc < 2 ? stderr : stdout);
        std::fprintf(argc < 2 ? stderr : stdout, "  ostrel-host render --help\n");
        return argc < 2 ? 2 : 0;
    }
    if (std::strcmp(argv[1], "render") == 0) return runOnCli11(argc, argv);
    const std::vector<std::string> arguments(argv + 2, argv + argc);
    for (const Command &command : commands) {
        if (std::strcmp(argv[1], command.name) == 0) return command.run(arguments);
    }
    std::fprintf(stderr, "ostrel-host: unknown command '%s'\n", argv[1]);
    printUsage(stderr);
    return 2;
}
