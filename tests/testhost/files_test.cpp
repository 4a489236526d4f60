// What ostrel-host does with the files a user names: every input is checked
// before it is read, and every output appears whole or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>

#include <csignal>
#endif

#include "testhost/files/input_file.h"
#include "testhost/files/output_file.h"

namespace testhost {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
  protected:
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

TEST_F(Files, AnOutputOverADirectoryFailsAndLeavesIt) {
    fs::create_directory(path("out.pfm"));
    std::string error;
    EXPECT_FALSE(writeOutputFile(path("out.pfm"), "x", 1, &error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(path("out.pfm")));
    EXPECT_EQ(names(), std::vector<std::string>{"out.pfm"});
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
