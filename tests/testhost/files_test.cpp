// What ostrel-host does with the files a user names: every input is checked
// before it is read, and every output appears whole or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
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

#include "testhost/files/input_file.h"
#include "testhost/files/interrupts.h"
#include "testhost/files/output_file.h"
#include "testhost/files/system_files.h"

namespace testhost {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
  public:
    void SetUp() override {
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "ostrel-files-" + std::string(test->test_suite_name()) + "-" + test->name();
        for (char &c : name) c = c == '/' ? '-' : c;
        folder = fs::temp_directory_path() / name;
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string path(const char *name) const { return (folder / name).string(); }
    void put(const char *name, const std::string &contents) const {
        std::ofstream(path(name), std::ios::binary) << contents;
    }
    std::string contents(const char *name) const {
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

    fs::path folder;
};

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
    OutputFile file;
    EXPECT_FALSE(file.open("/dev/null", &error));
    EXPECT_NE(error.find("/dev/null is a device, not a file"), std::string::npos) << error;
}

// --- An interrupt ------------------------------------------------------------

// Runs `interrupt` in a child process that has the interrupt handlers and an
// output of out.pfm open and half written; the child's exit status, or -1
// when it did not exit by itself.
template <typename Interrupt>
int statusOfAnInterruptedChild(const Files &files, Interrupt interrupt) {
    const pid_t child = fork();
    if (child == 0) {
        removeTemporariesOnInterrupt();
        OutputFile file;
        std::string error;
        if (!file.open(files.path("out.pfm"), &error)) _exit(2);
        file.write("half", 4);
        interrupt();
        _exit(3);  // not reached: the interrupt ends the run
    }
    int waited = 0;
    if (child == -1 || waitpid(child, &waited, 0) != child || !WIFEXITED(waited)) return -1;
    return WEXITSTATUS(waited);
}

// Interrupts are held for the whole process: a signal that reaches another
// thread (a plug-in may have threads) while outputs go in waits until the
// hold ends, and then ends the run as it would have.
TEST_F(Files, AnInterruptWaitsForTheHoldWhicheverThreadItReaches) {
    put("out.pfm", "old");
    const int status = statusOfAnInterruptedChild(*this, [this] {
        InterruptsHeld held;
        std::thread other([] { kill(getpid(), SIGTERM); });
        other.join();
        usleep(100 * 1000);
        put("still-running", "");
    });
    EXPECT_EQ(status, 143);
    EXPECT_EQ(contents("out.pfm"), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"out.pfm", "still-running"}));
}

// A run interrupted while it writes an output leaves no temporary file and
// the older target as it was, and exits with the signal's conventional status.
TEST_F(Files, AnInterruptRemovesTheTemporariesAndExitsWithTheSignalsStatus) {
    for (const auto &[signal, status] : {std::pair{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}}) {
        put("out.pfm", "old");
        EXPECT_EQ(statusOfAnInterruptedChild(*this, [signal = signal] { raise(signal); }), status)
            << "signal " << signal;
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
        OutputFile file;
        std::string error;
        ASSERT_TRUE(file.open(path("out.pfm"), &error)) << error;
        file.write("half", 4);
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

// A temporary file has a short name of its own: a target whose name is as
// long as a name can be still gets one beside it.
TEST_F(Files, AnOutputOfTheLongestNameIsWritten) {
    const std::string name = std::string(250, 'n') + ".pfm";
    std::string error;
    ASSERT_TRUE(writeOutputFile(path(name.c_str()), "whole", 5, &error)) << error;
    EXPECT_EQ(contents(name.c_str()), "whole");
    EXPECT_EQ(names(), std::vector<std::string>{name});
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
#endif

// --- Several outputs, put in place together ------------------------------------

// Every write, flush, close and rename of a set of three outputs fails in
// turn, until the set goes in: each failure leaves every older file as it
// was, and nothing else in the folder.
TEST_F(Files, EveryFailurePathOfASetKeepsTheOlderFiles) {
    const char *const targets[] = {"a.pfm", "b.png", "c.svg"};
    for (const OutputStep step :
         {OutputStep::Write, OutputStep::Flush, OutputStep::Close, OutputStep::Rename}) {
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE("step " + std::to_string(static_cast<int>(step)) + ", failure " +
                         std::to_string(nth));
            for (const char *target : targets) put(target, std::string("old ") + target);
            // The second target has no older file.
            fs::remove(path(targets[1]));
            injectOutputFault(step, nth);
            OutputFile files[3];
            std::string error;
            bool committed = true;
            for (int i = 0; i < 3 && committed; ++i) {
                committed = files[i].open(path(targets[i]), &error);
                files[i].write("new ", 4);
                files[i].write(targets[i], std::strlen(targets[i]));
            }
            committed = committed && commitOutputs({&files[0], &files[1], &files[2]}, &error);
            injectOutputFault(step, 0);
            if (committed) {
                for (const char *target : targets)
                    EXPECT_EQ(contents(target), std::string("new ") + target);
                EXPECT_EQ(names(), (std::vector<std::string>{"a.pfm", "b.png", "c.svg"}));
                EXPECT_GT(nth, 1) << "every step is taken at least once";
                break;
            }
            EXPECT_NE(error.find("injected fault"), std::string::npos) << error;
            EXPECT_EQ(contents(targets[0]), "old a.pfm");
            EXPECT_EQ(contents(targets[2]), "old c.svg");
            EXPECT_EQ(names(), (std::vector<std::string>{"a.pfm", "c.svg"})) << error;
            ASSERT_LT(nth, 64) << "the set never went in";
        }
    }
}

TEST_F(Files, ASetInPlaceReplacesEveryOlderFile) {
    put("a.pfm", "old a");
    OutputFile a, b;
    std::string error;
    ASSERT_TRUE(a.open(path("a.pfm"), &error) && b.open(path("b.pfm"), &error)) << error;
    a.write("new a", 5);
    b.write("new b", 5);
    ASSERT_TRUE(commitOutputs({&a, &b}, &error)) << error;
    EXPECT_EQ(contents("a.pfm"), "new a");
    EXPECT_EQ(contents("b.pfm"), "new b");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.pfm", "b.pfm"}));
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

TEST(WindowsDeviceNames, AreToldFromOrdinaryNames) {
    for (const char *name : {"nul", "NUL", "con", "aux.scene", "prn.tar.gz", "com1", "LPT9.txt", "nul ",
                             "dir/nul", "conin$"}) {
        EXPECT_TRUE(isWindowsDeviceName(name)) << name;
    }
    for (const char *name : {"null", "con1", "com", "comx", "a.nul", "nul/x", "console.png", "lpt10"}) {
        EXPECT_FALSE(isWindowsDeviceName(name)) << name;
    }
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
