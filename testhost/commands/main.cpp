// ostrel-host: plays the host for a plug-in file, the way LightWave would load
// and drive it: shows what the host sees (inspect), saves and loads a node's
// values (save, load), renders an image through the node (render), and
// measures its cost and accuracy (bench, accuracy).
//
// The whole command line is parsed and checked before a command runs, so no
// file is read or written for a command line that is wrong. Exit status: 0 on
// success (and for --help, -h and --version), 1 when a file is refused or a
// check fails, 2 on a usage error. Output that cannot be written fails the
// run, an interrupt leaves no temporary file behind, and a command that runs
// out of memory or threads says so and exits 1, every file as it was. The
// plug-in's code runs in a process of its own, ostrel-host started again as
// the runner (testhost/runner/plugin_run.h), unless a command is given
// --in-process.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <CLI.hpp>

#include "testhost/commands/commands.h"
#include "testhost/commands/number_options.h"
#include "testhost/commands/standard_output.h"
#include "testhost/files/faults.h"
#include "testhost/files/interrupts.h"
#include "testhost/files/process.h"
#include "testhost/files/system_files.h"

namespace {

constexpr int UsageError = 2;

const char Description[] =
    "ostrel-host plays LightWave's part for the Ostrel(mirp5) node plug-in: it loads a plug-in file\n"
    "as the host would and drives it through the host's services.\n"
    "Exit status: 0 success, 1 a file was refused or a check failed, 2 a usage error.";

// A usage error quotes an overlong or many-line value by its start only,
// wherever the parser's own message repeats it: a whole argument, or the
// value of an --option=value.
std::string shortenedValues(std::string message, const std::vector<std::string> &arguments) {
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        const size_t equals = argument.find('=');
        const bool option = argument.compare(0, 2, "--") == 0 && equals != std::string::npos;
        for (const std::string &value :
             {argument, option ? argument.substr(equals + 1) : std::string()}) {
            const std::string quoted = testhost::quotedValue(value);
            if (value.empty() || quoted == "'" + value + "'") continue;
            for (size_t at = message.find(value); at != std::string::npos; at = message.find(value, at)) {
                message.replace(at, value.size(), quoted);
                at += quoted.size();
            }
        }
    }
    return message;
}

// The test hook of the system calls (testhost/files/faults.h):
// OSTREL_HOST_FAULT=rename:2 makes the second rename fail. False when it is
// set to anything else.
bool injectFaultFromEnvironment() {
    std::string text;
    if (!testhost::environmentValue("OSTREL_HOST_FAULT", &text) || text.empty()) return true;
    return testhost::injectFaults(text);
}

// A command that the system refuses memory or a thread, where the command
// itself did not catch it and say what for: said here, exit 1. Every file of
// the run is as it was: its outputs went out of scope on the way here.
int runCatchingWhatTheSystemRefuses(const std::string &name, const testhost::CommandRun &run) {
    try {
        return run();
    } catch (const std::bad_alloc &) {
        testhost::printError(name, "not enough memory for the command; no file was written");
    } catch (const std::system_error &refused) {
        testhost::printError(name, std::string("the system refused the command a resource (") +
                                       refused.what() + "); no file was written");
    }
    return 1;
}

int runProgram(int argc, char **argv) {
    // As UTF-8: on Windows from the wide-character command line, which holds
    // every name a user types, as the code page's cannot.
    const std::vector<std::string> arguments = testhost::programArguments(argc, argv);
    std::vector<char *> pointers;
    for (const std::string &argument : arguments)
        pointers.push_back(const_cast<char *>(argument.c_str()));
    pointers.push_back(nullptr);
    argc = static_cast<int>(arguments.size());
    argv = pointers.data();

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
            testhost::printError("", "unknown command " + testhost::quotedValue(argv[1]));
        } else {
            testhost::printError("", shortenedValues(error.what(), arguments));
        }
        std::fprintf(stderr, "run '%s' for the usage\n", help.c_str());
        return UsageError;
    }
    const CLI::App *chosen = program.get_subcommands().front();
    for (const auto &[command, run] : commands) {
        if (command != chosen) continue;
        return runCatchingWhatTheSystemRefuses(command->get_name(), run);
    }
    return UsageError;
}

// The plug-in's side of each command, for the runner.
const testhost::Job Jobs[] = {
    testhost::inspectJob(), testhost::saveJob(),  testhost::loadJob(),
    testhost::renderJob(),  testhost::benchJob(), testhost::accuracyJob(),
};

}  // namespace

int main(int argc, char **argv) {
    // The plug-in's process: ostrel-host started by itself, which handles the
    // signals and owns the outputs; none of that here.
    if (argc > 1 && std::string(argv[1]) == testhost::RunnerArgument) {
        // The faults a test injects reach the render threads there too.
        if (!injectFaultFromEnvironment()) return UsageError;
        return testhost::runnerMain(testhost::programArguments(argc, argv), Jobs,
                                    sizeof Jobs / sizeof Jobs[0]);
    }
    testhost::removeTemporariesOnInterrupt();
    const testhost::Utf8Console console;
    // A report goes out in one write when its command flushes it, on every
    // system (printReportLine): a reader that goes after its first line
    // (`| head -1`) then has had it all, or the write fails and the command
    // replaces nothing.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    if (!testhost::standardOutputIsOpen()) {
        testhost::printError("", "standard output is closed: nothing could be printed, nothing done");
        return 1;
    }
    if (!injectFaultFromEnvironment()) {
        testhost::printError(
            "",
            "OSTREL_HOST_FAULT is not STEP:N[,STEP:N...] (create, write, fsync, close, chmod, "
            "rename, swap, unlink, dirsync, memory, thread or interrupt)");
        return UsageError;
    }
    int status = runProgram(argc, argv);
    std::string error;
    if (!testhost::standardOutputWritten(&error)) {
        testhost::printError("", error);
        if (status == 0) status = 1;
    }
    return status;
}
