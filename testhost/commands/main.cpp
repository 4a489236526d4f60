// ostrel-host: plays the host for a plug-in file, the way LightWave would load
// and drive it: shows what the host sees (inspect), saves and loads a node's
// values (save, load), renders an image through the node (render), and
// measures its cost and accuracy (bench, accuracy).
//
// The whole command line is parsed and checked before a command runs, so no
// file is read or written for a command line that is wrong. Exit status: 0 on
// success (and for --help, -h and --version), 1 when a file is refused or a
// check fails, 2 on a usage error. Output that cannot be written fails the
// run, and an interrupt leaves no temporary file behind.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <CLI.hpp>

#include "testhost/commands/commands.h"
#include "testhost/commands/number_options.h"
#include "testhost/commands/standard_output.h"
#include "testhost/files/interrupts.h"
#include "testhost/files/output_file.h"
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

// Set while a command runs: a plug-in that ends the process then (it calls
// exit) leaves a failure and no temporary file, not a success.
std::atomic<bool> commandRunning{false};
std::atomic<bool> endingTheCommand{false};

// The first thread to exit in the middle of a command cleans up and ends the
// run with 1; any other that exits meanwhile waits here for that end.
void onExitDuringACommand() {
    if (!commandRunning.load()) return;
    if (endingTheCommand.exchange(true)) {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    testhost::removeListedTemporaries();
    std::fprintf(stderr, "ostrel-host: the plug-in ended the process in the middle of the command\n");
    std::fflush(stderr);
    std::_Exit(1);
}

// The C library lets several threads run the exit handlers at once, each
// taking the next: one could end the process with the plug-in's status while
// another still cleans up. With a copy of the handler for every thread that
// could call exit (each render thread, and more), every one of them takes a
// copy, and none reaches the handlers after it.
constexpr int ExitHandlerCopies = 1024;

// The test hook of the output code: OSTREL_HOST_FAULT=rename:2 makes the
// second rename fail. False when it is set to anything else.
bool injectFaultFromEnvironment() {
    std::string text;
    if (!testhost::environmentValue("OSTREL_HOST_FAULT", &text) || text.empty()) return true;
    testhost::OutputStep step;
    int nth = 0;
    if (!testhost::parseOutputFault(text, &step, &nth)) return false;
    testhost::injectOutputFault(step, nth);
    return true;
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
            std::fprintf(stderr, "ostrel-host: unknown command %s\n",
                         testhost::quotedValue(argv[1]).c_str());
        } else {
            std::fprintf(stderr, "ostrel-host: %s\n", shortenedValues(error.what(), arguments).c_str());
        }
        std::fprintf(stderr, "run '%s' for the usage\n", help.c_str());
        return UsageError;
    }
    const CLI::App *chosen = program.get_subcommands().front();
    for (const auto &[command, run] : commands) {
        if (command != chosen) continue;
        commandRunning.store(true);
        const int status = run();
        commandRunning.store(false);
        return status;
    }
    return UsageError;
}

}  // namespace

int main(int argc, char **argv) {
    testhost::removeTemporariesOnInterrupt();
    const testhost::CrashStack crashStack;
    for (int i = 0; i < ExitHandlerCopies; ++i) std::atexit(onExitDuringACommand);
#if defined(_WIN32)
    // UTF-8 on the console while the program runs, as every text it prints is.
    const UINT codePage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
#endif
    if (!testhost::standardOutputIsOpen()) {
        std::fprintf(stderr,
                     "ostrel-host: standard output is closed: nothing could be printed, nothing done\n");
        return 1;
    }
    if (!injectFaultFromEnvironment()) {
        std::fprintf(stderr,
                     "ostrel-host: OSTREL_HOST_FAULT is not STEP:N (write, flush, close or rename)\n");
        return UsageError;
    }
    int status = runProgram(argc, argv);
    std::string error;
    if (!testhost::standardOutputWritten(&error)) {
        std::fprintf(stderr, "ostrel-host: %s\n", error.c_str());
        if (status == 0) status = 1;
    }
#if defined(_WIN32)
    if (codePage != 0) SetConsoleOutputCP(codePage);
#endif
    return status;
}
