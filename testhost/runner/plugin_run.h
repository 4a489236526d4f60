// A command's work with the plug-in runs where the plug-in is loaded: by
// default in a process of its own, the runner, which is ostrel-host started
// again with RunnerArgument; with --in-process in ostrel-host's own, for a
// debugger. ostrel-host keeps everything else: it parses the arguments, reads
// the inputs, owns every output, prints the reports and handles the signals.
// So whatever the plug-in does to its process (it crashes, aborts, calls
// exit, never returns, prints, changes the locale or the floating-point
// state) ends as a report of ostrel-host's, never as ostrel-host's own end or
// as a result it cannot trust.
//
// A run: the command lays out a request (JSON: the plug-in file and what to
// do) and data (the pixels a render reads and writes) in a RunArea; the job
// of that name runs in the runner with a JobContext, sends what it finds back
// as records (parts of the report, findings), and ends; ostrel-host reads the
// records and the plug-in's output as they come, and watches the process:
// its end, how it ended, and the time it takes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "testhost/plugin/plugin_library.h"
#include "testhost/runner/process_state.h"
#include "testhost/runner/records.h"
#include "testhost/runner/run_area.h"

namespace testhost {

// The first argument that makes ostrel-host the runner.
inline constexpr char RunnerArgument[] = "--plug-in-runner";

// Longer than any sound run takes: the largest render, under a sanitizer, on
// one thread. A longer run (a bench of a billion samples) says so itself.
inline constexpr long DefaultTimeoutSeconds = 600;

struct RunSettings {
    bool inProcess = false;
    long timeoutSeconds = DefaultTimeoutSeconds;
    // The plug-in's unstripped twin for naming a crash's function and line:
    // a file, or a folder that holds one of the plug-in's name. Empty: the
    // folder symbols/ beside the plug-in, where a build tree keeps it, then
    // the plug-in itself.
    std::string symbols;
    // Shown about twenty times a second while a render runs; may be null.
    void (*progress)(int done, int total) = nullptr;
};

// What a run found that is not part of the command's result: each change the
// plug-in made to its process, and the output it printed.
struct RunFinding {
    std::string when;  // "load and activation", "evaluation", "unload", "the run"
    std::string what;
    std::string before;
    std::string after;
    bool inherited = false;  // the floating-point state or the locale
    bool fatal = false;      // a thread left running after the unload
};

struct RunResult {
    // The job ran to its end and its process then ended as it should.
    bool completed = false;
    // Why not: the plug-in's crash, abort, exit or hang, in words that name
    // the call that was running, the signal or exception and the place.
    std::string failure;
    // What the job sent, by key, in the order it came (parts sent before a
    // crash included).
    Record parts = Record::object();
    std::vector<RunFinding> findings;
    size_t outputLines = 0;
    size_t outputBytes = 0;
};

// The findings as rows of a report ("when", "what", "before", "after"), the
// plug-in's output among them.
Record findingRows(const RunResult &result);
// One finding in words: "the rounding: to nearest -> upward (during load and
// activation)".
std::string findingText(const RunFinding &finding);
// What the plug-in printed, in words; empty when it printed nothing.
std::string outputText(const RunResult &result);
// The findings that fail a render, bench or accuracy run (the floating-point
// state or the locale changed), in one message; empty when there are none.
std::string inheritedChanges(const RunResult &result);
// The findings that fail every command (a thread left running), likewise.
std::string fatalChanges(const RunResult &result);

// The plug-in's side of a command.
class JobContext;
using JobRun = void (*)(JobContext &context);
struct Job {
    const char *name;
    JobRun run;
};

class JobContext {
  public:
    const Record &request() const { return request_; }
    // The run's data, as ostrel-host laid it out.
    unsigned char *data() const { return area_.data(); }
    size_t dataSize() const { return area_.dataSize(); }
    RunStatus &status() const { return area_.status(); }

    // Sends `value` as the part `key` of the command's result.
    void send(const std::string &key, Record value);
    // Compares the process's state with the last checkpoint's (the first:
    // before anything was loaded) and sends each change as a finding made
    // during `when`. `unloaded`: the plug-in is unloaded now, and a thread it
    // left running is a finding too.
    void checkpoint(const char *when, bool unloaded = false);
    // Loads the plug-in file the request names ("plugin"), watched as the
    // run watches it.
    bool openPlugin(PluginLibrary *plugin, std::string *error);
    // A render's progress, for ostrel-host to show.
    static void progress(int done, int total);
    // Waits until ostrel-host sets `flag` (in the status); its value.
    uint32_t waitFor(const std::atomic<uint32_t> &flag) const;

  private:
    friend class PluginRun;
    friend int runnerMain(const std::vector<std::string> &arguments, const Job *jobs, size_t count);
    JobContext(const Record &request, RunArea &area, intptr_t records, RunResult *direct);
    void sendRecord(const Record &record);

    const Record &request_;
    RunArea &area_;
    intptr_t records_;   // the pipe to ostrel-host, or -1 in ostrel-host's own process
    RunResult *direct_;  // where records go in ostrel-host's own process
    ProcessState initial_;
    ProcessState last_;
    bool threadsLeft_ = false;
};

class ChildProcess;

// One run of a job, from ostrel-host's side.
class PluginRun {
  public:
    explicit PluginRun(const RunSettings &settings) : settings_(settings) {}

    // Lays out the request and `dataBytes` of data, zeroed. False, with a
    // message, when there is no memory for them.
    bool prepare(const Record &request, size_t dataBytes, std::string *error);
    unsigned char *data() const { return area_.data(); }
    RunStatus &status() const { return area_.status(); }
    // Called on ostrel-host's side with each part as it comes, while the
    // run goes on: what a job that waits for ostrel-host needs.
    void onPart(std::function<void(const std::string &key, const Record &value)> handler) {
        onPart_ = std::move(handler);
    }
    // Called once the plug-in's process is started (in ostrel-host's own
    // process: before the job), so that ostrel-host's own work meanwhile,
    // the copy of a render's pixels, goes on as that process starts.
    void onStart(std::function<void()> handler) { onStart_ = std::move(handler); }
    // Whether this run can write and read the plug-in's process's own
    // memory (its process is of its own, and the system lets it); then,
    // while it runs, the copies.
    bool reachesRunnerMemory() const;
    bool writeRunnerMemory(uint64_t address, const void *bytes, size_t size);
    bool readRunnerMemory(uint64_t address, void *bytes, size_t size);
    // Runs `job` and fills `result`; true when the run completed.
    bool run(const Job &job, RunResult *result);

  private:
    bool runInProcess(const Job &job, RunResult *result);
    bool runIsolated(const Job &job, RunResult *result);

    RunSettings settings_;
    Record request_;
    RunArea area_;
    std::function<void(const std::string &, const Record &)> onPart_;
    std::function<void()> onStart_;
    ChildProcess *child_ = nullptr;  // while an isolated run goes on
};

// The program as the runner: main's, when its first argument is
// RunnerArgument, with the jobs it may run. Returns the exit status.
int runnerMain(const std::vector<std::string> &arguments, const Job *jobs, size_t count);

}  // namespace testhost
