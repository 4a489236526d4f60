#include "testhost/runner/plugin_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "testhost/files/interrupts.h"
#include "testhost/files/system_files.h"
#include "testhost/runner/crash_capture.h"
#include "testhost/runner/plugin_output.h"
#include "testhost/runner/run_failure.h"
#include "testhost/runner/system_process.h"

namespace testhost {
namespace {

using Clock = std::chrono::steady_clock;

// The job running in this process, for its render's progress.
JobContext *activeContext = nullptr;
void (*directProgress)(int done, int total) = nullptr;

// "1 line", "3 lines".
std::string countText(size_t count, const char *noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// What the runner has that the request's job field names.
const Job *findJob(const Job *jobs, size_t count, const std::string &name) {
    for (size_t i = 0; i < count; ++i) {
        if (name == jobs[i].name) return &jobs[i];
    }
    return nullptr;
}

Record findingRecord(const std::string &when, const StateChange &change) {
    return {{"kind", "finding"},       {"when", when},          {"what", change.what},
            {"before", change.before}, {"after", change.after}, {"inherited", change.inherited},
            {"fatal", change.fatal}};
}

// A record of the job, into the result. False for a record of no known kind.
bool takeRecord(const Record &record, RunResult *result, bool *done) {
    const std::string kind = record.value("kind", "");
    if (kind == "part" && record.contains("key") && record["key"].is_string() &&
        record.contains("value")) {
        result->parts[record["key"].get<std::string>()] = record["value"];
        return true;
    }
    if (kind == "finding") {
        result->findings.push_back({record.value("when", ""), record.value("what", ""),
                                    record.value("before", ""), record.value("after", ""),
                                    record.value("inherited", false), record.value("fatal", false)});
        return true;
    }
    if (kind == "done") {
        *done = true;
        return true;
    }
    return false;
}

// --- A plug-in that ends ostrel-host's own process (--in-process) -----------

// Only a run in ostrel-host's own process has these. There the plug-in's
// exit() would end ostrel-host with the plug-in's status, a success for a
// run that failed. No output is open while plug-in code runs there (the
// commands open theirs once the plug-in is unloaded), so there is nothing
// to clean up: only the status to set.
std::atomic<bool> runningInProcess{false};
std::atomic<bool> endingInProcess{false};

void onExitInProcess() {
    if (!runningInProcess.load()) return;
    if (endingInProcess.exchange(true)) {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::fprintf(stderr, "ostrel-host: the plug-in ended the process in the middle of the command\n");
    std::fflush(stderr);
    std::_Exit(1);
}

// The C library lets several threads run the exit handlers at once, each
// taking the next: one could end the process with the plug-in's status while
// another still runs this one. With a copy for every thread that could call
// exit (each render thread, and more), every one of them takes a copy, and
// none reaches the end of the list.
constexpr int ExitHandlerCopies = 1024;

void handleExitsInProcess() {
    static std::atomic<bool> registered{false};
    if (registered.exchange(true)) return;
    for (int i = 0; i < ExitHandlerCopies; ++i) std::atexit(onExitInProcess);
}

// --- A plug-in that ends the runner's process --------------------------------

// The plug-in's exit() while the job runs is noted, so that the report says
// who ended the process and where; each thread that calls it takes a copy of
// the handler (see ExitHandlerCopies), the first notes it, the others wait
// for its end.
std::atomic<bool> jobRunning{false};
std::atomic<bool> endingJob{false};

void onExitInRunner() {
    if (!jobRunning.load()) return;
    if (endingJob.exchange(true)) {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    noteExit();
    std::_Exit(1);
}

// --- A thread that ends in the middle of a call -------------------------------

// The runner's own thread, beside the job's: every 20 ms it looks whether
// ostrel-host still runs (where the system does not end the runner with it)
// and whether a thread in the middle of a call into the plug-in has ended.
// Such a thread never comes back: its render would wait for it for ever.
// The process then ends, its call noted.
std::atomic<bool> watching{true};

// A crash that is noted ends the process at once, by the handler before
// ours or the system's; a sanitizer's runtime whose locks the crash left
// taken (several threads out of stack at once) may never get there: the
// process then ends once it has had time enough for its report.
constexpr auto CrashReportTime = std::chrono::seconds(10);

// The longest the plug-in's process may take to get ready to run its job (a
// process to start, and under Wine a Windows program) before it is ended as
// hung, where the timeout is shorter.
constexpr auto RunnerStartTime = std::chrono::seconds(60);

void watchThreads(RunStatus *status, std::string parent) {
    std::chrono::steady_clock::time_point crashSeen{};
    while (watching.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!parentRuns(parent)) std::_Exit(1);
        if (status->crash.state.load() == 2) {
            const auto now = std::chrono::steady_clock::now();
            if (crashSeen == std::chrono::steady_clock::time_point{}) crashSeen = now;
            if (now - crashSeen > CrashReportTime) std::_Exit(1);
        }
        for (int i = 0; i < RunCallSlots; ++i) {
            CallSlot &slot = status->slots[i];
            const uint64_t thread = slot.thread.load();
            if (slot.claimed.load() == 0 || slot.call.load() == 0 || thread == 0 || threadRuns(thread))
                continue;
            // A thread that ended as it gave its slot back is no finding.
            if (slot.claimed.load() == 0 || slot.thread.load() != thread) continue;
            CrashRecord &crash = status->crash;
            if (claimCrashRecord(crash, CrashKind::ThreadEnded, 0, i)) crash.state.store(2);
            std::fflush(stdout);
            std::_Exit(1);
        }
    }
}

// The hooks of every thread that claims a call slot here.
void threadClaimedSlot() {
    prepareThreadForCrashes();
    if (CallSlot *slot = threadCallSlot()) slot->thread.store(currentThreadId());
}

void threadReleasesSlot() {
    if (CallSlot *slot = threadCallSlot()) slot->thread.store(0);
    releaseThreadForCrashes();
}

// An interrupt that came while the plug-in's process ended is ostrel-host's
// to end the run with (Windows handles it on a thread of its own, which may
// not have got there yet).
void letAPendingInterruptEndTheRun() {
    if (!interruptPending()) return;
    for (int i = 0; i < 100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

Record findingRows(const RunResult &result) {
    Record rows = Record::array();
    for (const RunFinding &finding : result.findings) {
        rows.push_back({{"when", finding.when},
                        {"what", finding.what},
                        {"before", finding.before},
                        {"after", finding.after}});
    }
    if (result.outputLines > 0 || result.outputBytes > 0) {
        rows.push_back({{"when", "the run"},
                        {"what", "output"},
                        {"before", "none"},
                        {"after", countText(result.outputLines, "line") + ", " +
                                      countText(result.outputBytes, "byte")}});
    }
    return rows;
}

std::string findingText(const RunFinding &finding) {
    return finding.what + ": " + finding.before + " -> " + finding.after + " (during " + finding.when +
           ")";
}

std::string outputText(const RunResult &result) {
    if (result.outputLines == 0 && result.outputBytes == 0) return "";
    return "the plug-in printed " + countText(result.outputLines, "line") + ", " +
           countText(result.outputBytes, "byte") +
           ", on its standard output and error (shown on standard error, each line prefixed 'plug-in: ')";
}

namespace {

// The findings of one kind after `lead`, in one message; empty when there
// are none.
std::string changesOfKind(const RunResult &result, bool RunFinding::*kind, const char *lead) {
    std::string changes;
    for (const RunFinding &finding : result.findings) {
        if (finding.*kind) changes += (changes.empty() ? "" : "; ") + findingText(finding);
    }
    return changes.empty() ? changes : lead + changes;
}

}  // namespace

std::string inheritedChanges(const RunResult &result) {
    return changesOfKind(result, &RunFinding::inherited,
                         "the plug-in changed what a host's renderer would inherit from it: ");
}

std::string fatalChanges(const RunResult &result) {
    return changesOfKind(result, &RunFinding::fatal,
                         "the plug-in left its own code running where a host would crash: ");
}

// --- The job's side ----------------------------------------------------------

JobContext::JobContext(const Record &request, RunArea &area, intptr_t records, RunResult *direct)
    : request_(request), area_(area), records_(records), direct_(direct) {
    initial_ = last_ = captureProcessState();
    activeContext = this;
}

void JobContext::sendRecord(const Record &record) {
    if (direct_ != nullptr) {
        bool done = false;
        takeRecord(record, direct_, &done);
        return;
    }
    const std::string framed = encodeRecord(record);
    // ostrel-host gone: the process ends with it (it was told to).
    writeToPipe(records_, framed.data(), framed.size());
}

void JobContext::send(const std::string &key, Record value) {
    sendRecord({{"kind", "part"}, {"key", key}, {"value", std::move(value)}});
}

void JobContext::checkpoint(const char *when, bool unloaded) {
    const ProcessState now = captureProcessState();
    for (const StateChange &change : stateChanges(last_, now)) sendRecord(findingRecord(when, change));
    // In ostrel-host's own process its own threads come and go (a
    // sanitizer's among them): only the runner's process counts them.
    if (unloaded && direct_ == nullptr) {
        bool any = false;
        const StateChange left = threadsLeft(initial_, now, &any);
        if (any) sendRecord(findingRecord(when, left));
        threadsLeft_ = threadsLeft_ || any;
    }
    last_ = now;
}

bool JobContext::openPlugin(PluginLibrary *plugin, std::string *error) {
    const Record &path = request_["plugin"];
    if (!path.is_string()) {
        *error = "the request names no plug-in";
        return false;
    }
    if (!testhost::openPlugin(path.get<std::string>(), plugin, error)) return false;
    status().pluginBegin = plugin->imageBegin;
    status().pluginEnd = plugin->imageEnd;
    watchPluginHandlers(*plugin);
    return true;
}

uint32_t JobContext::waitFor(const std::atomic<uint32_t> &flag) const {
    for (;;) {
        const uint32_t value = flag.load();
        if (value != 0) return value;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void JobContext::progress(int done, int total) {
    if (activeContext == nullptr) return;
    RunStatus &status = activeContext->status();
    status.progressTotal.store(total);
    status.progressDone.store(done);
    if (directProgress != nullptr) directProgress(done, total);
}

// --- ostrel-host's side ------------------------------------------------------

bool PluginRun::prepare(const Record &request, size_t dataBytes, std::string *error) {
    request_ = request;
    const std::string text = recordBytes(request_);
    // Room for the job's name too.
    return area_.create(text.size() + 256, dataBytes, !settings_.inProcess, error);
}

bool PluginRun::reachesRunnerMemory() const {
    // The system's answer comes with the first copy; Windows has none.
    return !settings_.inProcess && ChildProcess::reachesMemory();
}

bool PluginRun::writeRunnerMemory(uint64_t address, const void *bytes, size_t size) {
    return child_ != nullptr && child_->writeMemory(address, bytes, size);
}

bool PluginRun::readRunnerMemory(uint64_t address, void *bytes, size_t size) {
    return child_ != nullptr && child_->readMemory(address, bytes, size);
}

bool PluginRun::run(const Job &job, RunResult *result) {
    *result = RunResult();
    request_["job"] = job.name;
    if (!area_.setRequest(recordBytes(request_))) {
        result->failure = "the request does not fit its room";
        return false;
    }
    return settings_.inProcess ? runInProcess(job, result) : runIsolated(job, result);
}

bool PluginRun::runInProcess(const Job &job, RunResult *result) {
    handleExitsInProcess();
    directProgress = settings_.progress;
    {
        const CallSlotClaim claim;
        if (onStart_) onStart_();
        JobContext context(request_, area_, -1, result);
        runningInProcess.store(true);
        job.run(context);
        runningInProcess.store(false);
        activeContext = nullptr;
    }
    directProgress = nullptr;
    result->completed = true;
    return true;
}

bool PluginRun::runIsolated(const Job &job, RunResult *result) {
    (void)job;  // named in the request
    ChildProcess child;
    if (!child.start({RunnerArgument}, area_, &result->failure)) return false;
    child_ = &child;
    if (onStart_) onStart_();
    const RunStatus &status = area_.status();
    PluginOutput output(stderr);
    RecordReader reader;
    std::string recordError;
    bool done = false;
    bool timedOut = false;
    ChildEnd end;
    // The plug-in's time counts from the moment its process is ready to run
    // its job: the seconds a busy machine (or Wine) takes to start a process
    // are none of the plug-in's. A process that never gets that far is
    // ended as hung all the same, after the longer of the two.
    const auto timeout = std::chrono::seconds(settings_.timeoutSeconds);
    Clock::time_point deadline = Clock::now() + std::max<std::chrono::seconds>(timeout, RunnerStartTime);
    bool jobStarted = false;
    Clock::time_point nextProgress = Clock::now();
    static char buffer[1 << 16];
    for (;;) {
        // Asked first, read after: what a process that has ended wrote is all there.
        const bool ended = child.ended(&end);
        for (long count; (count = child.read(ChildStream::Records, buffer, sizeof buffer)) > 0;)
            reader.add(buffer, static_cast<size_t>(count));
        for (long count; (count = child.read(ChildStream::Output, buffer, sizeof buffer)) > 0;)
            output.add(buffer, static_cast<size_t>(count));
        Record record;
        while (recordError.empty() && reader.next(&record, &recordError)) {
            if (!takeRecord(record, result, &done)) recordError = "a record of no known kind";
            if (onPart_ && record.value("kind", "") == "part" && recordError.empty())
                onPart_(record["key"].get<std::string>(), record["value"]);
        }
        if (ended) break;
        const Clock::time_point now = Clock::now();
        if (!jobStarted && status.started.load() != 0) {
            jobStarted = true;
            deadline = now + timeout;
        }
        if (now >= deadline && !timedOut) timedOut = true;
        if (timedOut || !recordError.empty()) {
            child.kill();
            child.waitForActivity(10);
            continue;
        }
        if (settings_.progress != nullptr && now >= nextProgress && status.progressTotal.load() > 0) {
            settings_.progress(status.progressDone.load(), status.progressTotal.load());
            nextProgress = now + std::chrono::milliseconds(50);
        }
        child.waitForActivity(50);
    }
    child_ = nullptr;
    output.finish();
    result->outputLines = output.lines();
    result->outputBytes = output.bytes();

    FailureContext context;
    context.pluginPath = request_.value("plugin", "");
    context.symbols = settings_.symbols;
    context.timeoutSeconds = settings_.timeoutSeconds;
    if (timedOut) {
        result->failure = describeTimeout(status, context);
    } else if (!recordError.empty()) {
        result->failure = "the plug-in's process sent " + recordError + ", " + runningCalls(status, -1);
    } else if (done && !end.signalled && end.code == 0) {
        result->completed = true;
    } else {
        result->failure = describeRunEnd(status, end, done, context);
    }
    if (!result->completed) letAPendingInterruptEndTheRun();
    return result->completed;
}

// --- The runner's main -------------------------------------------------------

int runnerMain(const std::vector<std::string> &arguments, const Job *jobs, size_t count) {
    // ostrel-host --plug-in-runner RECORDS AREA SIZE PARENT
    if (arguments.size() != 6) {
        std::fprintf(stderr, "ostrel-host: %s is for ostrel-host's own use\n", RunnerArgument);
        return 2;
    }
    if (!prepareRunnerProcess(arguments[5])) return 1;
    // Kept to the process's end: a crash handler or an exit handler of a
    // thread still running may write to it as long as the process lives.
    static RunArea &area = *new RunArea;
    std::string error;
    if (!area.open(arguments[3], arguments[4], &error)) {
        std::fprintf(stderr, "ostrel-host: %s\n", error.c_str());
        return 1;
    }
    const intptr_t records = handleOfText(arguments[2]);
    RunStatus &status = area.status();
    useCallSlots(status.slots, RunCallSlots);
    setCallThreadHooks({threadClaimedSlot, threadReleasesSlot});
    Record request;
    const Job *job = recordOfBytes(area.request(), &request) && request.is_object()
                         ? findJob(jobs, count, request.value("job", ""))
                         : nullptr;
    if (job == nullptr) {
        std::fprintf(stderr, "ostrel-host: the runner was asked for no job it has\n");
        return 1;
    }
    captureCrashes(&status, finalName(request.value("plugin", "")));
    // What the plug-in prints goes out at once, so that none is lost in a
    // buffer when its process dies.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    for (int i = 0; i < ExitHandlerCopies; ++i) std::atexit(onExitInRunner);
    std::thread watcher(watchThreads, &status, arguments[5]);
    status.started.store(1);
    {
        const CallSlotClaim claim;
        JobContext context(request, area, records, nullptr);
        jobRunning.store(true);
        job->run(context);
        jobRunning.store(false);
        context.sendRecord({{"kind", "done"}});
        activeContext = nullptr;
        // A thread of the plug-in's that still runs must not get to crash
        // the process as it ends: it ends now, as it is.
        if (context.threadsLeft_) std::_Exit(0);
    }
    watching.store(false);
    watcher.join();
    return 0;
}

}  // namespace testhost
