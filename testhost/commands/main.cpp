// ostrel-host: plays the host for a plug-in file, the way LightWave would load
// and drive it: shows what the host sees (inspect), saves and loads a node's
// values (save, load), renders an image through the node (render), and
// measures its cost and accuracy (bench, accuracy).
//
// The whole command line is parsed and checked before a command runs, so no
// file is read or written for a command line that is wrong. Exit status: 0 on
// success (and for --help, -h and --version), 1 when a file is refused or a
// check fails, 2 on a usage error.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <CLI.hpp>

#include "testhost/commands/commands.h"

namespace {

constexpr int UsageError = 2;

const char Description[] =
    "ostrel-host plays LightWave's part for the Ostrel(mirp5) node plug-in: it loads a plug-in file\n"
    "as the host would and drives it through the host's services.\n"
    "Exit status: 0 success, 1 a file was refused or a check failed, 2 a usage error.";

}  // namespace

int main(int argc, char **argv) {
    CLI::App program(Description, "ostrel-host");
    program.set_version_flag("--version", "ostrel-host " OSTREL_VERSION,
                             "Print the release version and exit");
    program.require_subcommand(1);
    // Set before the commands are added: subcommands copy these defaults.
    program.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    // On Windows CLI11 would take "/x" for an option; here it is a path, as
    // under Wine, where the tests hand over Linux paths.
    program.allow_windows_style_options(false);

    using Adder = testhost::CommandRun (*)(CLI::App &);
    constexpr Adder adders[] = {
        testhost::addInspectCommand, testhost::addSaveCommand,  testhost::addLoadCommand,
        testhost::addRenderCommand,  testhost::addBenchCommand, testhost::addAccuracyCommand,
    };
    std::vector<std::pair<const CLI::App *, testhost::CommandRun>> commands;
    for (const Adder add : adders) {
        testhost::CommandRun run = add(program);
        const CLI::App *command = program.get_subcommands([](const CLI::App *) { return true; }).back();
        commands.emplace_back(command, std::move(run));
    }
    for (CLI::App *command : program.get_subcommands([](CLI::App *) { return true; })) {
        // CLI11 gives flags their own policy (the last one counts): a flag
        // given twice is an error, as an option given twice is. An option that
        // a command takes several times (render's --output) says so itself.
        for (CLI::Option *option : command->get_options([](CLI::Option *) { return true; })) {
            if (option == command->get_help_ptr()) continue;
            if (option->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll) continue;
            option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        }
        // --version is answered by every command alike.
        if (command->get_option_no_throw("--version") == nullptr) {
            command->set_version_flag("--version", "ostrel-host " OSTREL_VERSION,
                                      "Print the release version and exit");
        }
    }

    try {
        program.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
            return program.exit(error);
        const std::vector<CLI::App *> chosen = program.get_subcommands();
        const std::string help = chosen.empty() ? "ostrel-host --help"
                                                : "ostrel-host " + chosen.front()->get_name() + " --help";
        // CLI11 says only that a command is required when the first word names none.
        if (chosen.empty() && argc > 1 && argv[1][0] != '-') {
            std::fprintf(stderr, "ostrel-host: unknown command '%s'\n", argv[1]);
        } else {
            std::fprintf(stderr, "ostrel-host: %s\n", error.what());
        }
        std::fprintf(stderr, "run '%s' for the usage\n", help.c_str());
        return UsageError;
    }
    const CLI::App *chosen = program.get_subcommands().front();
    for (const auto &[command, run] : commands) {
        if (command == chosen) return run();
    }
    return UsageError;
}
