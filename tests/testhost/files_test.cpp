// What ostrel-host does with the files a user names: every input is checked
// before it is read, and every output appears whole or not at all, keeps
// the mode of the file it replaces, replaces a link rather than the file it
// leads to, is refused while another run writes it, and goes by its folder
// wherever that goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include <thread>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#endif

#include "testhost/files/faults.h"
#include "testhost/files/input_file.h"
#include "testhost/files/interrupts.h"
#include "testhost/files/output_set.h"
#include "testhost/files/system_files.h"
#include "testhost/files/visible_text.h"
#include "tests/testhost/test_files.h"
#if defined(_WIN32)
#include "testhost/files/windows_paths.h"
#endif

namespace testhost {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
  public:
    void SetUp() override {
        folder = testFilePath("files");
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        clearFaults();
        fs::remove_all(folder);
    }

    std::string path(const std::string &name) const { return (folder / name).string(); }
    void put(const std::string &name, const std::string &contents) const {
        std::ofstream(path(name), std::ios::binary) << contents;
    }
    std::string contents(const std::string &name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator(folder))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    // Empties the folder for the next round of a test.
    void empty() const {
        for (const auto &entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    }

    fs::path folder;
};

// A set of outputs, each given its contents, declared, opened and committed.
struct Written {
    const char *name;
    std::string contents;
};
bool writeSet(const Files &files, const std::vector<Written> &outputs, std::string *error) {
    OutputSet set;
    for (const Written &output : outputs) set.write(files.path(output.name), "--output");
    if (set.open(error) != 0) return false;
    for (size_t i = 0; i < outputs.size(); ++i)
        set.file(i).write(outputs[i].contents.data(), outputs[i].contents.size());
    return set.commit(error);
}

// --- Reading -------------------------------------------------------------------

struct ReadCase {
    const char *name;
    const char *target;  // in the test's folder; "" for the folder itself
    size_t maxBytes;
    const char *error;  // what the message says; nullptr when the read succeeds
};

void PrintTo(const ReadCase &c, std::ostream *out) { *out << c.name; }

class ReadInput : public Files, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadInput, ChecksKindAndSizeFirst) {
    put("ten", "0123456789");
    put("empty", "");
    fs::create_directory(path("folder"));
    const ReadCase &c = GetParam();
    FileBytes bytes = {1, 2, 3};
    std::string error;
    const bool read = readInputFile(path(c.target), c.maxBytes, &bytes, &error);
    if (c.error == nullptr) {
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), contents(c.target));
    } else {
        EXPECT_FALSE(read);
        EXPECT_TRUE(bytes.empty()) << "nothing is kept of a refused file";
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_NE(error.find(c.target), std::string::npos) << "the message names the file: " << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadInput,
    ::testing::Values(ReadCase{"Whole", "ten", 10, nullptr}, ReadCase{"Empty", "empty", 10, nullptr},
                      ReadCase{"OneByteTooLarge", "ten", 9, "10 bytes, more than the 9 bytes"},
                      ReadCase{"Missing", "missing", 10, "cannot read"},
                      ReadCase{"Directory", "folder", 10, "is a directory"}),
    [](const auto &param) { return std::string(param.param.name); });

#if !defined(_WIN32)
TEST(ReadInputDevice, EndlessDeviceIsRefusedUnread) {
    FileBytes bytes;
    std::string error;
    EXPECT_FALSE(readInputFile("/dev/zero", 1 << 20, &bytes, &error));
    EXPECT_NE(error.find("/dev/zero is a device"), std::string::npos) << error;
}

// A file of /proc states no size but has contents: it is not read as a file
// that changed while it was read.
TEST(ReadInputDevice, SpecialFileOfAnotherLengthIsRefusedAsSuch) {
    FileBytes bytes;
    std::string error;
    EXPECT_FALSE(readInputFile("/proc/version", 1 << 20, &bytes, &error));
    EXPECT_NE(error.find("/proc/version is a special file: its stated size of 0 bytes is not its length"),
              std::string::npos)
        << error;
}

TEST_F(Files, APipeWithoutWriterIsRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    FileBytes bytes;
    std::string error;
    EXPECT_FALSE(readInputFile(path("pipe"), 1 << 20, &bytes, &error));
    EXPECT_NE(error.find("pipe is a pipe, not a file"), std::string::npos) << error;
}

TEST_F(Files, AnOutputOverADeviceIsRefused) {
    std::string error;
    EXPECT_FALSE(writeOutputFile("/dev/null", "x", 1, &error));
    EXPECT_NE(error.find("/dev/null is a device, not a file"), std::string::npos) << error;
}

// --- An interrupt ------------------------------------------------------------

// How a child process ended: the signal it died of, or its exit status.
struct Ending {
    int signal = 0;
    int status = -1;
};

// Runs `interrupt` in a child process that has the interrupt handlers and an
// output of out.pfm open and half written, its lock and temporary made.
template <typename Interrupt>
Ending endingOfAnInterruptedChild(const Files &files, Interrupt interrupt) {
    const pid_t child = fork();
    if (child == 0) {
        removeTemporariesOnInterrupt();
        OutputSet set;
        set.write(files.path("out.pfm"), "--output");
        std::string error;
        if (set.open(&error) != 0) _exit(2);
        set.file(0).write("half", 4);
        interrupt();
        _exit(3);  // not reached: the interrupt ends the run
    }
    int waited = 0;
    Ending ending;
    if (child == -1 || waitpid(child, &waited, 0) != child) return ending;
    if (WIFSIGNALED(waited)) ending.signal = WTERMSIG(waited);
    if (WIFEXITED(waited)) ending.status = WEXITSTATUS(waited);
    return ending;
}

// Interrupts are held for the whole process: a signal that reaches another
// thread (a plug-in may have threads) while outputs go in waits until the
// hold ends, and then ends the run as it would have.
TEST_F(Files, AnInterruptWaitsForTheHoldWhicheverThreadItReaches) {
    put("out.pfm", "old");
    const Ending ending = endingOfAnInterruptedChild(*this, [this] {
        InterruptsHeld held;
        std::thread other([] { kill(getpid(), SIGTERM); });
        other.join();
        usleep(100 * 1000);
        put("still-running", "");
    });
    EXPECT_EQ(ending.signal, SIGTERM);
    EXPECT_EQ(contents("out.pfm"), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"out.pfm", "still-running"}));
}

// A run interrupted while it writes an output leaves no temporary file and
// no lock, the older target as it was, and then dies of the signal itself,
// as a shell running it in a loop must see to stop.
TEST_F(Files, AnInterruptRemovesWhatTheRunMadeAndTheRunDiesOfIt) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU}) {
        put("out.pfm", "old");
        const Ending ending = endingOfAnInterruptedChild(*this, [signal] { raise(signal); });
        EXPECT_EQ(ending.signal, signal) << "exit status " << ending.status;
        EXPECT_EQ(contents("out.pfm"), "old");
        EXPECT_EQ(names(), std::vector<std::string>{"out.pfm"}) << "signal " << signal;
    }
}
#endif

// --- Writing -------------------------------------------------------------------

TEST_F(Files, OutputReplacesTheTargetWholeAndLeavesNothingElse) {
    put("out.pfm", "old");
    std::string error;
    ASSERT_TRUE(writeOutputFile(path("out.pfm"), "new contents", 12, &error)) << error;
    EXPECT_EQ(contents("out.pfm"), "new contents");
    EXPECT_EQ(names(), std::vector<std::string>{"out.pfm"});
}

TEST_F(Files, AnOutputThatIsNotCommittedLeavesTheTargetAlone) {
    put("out.pfm", "old");
    {
        OutputSet set;
        set.write(path("out.pfm"), "--output");
        std::string error;
        ASSERT_EQ(set.open(&error), 0) << error;
        set.file(0).write("half", 4);
    }
    EXPECT_EQ(contents("out.pfm"), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"out.pfm"});
}

TEST_F(Files, AnOutputInAMissingFolderFailsWithAMessage) {
    std::string error;
    EXPECT_FALSE(writeOutputFile(path("no-such-folder/out.pfm"), "x", 1, &error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_NE(error.find("out.pfm"), std::string::npos) << error;
    EXPECT_TRUE(names().empty());
}

TEST_F(Files, AnOutputOverADirectoryIsRefusedByNameAndLeavesIt) {
    fs::create_directory(path("out.pfm"));
    std::string error;
    EXPECT_FALSE(writeOutputFile(path("out.pfm"), "x", 1, &error));
    EXPECT_NE(error.find("out.pfm is a directory, not a file"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(path("out.pfm")));
    EXPECT_EQ(names(), std::vector<std::string>{"out.pfm"});
}

// A temporary file and a lock have short names of their own: a target whose
// name is as long as a name can be still gets them beside it.
TEST_F(Files, AnOutputOfTheLongestNameIsWritten) {
    const std::string name = std::string(250, 'n') + ".pfm";
    std::string error;
    ASSERT_TRUE(writeOutputFile(path(name), "whole", 5, &error)) << error;
    EXPECT_EQ(contents(name), "whole");
    EXPECT_EQ(names(), std::vector<std::string>{name});
}

// Two outputs, or an output and a file the command reads, that are one
// file: a usage error (2) before anything is made.
TEST_F(Files, NamesOfOneFileAreRefusedBeforeAnythingIsMade) {
    put("in.pfm", "input");
    fs::create_directory(path("sub"));
    const struct {
        const char *name;
        std::vector<std::string> written;
        std::vector<std::string> read;
        const char *error;
    } cases[] = {
        {"twice", {"a.pfm", "sub/../a.pfm"}, {}, "give the outputs other names"},
        {"an input", {"in.pfm"}, {"in.pfm"}, "an output never replaces a file the command reads"},
        {"an input by another name",
         {"./in.pfm"},
         {"sub/../in.pfm"},
         "never replaces a file the command reads"},
    };
    for (const auto &c : cases) {
        OutputSet set;
        for (const std::string &name : c.written) set.write(path(name), "--output");
        for (const std::string &name : c.read) set.read(path(name), "--input");
        std::string error;
        EXPECT_EQ(set.open(&error), 2) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(names(), (std::vector<std::string>{"in.pfm", "sub"})) << c.name;
    }
}

#if defined(_WIN32)
// Another program may hold the target for a moment (a viewer of the old
// file, a virus scanner); Windows then refuses the rename, which is retried.
TEST_F(Files, AnOutputWaitsForAProgramThatHoldsTheTargetForAMoment) {
    put("out.pfm", "old");
    HANDLE held = CreateFileW(systemPath(path("out.pfm")).c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread release([held] {
        Sleep(300);
        CloseHandle(held);
    });
    std::string error;
    const bool written = writeOutputFile(path("out.pfm"), "new", 3, &error);
    release.join();
    ASSERT_TRUE(written) << error;
    EXPECT_EQ(contents("out.pfm"), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"out.pfm"});
}

// Held for longer, the target cannot be replaced: the output fails, and the
// target and the folder are as they were.
TEST_F(Files, AnOutputWhoseTargetStaysHeldFailsAndLeavesNothing) {
    put("out.pfm", "old");
    HANDLE held = CreateFileW(systemPath(path("out.pfm")).c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::string error;
    const bool written = writeOutputFile(path("out.pfm"), "new", 3, &error);
    CloseHandle(held);
    EXPECT_FALSE(written);
    EXPECT_NE(error.find("another program is using the file"), std::string::npos) << error;
    EXPECT_EQ(contents("out.pfm"), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"out.pfm"});
}

// A hidden or system file stays hidden or system when it is replaced.
TEST_F(Files, AReplacedFileKeepsItsHiddenAndSystemAttributes) {
    put("out.pfm", "old");
    put("plain.pfm", "old");
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    ASSERT_TRUE(SetFileAttributesW(systemPath(path("out.pfm")).c_str(), kept));
    std::string error;
    ASSERT_TRUE(writeSet(*this, {{"out.pfm", "new"}, {"plain.pfm", "new"}}, &error)) << error;
    EXPECT_EQ(contents("out.pfm"), "new");
    EXPECT_EQ(GetFileAttributesW(systemPath(path("out.pfm")).c_str()) & kept, kept);
    EXPECT_EQ(GetFileAttributesW(systemPath(path("plain.pfm")).c_str()) & kept, 0u);
}

// Windows keeps these names for devices in every folder; under the long-path
// prefix they would be plain names other programs could not open. And a name
// with a character Windows does not allow is said to be one, not missing.
TEST(WindowsNames, AreRefusedWithTheirReason) {
    EXPECT_TRUE(isDeviceName("nul.tar.pfm"));
    EXPECT_TRUE(isDeviceName("COM\xC2\xB2.png"));
    for (const char *name :
         {"a<b.pfm", "a?.pfm", "a|b.pfm", "a:b.pfm", "a\x01.pfm", "a.pfm.", "a.pfm "}) {
        EXPECT_NE(nameRefusal(name).find("not a name Windows allows"), std::string::npos) << name;
    }
    EXPECT_EQ(nameRefusal(std::string(255, 'n')), "");
    EXPECT_EQ(nameRefusal(std::string(256, 'n')), "File name too long");
}

// The folder an output goes into is held while the set is open: no other
// program renames it, and the outputs land where they were named.
TEST_F(Files, AFolderWithOutputsInItCannotBeRenamedMeanwhile) {
    fs::create_directory(path("out"));
    OutputSet set;
    set.write(path("out/a.pfm"), "--output");
    std::string error;
    ASSERT_EQ(set.open(&error), 0) << error;
    set.file(0).write("new", 3);
    EXPECT_FALSE(MoveFileExW(systemPath(path("out")).c_str(), systemPath(path("moved")).c_str(), 0));
    ASSERT_TRUE(set.commit(&error)) << error;
    EXPECT_EQ(contents("out/a.pfm"), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"out"});
}
#else
// A replaced file keeps its permission bits and, where the process may give
// them, its owner and group, as `sed -i` and editors' safe saves do; a new
// file follows the umask.
TEST_F(Files, AReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
    put("private.pfm", "old");
    put("read-only.pfm", "old");
    ASSERT_EQ(chmod(path("private.pfm").c_str(), 0600), 0);
    ASSERT_EQ(chmod(path("read-only.pfm").c_str(), 0444), 0);
    // Root may give a file to anyone: the file keeps its owner then.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(path("private.pfm").c_str(), 65534, 65534), 0);
    }
    const mode_t umaskBefore = umask(027);
    std::string error;
    const bool written = writeSet(
        *this, {{"private.pfm", "new"}, {"read-only.pfm", "new"}, {"new.pfm", "new"}}, &error);
    umask(umaskBefore);
    ASSERT_TRUE(written) << error;
    struct stat status;
    ASSERT_EQ(stat(path("private.pfm").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(status.st_uid, 65534u);
        EXPECT_EQ(status.st_gid, 65534u);
    }
    ASSERT_EQ(stat(path("read-only.pfm").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0444u);
    ASSERT_EQ(stat(path("new.pfm").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(contents("private.pfm"), "new");
}

// A symbolic link is replaced as a link: the file it leads to is neither
// moved, changed nor removed, whether the set goes in or fails.
TEST_F(Files, ALinkIsReplacedAndWhatItLeadsToIsKept) {
    for (const bool failing : {false, true}) {
        empty();
        put("target.pfm", "target");
        fs::create_symlink("target.pfm", path("link.pfm"));
        fs::create_symlink("missing.pfm", path("dangling.pfm"));
        if (failing) injectFaults("rename:1");
        std::string error;
        const bool written = writeSet(
            *this, {{"link.pfm", "new link"}, {"dangling.pfm", "new dangling"}, {"b.pfm", "b"}}, &error);
        clearFaults();
        EXPECT_EQ(contents("target.pfm"), "target");
        if (failing) {
            EXPECT_FALSE(written);
            EXPECT_TRUE(fs::is_symlink(path("link.pfm")));
            EXPECT_TRUE(fs::is_symlink(path("dangling.pfm")));
            EXPECT_EQ(names(), (std::vector<std::string>{"dangling.pfm", "link.pfm", "target.pfm"}));
        } else {
            ASSERT_TRUE(written) << error;
            EXPECT_FALSE(fs::is_symlink(path("link.pfm")));
            EXPECT_EQ(contents("link.pfm"), "new link");
            EXPECT_EQ(contents("dangling.pfm"), "new dangling");
            EXPECT_EQ(names(),
                      (std::vector<std::string>{"b.pfm", "dangling.pfm", "link.pfm", "target.pfm"}));
        }
    }
}

// An output's folder that is moved while the set is open: the set says so
// once and goes in nowhere, and its temporary files and locks are removed
// from where the folder went.
TEST_F(Files, AFolderMovedMeanwhileIsSaidOnceAndKeepsNothingOfTheRun) {
    fs::create_directory(path("out"));
    put("out/a.pfm", "old");
    OutputSet set;
    set.write(path("out/a.pfm"), "--output");
    set.write(path("out/b.pfm"), "--output");
    std::string error;
    ASSERT_EQ(set.open(&error), 0) << error;
    set.file(0).write("new", 3);
    fs::rename(path("out"), path("moved"));
    EXPECT_FALSE(set.commit(&error));
    EXPECT_NE(error.find("was moved or removed while ostrel-host ran"), std::string::npos) << error;
    EXPECT_EQ(error.find("cannot remove"), std::string::npos) << error;
    EXPECT_EQ(contents("moved/a.pfm"), "old");
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(path("moved")))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"a.pfm"});
}

// Temporary files and locks held by an interrupted run are removed through
// the folder's descriptor, wherever the folder went.
TEST_F(Files, AnInterruptRemovesTheTemporariesOfAFolderThatMoved) {
    fs::create_directory(path("out"));
    const pid_t child = fork();
    if (child == 0) {
        removeTemporariesOnInterrupt();
        OutputSet set;
        set.write(path("out/a.pfm"), "--output");
        std::string error;
        if (set.open(&error) != 0) _exit(2);
        fs::rename(path("out"), path("moved"));
        raise(SIGTERM);
        _exit(3);
    }
    int waited = 0;
    ASSERT_EQ(waitpid(child, &waited, 0), child);
    EXPECT_TRUE(WIFSIGNALED(waited) && WTERMSIG(waited) == SIGTERM);
    EXPECT_TRUE(fs::is_empty(path("moved")));
}
#endif

// --- A lock for the set's names ------------------------------------------------

// A second set onto any name of a set that is open is refused, naming the
// file (exit 1); once the first is done, its lock is gone and a set goes in.
TEST_F(Files, ASecondSetOntoANameBeingWrittenIsRefused) {
    put("b.pfm", "old");
    OutputSet first;
    first.write(path("a.pfm"), "--output");
    first.write(path("b.pfm"), "--output");
    std::string error;
    ASSERT_EQ(first.open(&error), 0) << error;
    {
        OutputSet second;
        second.write(path("c.pfm"), "--output");
        second.write(path("b.pfm"), "--output");
        EXPECT_EQ(second.open(&error), 1);
        EXPECT_NE(error.find("b.pfm is being written by another run of ostrel-host"), std::string::npos)
            << error;
    }
    first.file(0).write("first a", 7);
    first.file(1).write("first b", 7);
    ASSERT_TRUE(first.commit(&error)) << error;
    EXPECT_EQ(names(), (std::vector<std::string>{"a.pfm", "b.pfm"}));
    ASSERT_TRUE(writeSet(*this, {{"b.pfm", "second b"}}, &error)) << error;
    EXPECT_EQ(contents("a.pfm"), "first a");
    EXPECT_EQ(contents("b.pfm"), "second b");
}

// A lock that no run holds (its run was killed, the machine went down) is
// taken over, and removed with the run's own.
TEST_F(Files, ALockWhoseRunIsGoneIsTakenOver) {
    put("a.pfm", "old");
    std::string lock;
    std::string error;
    {
        OutputSet holder;
        holder.write(path("a.pfm"), "--output");
        ASSERT_EQ(holder.open(&error), 0) << error;
        for (const std::string &name : names()) {
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0) lock = name;
        }
    }
    ASSERT_FALSE(lock.empty());
    ASSERT_EQ(names(), std::vector<std::string>{"a.pfm"});
    // What a killed run leaves: its lock file, empty, which no process holds.
    put(lock, "");
    ASSERT_TRUE(writeSet(*this, {{"a.pfm", "new"}}, &error)) << error;
    EXPECT_EQ(contents("a.pfm"), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"a.pfm"});
}

// --- Several outputs, put in place together ------------------------------------

const SystemCall CountedCalls[] = {SystemCall::Create, SystemCall::Write,  SystemCall::Fsync,
                                   SystemCall::Close,  SystemCall::Chmod,  SystemCall::Rename,
                                   SystemCall::Swap,   SystemCall::Unlink, SystemCall::FolderFlush};

// The set every failure is tried on: two older files (one of them private
// on Linux) and one name with none.
struct SetUnderFaults {
    const Files &files;
    const std::vector<std::string> targets = {"a.pfm", "b.png", "c.svg"};

    void prepare() const {
        files.empty();
        files.put("a.pfm", "old a.pfm");
        files.put("c.svg", "old c.svg");
#if !defined(_WIN32)
        chmod(files.path("c.svg").c_str(), 0600);
#endif
    }
    bool run(std::string *error) const {
        return writeSet(files, {{"a.pfm", "new a.pfm"}, {"b.png", "new b.png"}, {"c.svg", "new c.svg"}},
                        error);
    }

    // Whatever failed, no older file is lost: each target holds its old
    // contents, or its new ones where the message says the set went in or
    // where the old file is kept; every other file is one the message names;
    // and where the message says nothing was left, the folder holds the old
    // files alone, unchanged, private still.
    void expectNothingLost(const std::string &error) const {
        const bool inPlace = error.rfind("the outputs are in place", 0) == 0;
        const bool leftSomething = error.find("kept as") != std::string::npos ||
                                   error.find("is left") != std::string::npos ||
                                   error.find("cannot remove") != std::string::npos ||
                                   error.find("cannot be put back") != std::string::npos;
        for (const std::string &name : files.names()) {
            if (std::find(targets.begin(), targets.end(), name) != targets.end()) continue;
            EXPECT_NE(error.find(name), std::string::npos) << name << " is left unnamed: " << error;
        }
        for (const std::string &target : {std::string("a.pfm"), std::string("c.svg")}) {
            const std::string now = files.contents(target);
            if (now == "old " + target) continue;
            EXPECT_EQ(now, "new " + target) << error;
            if (inPlace) continue;
            // The old one must be where the message says it is.
            bool found = false;
            for (const std::string &name : files.names())
                found = found || files.contents(name) == "old " + target;
            EXPECT_TRUE(found) << "the old " << target << " is lost: " << error;
        }
        if (inPlace || leftSomething) return;
        EXPECT_EQ(files.names(), (std::vector<std::string>{"a.pfm", "c.svg"})) << error;
        EXPECT_EQ(files.contents("a.pfm"), "old a.pfm") << error;
        EXPECT_EQ(files.contents("c.svg"), "old c.svg") << error;
#if !defined(_WIN32)
        struct stat status;
        EXPECT_TRUE(stat(files.path("c.svg").c_str(), &status) == 0 && (status.st_mode & 07777) == 0600);
#endif
    }
    void expectInPlace() const {
        for (const std::string &target : targets) EXPECT_EQ(files.contents(target), "new " + target);
        EXPECT_EQ(files.names(), targets);
#if !defined(_WIN32)
        struct stat status;
        EXPECT_TRUE(stat(files.path("c.svg").c_str(), &status) == 0 && (status.st_mode & 07777) == 0600);
#endif
    }
};

std::string faultText(SystemCall call, int nth) {
    return std::string(systemCallName(call)) + ":" + std::to_string(nth);
}

// Every create, write, fsync, close, chmod, rename, swap, unlink and folder
// flush of a set of three outputs fails in turn, until the set goes in: a
// failure before the set is in leaves every older file as it was and
// nothing else in the folder; one after (an old file or a lock that cannot
// be removed) leaves the set in place and names what it left.
TEST_F(Files, EveryFailureOfASystemCallKeepsTheOlderFiles) {
    const SetUnderFaults set{*this};
    for (const SystemCall call : CountedCalls) {
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(faultText(call, nth));
            set.prepare();
            ASSERT_TRUE(injectFaults(faultText(call, nth)));
            std::string error;
            const bool committed = set.run(&error);
            const bool came = injectedFaultsCame();
            clearFaults();
            if (!came) {
                ASSERT_TRUE(committed) << error;
                set.expectInPlace();
                EXPECT_GT(nth, 1) << "every call is made at least once";
                break;
            }
            EXPECT_FALSE(committed);
            EXPECT_NE(error.find("injected fault"), std::string::npos) << error;
            if (error.rfind("the outputs are in place", 0) == 0) {
                for (const std::string &target : set.targets)
                    EXPECT_EQ(contents(target), "new " + target);
            }
            set.expectNothingLost(error);
            ASSERT_LT(nth, 64) << "the set never went in";
        }
    }
}

// A second failure on the way back from the first (the old file traded back,
// the new one removed): still no older file is lost, and whatever is left is
// named. One test for each call that fails first and each that fails second:
// under Wine, where every call goes through its server, all of them take
// half a minute, and many times that on a busy machine.
class SecondFailure : public Files,
                      public ::testing::WithParamInterface<std::tuple<SystemCall, SystemCall>> {};

TEST_P(SecondFailure, WhilePuttingBackLosesNoOlderFile) {
    const SetUnderFaults set{*this};
    const auto [first, second] = GetParam();
    for (int firstNth = 1;; ++firstNth) {
        set.prepare();
        ASSERT_TRUE(injectFaults(faultText(first, firstNth)));
        std::string error;
        set.run(&error);
        const bool came = injectedFaultsCame();
        clearFaults();
        if (!came) break;
        for (int nth = 1; nth < 64; ++nth) {
            const std::string faults = faultText(first, firstNth) + "," + faultText(second, nth);
            SCOPED_TRACE(faults);
            set.prepare();
            ASSERT_TRUE(injectFaults(faults));
            const bool committed = set.run(&error);
            const bool both = injectedFaultsCame();
            clearFaults();
            if (!both) break;
            EXPECT_FALSE(committed);
            set.expectNothingLost(error);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, SecondFailure,
                         ::testing::Combine(::testing::ValuesIn(CountedCalls),
                                            ::testing::ValuesIn(CountedCalls)),
                         [](const auto &param) {
                             return std::string(systemCallName(std::get<0>(param.param))) + "_then_" +
                                    systemCallName(std::get<1>(param.param));
                         });

TEST_F(Files, ASetInPlaceReplacesEveryOlderFile) {
    put("a.pfm", "old a");
    std::string error;
    ASSERT_TRUE(writeSet(*this, {{"a.pfm", "new a"}, {"b.pfm", "new b"}}, &error)) << error;
    EXPECT_EQ(contents("a.pfm"), "new a");
    EXPECT_EQ(contents("b.pfm"), "new b");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.pfm", "b.pfm"}));
}

TEST(InjectedFaults, AreReadOnlyInTheirOwnForm) {
    for (const char *text :
         {"rename:1", "swap:2,unlink:1", "dirsync:3", "memory:1", "thread:2", "interrupt:1"}) {
        EXPECT_TRUE(injectFaults(text)) << text;
    }
    for (const char *text :
         {"", "rename", "rename:0", "rename:-1", "rename:1x", "flush:1", "rename:1,", ",rename:1"}) {
        EXPECT_FALSE(injectFaults(text)) << text;
    }
    clearFaults();
}

// --- Where names lead ----------------------------------------------------------

// Two names of one file lead to one place, whatever links, "./" and ".."
// tell them apart; a name not taken yet leads to its folder and the name.
TEST_F(Files, NamesOfOneFileLeadToOnePlace) {
    put("file", "x");
    put("other", "y");
    fs::create_directory(path("sub"));
    fs::create_hard_link(path("file"), path("hard"));
    struct Pair {
        std::string first, second;
        bool same;
    };
    std::vector<Pair> pairs = {
        {path("file"), path("hard"), true},
        {path("file"), (folder / "sub" / ".." / "file").string(), true},
        {path("file"), (folder / "." / "file").string(), true},
        {path("file"), path("other"), false},
        {path("new"), (folder / "sub" / ".." / "new").string(), true},
        {path("new"), path("sub/new"), false},
        {path("new"), path("newer"), false},
    };
#if defined(_WIN32)
    pairs.push_back({path("file"), path("FILE"), true});
    pairs.push_back({path("new"), path("NEW"), true});
#else
    fs::create_symlink("file", path("link"));
    fs::create_directory_symlink("sub", path("linked"));
    pairs.push_back({path("file"), path("link"), true});
    pairs.push_back({path("sub/new"), path("linked/new"), true});
    pairs.push_back({path("new"), path("NEW"), false});
#endif
    for (const Pair &pair : pairs) {
        FilePlace first, second;
        std::string error;
        ASSERT_TRUE(placeOf(pair.first, &first, &error)) << pair.first << ": " << error;
        ASSERT_TRUE(placeOf(pair.second, &second, &error)) << pair.second << ": " << error;
        EXPECT_EQ(first == second, pair.same) << pair.first << " and " << pair.second;
    }
    FilePlace place;
    std::string error;
    EXPECT_FALSE(placeOf(path("missing/new"), &place, &error));
}

// Windows' documented list of reserved names: CON, PRN, AUX, NUL, COM0 to
// COM9, LPT0 to LPT9, and COM and LPT with the superscript digits 1 to 3,
// whatever follows a dot and whatever the case.
TEST(WindowsDeviceNames, AreToldFromOrdinaryNames) {
    for (const char *name :
         {"nul", "NUL", "con", "aux.scene", "prn.tar.gz", "com1", "LPT9.txt", "nul ", "dir/nul", "conin$",
          "nul.tar.pfm", "com\xC2\xB9", "COM\xC2\xB2.png", "lpt\xC2\xB3.txt"}) {
        EXPECT_TRUE(isWindowsDeviceName(name)) << name;
    }
    for (const char *name : {"null", "con1", "com", "comx", "a.nul", "nul/x", "console.png", "lpt10",
                             "com\xE2\x81\xB4", "com\xC2\xB9\xC2\xB9"}) {
        EXPECT_FALSE(isWindowsDeviceName(name)) << name;
    }
}

// --- Names as they are shown ------------------------------------------------------

// Every name and value shown to a person: control characters (C0, DEL, C1)
// and bytes that are not UTF-8 as \xHH, one escape a byte; letters of any
// script as they are.
TEST(VisibleText, ShowsControlsAndBytesThatAreNotUtf8AsEscapes) {
    const struct {
        const char *name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain", "a.pfm", "a.pfm"},
        {"a colour sequence", "a\x1B[31m.pfm", "a\\x1B[31m.pfm"},
        {"a title sequence", "\x1B]0;owned\x07", "\\x1B]0;owned\\x07"},
        {"a forged line", "a\nostrel-host: wrote /etc/passwd", "a\\x0Aostrel-host: wrote /etc/passwd"},
        {"a carriage return", "a\rb", "a\\x0Db"},
        {"delete", "a\x7F", "a\\x7F"},
        {"a C1 control",
         "a\xC2\x9B"
         "31m",
         "a\\xC2\\x9B31m"},
        {"the last C1 control", "\xC2\x9F", "\\xC2\\x9F"},
        {"not a control after it", "\xC2\xA0", "\xC2\xA0"},
        {"a lone byte that is not UTF-8",
         "a\x9B"
         "b",
         "a\\x9Bb"},
        {"a cut-off sequence", "\xE6\x97", "\\xE6\\x97"},
        {"an overlong form", "\xC0\xAF", "\\xC0\\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"letters of other scripts", "\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9",
         "\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9"},
        {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    };
    for (const auto &c : cases) EXPECT_EQ(visibleText(c.text), c.shown) << c.name;
}

#if !defined(_WIN32)
// A disk that fills up part way: the file size limit makes the write fail
// the way a full disk does (EFBIG instead of ENOSPC).
TEST_F(Files, AFullDiskLeavesTheOldTargetAndNoPartialFile) {
    put("out.pfm", "old");
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::vector<unsigned char> big(1 << 20, 7);
    std::string error;
    const bool written = writeOutputFile(path("out.pfm"), big.data(), big.size(), &error);
    setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_FALSE(written);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_EQ(contents("out.pfm"), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"out.pfm"});
}
#endif

}  // namespace
}  // namespace testhost
