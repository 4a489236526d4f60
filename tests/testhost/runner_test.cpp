// The runner's parts that do not need a plug-in to misbehave: the records its
// process sends, the plug-in's output as ostrel-host passes it on, the calls
// each thread marks, what a change of the process's state is called, how a
// run that ended badly is worded, and the symbols that name a crash's place.
// The runs themselves, with plug-ins that crash, hang and print, are the CLI
// cases of tests/cli/isolation_tests.cmake.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cfenv>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <regex>
#include <thread>

#include <sys/stat.h>
#include <xmmintrin.h>

#include "testhost/commands/report.h"
#include "testhost/files/input_file.h"
#include "testhost/images/preview.h"
#include "testhost/plugin/plugin_calls.h"
#include "testhost/plugin/symbol_lookup.h"
#include "testhost/runner/plugin_output.h"
#include "testhost/runner/process_state.h"
#include "testhost/runner/records.h"
#include "testhost/runner/run_failure.h"

namespace testhost {
namespace {

// --- Records -------------------------------------------------------------------

TEST(Records, ComeBackWholeFromPiecesOfAnySize) {
    // The first record is nested and the second is small, so that lengths and depths differ.
    const Record first = {{"kind", "part"}, {"key", "module"}, {"value", {{"syncWord", "0x04121994"}}}};
    const Record second = {{"kind", "done"}};
    // One encoding right behind the other, as they lie in a stream: nothing but each record's own
    // length parts them.
    const std::string bytes = encodeRecord(first) + encodeRecord(second);
    // With pieces of 1 byte even the four-byte length in front of a record arrives in parts; with
    // 3 the pieces straddle its end; with the full size one add() brings both records, and next()
    // must give them one after the other.
    for (const size_t piece : {size_t{1}, size_t{3}, bytes.size()}) {
        RecordReader reader;
        std::vector<Record> read;
        std::string error;
        for (size_t at = 0; at < bytes.size(); at += piece) {
            reader.add(bytes.data() + at, std::min(piece, bytes.size() - at));
            Record record;
            while (reader.next(&record, &error)) read.push_back(record);
            // next() also returns false when a record is merely incomplete. The empty error is
            // what tells waiting for more bytes from a failure.
            ASSERT_EQ(error, "");
        }
        // No bytes are left over, so a stream that ended here would not have been cut inside a
        // record.
        EXPECT_FALSE(reader.partial());
        ASSERT_EQ(read.size(), 2u) << "pieces of " << piece;
        EXPECT_EQ(read[0], first);
        EXPECT_EQ(read[1], second);
    }
}

// A Linux file name is bytes: the plug-in's process must open the very file
// the user named, and a message must name it as it is.
TEST(Records, CarryTextThatIsNotUtf8ByteForByte) {
    // None of the high bytes is UTF-8 here: 0xFF never occurs in it, 0xC3 needs a continuation
    // byte and gets "(", and 0x80 is a continuation byte with nothing to continue.
    const std::string name("p\xFF\xC3(.p\x80", 8);
    const Record sent = {{"plugin", name}, {"error", "cannot read " + name}};
    const std::string bytes = encodeRecord(sent);
    RecordReader reader;
    reader.add(bytes.data(), bytes.size());
    Record read;
    std::string error;
    ASSERT_TRUE(reader.next(&read, &error)) << error;
    EXPECT_EQ(read.value("plugin", ""), name);
    EXPECT_EQ(read.value("error", ""), "cannot read " + name);
    Record request;
    // The same record by the other way, as bytes without the length in front: recordBytes() and
    // recordOfBytes() handle one record at a time and need no reader.
    ASSERT_TRUE(recordOfBytes(recordBytes(sent), &request));
    EXPECT_EQ(request, sent);
}

// Both failures are final. The reader cannot know where the next record starts once a length or a
// body is wrong, so it must not go on to the bytes that follow.
TEST(Records, ThatCannotBeReadEndTheReading) {
    struct Case {
        const char *name;
        std::string bytes;
        const char *error;
    };
    // The length is little-endian: FF FF FF 7F is 2147483647. It has to be refused by itself,
    // since waiting for that many bytes would look like a record still on its way.
    const std::string tooLong = std::string("\xFF\xFF\xFF\x7F", 4) + "{}";
    // The length 5 fits the five bytes of "{oops", so the record is complete and fails because of
    // its content.
    const std::string notARecord = std::string("\x05\x00\x00\x00", 4) + "{oops";
    const Case cases[] = {{"longer than any record", tooLong, "more than any the runner sends"},
                          {"not a record", notARecord, "cannot be read"}};
    for (const Case &c : cases) {
        RecordReader reader;
        reader.add(c.bytes.data(), c.bytes.size());
        // The start of a good record follows, to show that it does not revive the reader.
        reader.add(encodeRecord({{"kind", "done"}}).data(), 10);
        Record record;
        std::string error;
        EXPECT_FALSE(reader.next(&record, &error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        // Cleared so that the second next() has to report the failure anew.
        error.clear();
        EXPECT_FALSE(reader.next(&record, &error)) << c.name << ": nothing after it is read";
        EXPECT_NE(error, "") << c.name;
    }
}

TEST(Records, CarryEveryDoubleBitForBit) {
    const double values[] = {0.0,
                             -0.0,
                             1.0 / 3,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::nan("0x123"),
                             std::numeric_limits<double>::denorm_min(),
                             2.2000000476837158};
    Record framed;
    // substr(4) takes off the length in front, which leaves what recordOfBytes() reads.
    ASSERT_TRUE(recordOfBytes(encodeRecord({{"bits", doubleBits(values, 8)}}).substr(4), &framed));
    std::vector<double> back;
    ASSERT_TRUE(readDoubleBits(framed["bits"], &back));
    ASSERT_EQ(back.size(), 8u);
    EXPECT_EQ(std::memcmp(back.data(), values, sizeof values), 0);
    // 1.5 is no whole number and so cannot be the bits of a double; it is refused rather than
    // rounded.
    EXPECT_FALSE(readDoubleBits(Record::array({1.5}), &back));
}

// The bytes include zero and values above 0x7F, which a text that ends at NUL or must be UTF-8
// would spoil.
TEST(Records, CarryBytesAsTheyAre) {
    const std::vector<unsigned char> bytes = {0x00, 0x7F, 0x80, 0xFF, 0x53};
    Record framed;
    ASSERT_TRUE(recordOfBytes(encodeRecord({{"scene", byteString(bytes)}}).substr(4), &framed));
    std::vector<unsigned char> back;
    ASSERT_TRUE(readByteString(framed["scene"], &back));
    EXPECT_EQ(back, bytes);
    // A plain string, even one of hexadecimal digits, an array of numbers and null are all
    // refused: only the form byteString() makes is read.
    for (const Record &wrong : {Record("007f80ff53"), Record::array({0, 127}), Record()})
        EXPECT_FALSE(readByteString(wrong, &back)) << wrong.dump();
}

// --- The plug-in's output --------------------------------------------------------

struct ShownOutput {
    std::string text;
    size_t lines;
    size_t bytes;
};

// What ostrel-host shows of output that comes in these pieces.
ShownOutput shown(const std::vector<std::string> &pieces) {
    FILE *to = std::tmpfile();
    PluginOutput output(to);
    for (const std::string &piece : pieces) output.add(piece.data(), piece.size());
    // finish() brings out a last line that never got its line end. The counts are read after it
    // because that line counts too.
    output.finish();
    std::rewind(to);
    std::string text;
    for (int c = std::fgetc(to); c != EOF; c = std::fgetc(to)) text += static_cast<char>(c);
    std::fclose(to);
    return {text, output.lines(), output.bytes()};
}

// Every line carries the mark, so the plug-in's output cannot pass for ostrel-host's own. A
// carriage return is dropped right before the line end and escaped anywhere else, where it would
// let a line overwrite its mark. A backslash is doubled, so that a plug-in printing the four
// characters \x1B is not confused with an escaped control byte.
TEST(PluginOutput, IsShownLineByLineMarkedAndEscaped) {
    struct Case {
        const char *name;
        std::vector<std::string> pieces;
        std::string expected;
        size_t lines;
    };
    const std::string longLine(1000, 'x');
    const Case cases[] = {
        {"lines split anywhere", {"hel", "lo\nwor", "ld\n"}, "plug-in: hello\nplug-in: world\n", 2},
        {"a Windows line end", {"line\r\n"}, "plug-in: line\n", 1},
        {"a last line without its end", {"one\ntwo"}, "plug-in: one\nplug-in: two\n", 2},
        {"control characters and backslashes",
         {"\x1B[2J\tend\\\x7F\n"},
         "plug-in: \\x1B[2J\\x09end\\\\\\x7F\n",
         1},
        {"a carriage return inside a line", {"a\rb\n"}, "plug-in: a\\x0Db\n", 1},
        {"a C1 control and bytes that are not UTF-8, letters kept",
         {"\xC2\x9B"
          "31m \xFF \xC3\xA9\n"},
         "plug-in: \\xC2\\x9B31m \\xFF \xC3\xA9\n",
         1},
        {"an empty line", {"\n"}, "plug-in: \n", 1},
        {"a line too long to show",
         {longLine + "\n"},
         "plug-in: " + std::string(ShownLineBytes, 'x') + "... (1000 bytes)\n",
         1},
        {"nothing", {}, "", 0},
    };
    for (const Case &c : cases) {
        const ShownOutput output = shown(c.pieces);
        EXPECT_EQ(output.text, c.expected) << c.name;
        EXPECT_EQ(output.lines, c.lines) << c.name;
        // bytes() counts what came in, not what is shown: "line\r\n" is 6 bytes though 4 of them
        // appear, and the long line counts as 1001 with its end.
        size_t bytes = 0;
        for (const std::string &piece : c.pieces) bytes += piece.size();
        EXPECT_EQ(output.bytes, bytes) << c.name;
    }
}

// 25 lines beyond the limit are summed up in one closing line, so a plug-in that prints in a loop
// cannot flood the terminal, while lines() still gives the true total.
TEST(PluginOutput, PastTheLimitIsCountedNotShown) {
    std::vector<std::string> pieces(ShownOutputLines + 25, "again\n");
    const ShownOutput output = shown(pieces);
    size_t marked = 0;
    // Counts the lines shown. The closing "..." line does not match the text searched for.
    for (size_t at = output.text.find("plug-in: again\n"); at != std::string::npos;
         at = output.text.find("plug-in: again\n", at + 1)) {
        ++marked;
    }
    EXPECT_EQ(marked, ShownOutputLines);
    EXPECT_NE(output.text.find("plug-in: ... 25 more lines not shown\n"), std::string::npos)
        << output.text;
    EXPECT_EQ(output.lines, ShownOutputLines + 25);
}

// --- Call marks ------------------------------------------------------------------

TEST(CallMarks, ShowTheCallRunningAndWhatCameBefore) {
    // Two slots for three threads, so that the last one goes without.
    CallSlot slots[2];
    useCallSlots(slots, 2);
    {
        // Holds a slot for this thread until the end of the block; the first free one is taken.
        const CallSlotClaim claim;
        ASSERT_EQ(threadCallSlot(), &slots[0]);
        {
            // A mark names the running call for as long as it lives. markSample() then moves on to
            // the next sample without a new mark, which lets one mark span a loop over samples.
            const PluginCallMark evaluate(PluginCall::Evaluate, SampleKind::Pixel, 5);
            markSample(6);
            EXPECT_EQ(slots[0].call.load(), static_cast<uint32_t>(PluginCall::Evaluate));
            EXPECT_EQ(slots[0].sample.load(), 6);
            {
                // A call inside a call. When the inner mark ends, the outer call and its sample
                // must be back, or a crash after it would be put down to the wrong call.
                const PluginCallMark panel(PluginCall::Panel);
                EXPECT_EQ(slots[0].call.load(), static_cast<uint32_t>(PluginCall::Panel));
            }
            EXPECT_EQ(slots[0].call.load(), static_cast<uint32_t>(PluginCall::Evaluate));
            EXPECT_EQ(slots[0].sample.load(), 6);
        }
        EXPECT_EQ(slots[0].call.load(), static_cast<uint32_t>(PluginCall::None));
        // lastCall is Panel, the call begun last, although Evaluate ended after it.
        EXPECT_EQ(slots[0].lastCall.load(), static_cast<uint32_t>(PluginCall::Panel));
        // Another thread takes the other slot; a third finds none and marks nothing.
        std::thread([&] {
            // The third thread runs and is joined inside the second, while both slots are still
            // held; otherwise it could get one that had just been freed.
            const CallSlotClaim second;
            EXPECT_EQ(threadCallSlot(), &slots[1]);
            std::thread([] {
                const CallSlotClaim none;
                EXPECT_EQ(threadCallSlot(), nullptr);
                // A mark in a thread without a slot must be harmless, since a plug-in call may run
                // in such a thread.
                const PluginCallMark ignored(PluginCall::Create);
            }).join();
        }).join();
    }
    // Both claims are over, so their slots are free for other threads.
    EXPECT_EQ(slots[0].claimed.load(), 0u);
    EXPECT_EQ(slots[1].claimed.load(), 0u);
    // The slots lie on this test's stack, so they must be given up before it returns.
    useCallSlots(nullptr, 0);
}

// --- What a run that did not complete is called --------------------------------

void setPlace(CodePlace *place, const char *module, uint64_t offset) {
    place->address = 0x7000 + offset;
    place->offset = offset;
    std::snprintf(place->module, sizeof place->module, "%s", module);
}

TEST(RunFailure, NamesTheCallTheSignalAndThePlace) {
    // A case fills in the status as the plug-in's process would have left it and pairs it with how
    // that process ended. setUp is a plain function pointer, so the lambdas can capture nothing.
    struct Case {
        const char *name;
        void (*setUp)(RunStatus *status);
        // Whether a signal ended the process, then the signal's number or the exit status: {true,
        // SIGSEGV} or {false, 7}.
        ChildEnd end;
        bool done;
        // The beginning of the description; what follows it is not compared.
        const char *words;
    };
    const Case cases[] = {
        {"a crash in a render thread",
         [](RunStatus *status) {
             // Samples count pixels row by row: in a picture 4 wide, sample 10 is column 10 % 4 =
             // 2 of row 10 / 4 = 2, hence pixel (2, 2).
             status->pixelWidth = 4;
             status->slots[1].claimed = 1;
             status->slots[1].call = static_cast<uint32_t>(PluginCall::Evaluate);
             status->slots[1].sampleKind = static_cast<uint32_t>(SampleKind::Pixel);
             status->slots[1].sample = 10;
             status->crash.state = 2;
             status->crash.kind = static_cast<uint32_t>(CrashKind::Signal);
             status->crash.code = SIGSEGV;
             // The index of the slot whose thread crashed. It decides which call is named, so it
             // must agree with the slot filled in above.
             status->crash.slot = 1;
             setPlace(&status->crash.place, "fixture.p", 0x13d0);
         },
         {true, SIGSEGV},
         false,
         "the plug-in crashed in evaluate of pixel (2, 2): SIGSEGV (segmentation fault) at "
         "fixture.p+0x13d0"},
        {"an abort in the C library, called from the plug-in",
         [](RunStatus *status) {
             status->slots[0].claimed = 1;
             status->slots[0].call = static_cast<uint32_t>(PluginCall::LoadFile);
             status->crash.state = 2;
             status->crash.kind = static_cast<uint32_t>(CrashKind::Abort);
             status->crash.code = SIGABRT;
             status->crash.slot = 0;
             // The crash lies in the C library, which says little about the plug-in; the second
             // place adds where the plug-in called from.
             setPlace(&status->crash.place, "libc.so.6", 0x8a60c);
             setPlace(&status->crash.pluginPlace, "fixture.p", 0x1085);
         },
         {true, SIGABRT},
         false,
         "the plug-in aborted in load of the plug-in file: SIGABRT (aborted) at libc.so.6+0x8a60c, "
         "called "
         "from fixture.p+0x1085"},
        {"a crash in a thread of the plug-in's own, after the unload",
         [](RunStatus *status) {
             status->slots[0].claimed = 1;
             // call is left alone and lastCall is set, so no call is running and the words give
             // the last one instead.
             status->slots[0].lastCall = static_cast<uint32_t>(PluginCall::UnloadFile);
             status->crash.state = 2;
             status->crash.kind = static_cast<uint32_t>(CrashKind::Signal);
             status->crash.code = SIGSEGV;
             // -1 stands for a thread that holds no slot: one the plug-in started itself.
             status->crash.slot = -1;
             // An address without a module name, so there is no offset to print and the bare
             // address appears.
             status->crash.place.address = 0x7f0012345678;
         },
         {true, SIGSEGV},
         false,
         "the plug-in crashed in a thread of its own, between calls (the last: unload of the plug-in "
         "file): "
         "SIGSEGV (segmentation fault) at 0x7f0012345678 (in no module"},
        {"the stack used up, its place named from where the plug-in lies",
         [](RunStatus *status) {
             // With the stack used up, the place has an address but no module. It lies between
             // pluginBegin and pluginEnd, so the offset is 0x11234 - 0x10000 = 0x1234, and the
             // name comes from the context's plug-in path.
             status->pluginBegin = 0x10000;
             status->pluginEnd = 0x20000;
             status->slots[0].claimed = 1;
             status->slots[0].call = static_cast<uint32_t>(PluginCall::Save);
             status->crash.state = 2;
             status->crash.kind = static_cast<uint32_t>(CrashKind::Signal);
             status->crash.code = SIGSEGV;
             status->crash.slot = 0;
             status->crash.stackOverflow = 1;
             status->crash.place.address = 0x11234;
         },
         {true, SIGSEGV},
         false,
         "the plug-in crashed in save: SIGSEGV (segmentation fault), the stack used up at "
         "fixture.p+0x1234"},
        {"exit() on a render thread",
         [](RunStatus *status) {
             status->slots[2].claimed = 1;
             status->slots[2].call = static_cast<uint32_t>(PluginCall::Evaluate);
             // The kind decides how the number is worded: a corpus sample is named by its index,
             // not as a pixel, so no width is needed.
             status->slots[2].sampleKind = static_cast<uint32_t>(SampleKind::CorpusSample);
             status->slots[2].sample = 7;
             status->crash.state = 2;
             status->crash.kind = static_cast<uint32_t>(CrashKind::Exit);
             status->crash.slot = 2;
         },
         {false, 1},
         false,
         "the plug-in ended its process (it called exit) in evaluate of sample 7 of the accuracy corpus"},
        {"a thread that ended in the middle of its call",
         [](RunStatus *status) {
             status->slots[3].claimed = 1;
             status->slots[3].call = static_cast<uint32_t>(PluginCall::Destroy);
             status->crash.state = 2;
             // The process ended with an exit status, yet the thread that stopped halfway is the
             // cause, so the words begin with it.
             status->crash.kind = static_cast<uint32_t>(CrashKind::ThreadEnded);
             status->crash.slot = 3;
         },
         {false, 1},
         false,
         "the thread in destroy ended in the middle of the call ("},
        {"an end with no crash noted, several threads in a call",
         [](RunStatus *status) {
             // No crash is noted, so the words come from the exit status 7. Of the three threads
             // in a call the first is described and the other 2 are counted.
             for (int i = 1; i <= 3; ++i) {
                 status->slots[i].claimed = 1;
                 status->slots[i].call = static_cast<uint32_t>(PluginCall::Evaluate);
                 status->slots[i].sampleKind = static_cast<uint32_t>(SampleKind::BenchLoop);
             }
         },
         {false, 7},
         false,
         "the plug-in ended its process (exit status 7) in evaluate (a timed loop of samples), and 2 "
         "other "
         "threads in a call"},
        {"an end after the work was done",
         [](RunStatus *status) {
             // With done true the same kind of end is worded differently: the results were
             // complete, and the failure came afterwards.
             status->slots[0].claimed = 1;
             status->slots[0].lastCall = static_cast<uint32_t>(PluginCall::UnloadFile);
         },
         {false, 23},
         true,
         "the plug-in's process ended with exit status 23 once the work was done, between calls (the "
         "last: "
         "unload of the plug-in file)"},
    };
    // The expected words hold just the file name of the plug-in's path, fixture.p.
    FailureContext context;
    context.pluginPath = "/nowhere/fixture.p";
    context.symbols = "/nowhere/none";
    for (const Case &c : cases) {
        // A new status for each case, so that no slot or crash note of the one before shows up in
        // the words.
        auto status = std::make_unique<RunStatus>();
        c.setUp(status.get());
        const std::string words = describeRunEnd(*status, c.end, c.done, context);
        EXPECT_EQ(words.compare(0, std::strlen(c.words), c.words), 0) << c.name << ":\n" << words;
    }
}

// In a picture 8 wide, sample 8 * 1 + 3 = 11 is pixel (3, 1), which is named. The thread at sample
// 19 is only counted. The whole text is compared here, unlike in the cases above.
TEST(RunFailure, ATimeoutNamesTheLimitAndTheCalls) {
    auto status = std::make_unique<RunStatus>();
    status->pixelWidth = 8;
    for (int i = 1; i <= 2; ++i) {
        status->slots[i].claimed = 1;
        status->slots[i].call = static_cast<uint32_t>(PluginCall::Evaluate);
        status->slots[i].sampleKind = static_cast<uint32_t>(SampleKind::Pixel);
        status->slots[i].sample = 8 * i + 3;
    }
    FailureContext context;
    context.timeoutSeconds = 2;
    EXPECT_EQ(
        describeTimeout(*status, context),
        "the plug-in did not finish within 2 s (--timeout); it was still in evaluate of pixel (3, 1), "
        "and 1 other thread in a call");
}

// --- The process's state -----------------------------------------------------------

// One change a plug-in could make, made and undone.
struct Change {
    const char *name;
    // Function pointers again: what the lambdas use has to be static, as folder and mxcsr are
    // below.
    void (*make)();
    void (*undo)();
    std::vector<std::string> what;  // every change found, in order
    // The value each found change must carry: true here for the floating-point controls and the
    // locale, false for signal handlers, the folder and the umask.
    bool inherited;
};

// Only installed, not called: no test raises the signal. It serves as an address other than
// SIG_DFL.
void neverRuns(int) {}

TEST(ProcessState, EachChangeIsFoundAndNamed) {
    static char folder[4096];
    ASSERT_NE(getcwd(folder, sizeof folder), nullptr);
    // The control word from before any change, from which the SSE cases derive theirs and to which
    // they return.
    static const uint32_t mxcsr = _mm_getcsr();
    // fesetround() sets both floating-point units, hence two changes from one call. In the SSE
    // control word 0x8000 is flush-to-zero, 0x40 denormals-are-zero and 0x200 the mask of division
    // by zero, where clearing the bit unmasks. The umask can only be read by setting it, so
    // umask(0) gives the old one and the XOR flips it: 0022 becomes 0055, and the same step again
    // makes 0022, which is why make and undo are alike.
    const Change changes[] = {
        {"rounding upward",
         [] { std::fesetround(FE_UPWARD); },
         [] { std::fesetround(FE_TONEAREST); },
         {"the SSE rounding", "the x87 rounding"},
         true},
        {"flush-to-zero",
         [] { _mm_setcsr(mxcsr | 0x8000); },
         [] { _mm_setcsr(mxcsr); },
         {"flush-to-zero"},
         true},
        {"denormals-are-zero",
         [] { _mm_setcsr(mxcsr | 0x40); },
         [] { _mm_setcsr(mxcsr); },
         {"denormals-are-zero"},
         true},
        {"an exception unmasked",
         [] { _mm_setcsr(mxcsr & ~0x200u); },
         [] { _mm_setcsr(mxcsr); },
         {"the SSE exception masks"},
         true},
        {"x87 precision",
         [] {
             // The x87 control word is reached through memory: fnstcw stores it, fldcw loads it.
             uint16_t control = 0;
             __asm__ volatile("fnstcw %0" : "=m"(control));
             // Bits 0x300 hold the precision. They are cleared and set to 0x200, which is 53 bits:
             // 0x037F becomes 0x027F, with the rounding and the masks as they were.
             control = static_cast<uint16_t>((control & ~0x300) | 0x200);
             __asm__ volatile("fldcw %0" : : "m"(control));
         },
         [] {
             uint16_t control = 0;
             __asm__ volatile("fnstcw %0" : "=m"(control));
             // Both precision bits set is 64-bit precision, the usual state of x87 on Linux.
             control = static_cast<uint16_t>(control | 0x300);
             __asm__ volatile("fldcw %0" : : "m"(control));
         },
         {"the x87 precision"},
         true},
        {"the locale",
         [] { std::setlocale(LC_NUMERIC, "C.UTF-8"); },
         [] { std::setlocale(LC_ALL, "C"); },
         {"the locale"},
         true},
        {"a signal handler",
         [] { std::signal(SIGUSR1, neverRuns); },
         [] { std::signal(SIGUSR1, SIG_DFL); },
         {"the handler of SIGUSR1"},
         false},
        {"a signal ignored",
         [] { std::signal(SIGUSR2, SIG_IGN); },
         [] { std::signal(SIGUSR2, SIG_DFL); },
         {"the handler of SIGUSR2"},
         false},
        {"the current folder",
         [] { ASSERT_EQ(chdir("/"), 0); },
         [] { ASSERT_EQ(chdir(folder), 0); },
         {"the current folder"},
         false},
        {"the umask",
         [] { umask(0077 ^ umask(0)); },
         [] { umask(0077 ^ umask(0)); },
         {"the umask"},
         false},
    };
    for (const Change &change : changes) {
        const ProcessState before = captureProcessState();
        change.make();
        const ProcessState after = captureProcessState();
        // Undone before anything is compared, so that a failed check does not leave the test
        // process with a changed rounding, folder or locale, and the messages are not written
        // under it.
        change.undo();
        const std::vector<StateChange> found = stateChanges(before, after);
        // An ASSERT, because the loop uses one index for both lists.
        ASSERT_EQ(found.size(), change.what.size()) << change.name;
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].what, change.what[i]) << change.name;
            EXPECT_NE(found[i].before, found[i].after) << change.name;
            EXPECT_EQ(found[i].inherited, change.inherited) << change.name;
        }
        // The undo must leave no trace, or the change would spill over into the tests that follow.
        EXPECT_TRUE(stateChanges(before, captureProcessState()).empty()) << change.name << ", undone";
    }
}

// 0x1F80 is the SSE default. Its rounding field is 0x6000: empty is to nearest, 0x4000 upward, and
// both bits toward zero. The x87 precision field is 0x0300: 0x037F has both bits set for 64-bit,
// 0x027F has 0x0200 for 53-bit, and 0x007F has none for 24-bit.
TEST(ProcessState, NamesTheRoundingAndThePrecision) {
    EXPECT_EQ(sseRoundingWords(0x1F80), "to nearest");
    EXPECT_EQ(sseRoundingWords(0x1F80 | 0x4000), "upward");
    EXPECT_EQ(sseRoundingWords(0x1F80 | 0x6000), "toward zero");
    EXPECT_EQ(x87PrecisionWords(0x037F), "64-bit");
    EXPECT_EQ(x87PrecisionWords(0x027F), "53-bit");
    EXPECT_EQ(x87PrecisionWords(0x007F), "24-bit");
}

TEST(ProcessState, AThreadStillRunningIsFound) {
    const ProcessState before = captureProcessState();
    // Keeps the thread alive until the state has been captured, so that the count does not depend
    // on timing.
    std::atomic<bool> stop{false};
    std::thread running([&] {
        while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    bool any = false;
    const StateChange left = threadsLeft(before, captureProcessState(), &any);
    // Stopped and joined before the checks: a std::thread destroyed while still joinable ends the
    // whole program.
    stop = true;
    running.join();
    EXPECT_TRUE(any);
    EXPECT_TRUE(left.fatal);
    EXPECT_NE(left.after.find("1 of them started by the plug-in"), std::string::npos) << left.after;
    // any is still true from the first call, so this one has to set it back to false now that the
    // thread is gone.
    threadsLeft(before, captureProcessState(), &any);
    EXPECT_FALSE(any);
}

// --- Numbers whatever the locale -------------------------------------------------

#if defined(OSTREL_COMMA_LOCALE)
// A plug-in that sets a locale whose decimal point is a comma changes no
// number ostrel-host writes: not its text, not its pictures.
TEST(Numbers, DoNotDependOnTheLocale) {
    ASSERT_NE(std::setlocale(LC_ALL, OSTREL_COMMA_LOCALE), nullptr)
        << "LOCPATH=" << std::getenv("LOCPATH");
    // Proof that the locale took effect: printf follows it, and must print 10,76 for the test to
    // mean anything.
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.2f", 10.76);
    // Everything under test is produced while the comma locale is in force; the checks wait until
    // it is gone.
    const std::string svg = curveSvg({{"gamma 2.2", {0.0, 0.25, 0.5, 1.0}}}, "gamma 2.2");
    const std::string text = formatNumber(0.012) + " " + fixedNumber(10.76, 2) + " " +
                             fixedNumber(0.0123, 3);
    // Put back before the assertions, so that a failure does not carry the locale into later
    // tests.
    std::setlocale(LC_ALL, "C");
    ASSERT_STREQ(printed, "10,76") << "the locale has no comma: the test tests nothing";
    EXPECT_EQ(text, "0.012 10.76 0.012");
    // Four values give four points, each "x,y" with two decimals. A comma as the decimal point
    // would also break the picture, since the comma separates x from y.
    EXPECT_TRUE(
        std::regex_search(svg, std::regex("points=\"([0-9]+\\.[0-9]{2},[0-9]+\\.[0-9]{2} ){4}\"")))
        << svg;
}
#endif

// --- Symbols -------------------------------------------------------------------------

#if defined(OSTREL_ADDR2LINE)
// The source lines of places, as addr2line gives them, one run for all:
// "file:line", or "" for none.
std::vector<std::string> addr2lineAt(const std::string &file, const std::vector<uint64_t> &offsets) {
    // All offsets go into one command, and the answers come back in the same order; the quotes
    // keep a path with spaces in one piece.
    std::string command = std::string("'") + OSTREL_ADDR2LINE + "' -e '" + file + "'";
    for (const uint64_t offset : offsets) {
        char text[32];
        std::snprintf(text, sizeof text, " 0x%llx", static_cast<unsigned long long>(offset));
        command += text;
    }
    std::vector<std::string> answers;
    FILE *pipe = popen(command.c_str(), "r");
    // An empty list fails the caller's comparison of sizes.
    if (pipe == nullptr) return answers;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string answer = line;
        if (!answer.empty() && answer.back() == '\n') answer.pop_back();
        // addr2line may add " (discriminator N)" after the line number; it is cut off because
        // lookUpSource() gives no such part.
        const size_t discriminator = answer.find(" (discriminator");
        if (discriminator != std::string::npos) answer.resize(discriminator);
        // The last colon, since the path itself may contain one.
        const size_t colon = answer.rfind(':');
        const bool none = answer.compare(0, 2, "??") == 0 || colon == std::string::npos ||
                          answer.compare(colon, std::string::npos, ":?") == 0 ||
                          answer.compare(colon, std::string::npos, ":0") == 0;
        // An unknown place still gets an entry, so that answer i belongs to offset i.
        answers.push_back(none ? "" : answer);
    }
    pclose(pipe);
    return answers;
}

// Every tenth byte of the plug-in's code: the same line as addr2line finds
// from the line table, and a function wherever there is a line.
TEST(SymbolLookup, FindsTheLinesAddr2lineFinds) {
    FileBytes bytes;
    std::string error;
    ASSERT_TRUE(readInputFile(OSTREL_PLUGIN_PATH, size_t{1} << 30, &bytes, &error)) << error;
    std::vector<uint64_t> offsets;
    // From 0x1000 up to 0x3000 in steps of 10 makes 820 places; many fall inside an instruction,
    // as a crash address need not match the start of a line's code.
    for (uint64_t offset = 0x1000; offset < 0x3000; offset += 10) offsets.push_back(offset);
    const std::vector<std::string> expected = addr2lineAt(OSTREL_PLUGIN_PATH, offsets);
    // One answer for each offset, or the indexes below would pair the wrong places.
    ASSERT_EQ(expected.size(), offsets.size());
    int lines = 0;
    for (size_t i = 0; i < offsets.size(); ++i) {
        SourcePlace place;
        const bool found = lookUpSource(bytes, offsets[i], &place);
        // Put into addr2line's form, with "" for no line, so that both must also agree on where
        // there is nothing.
        const std::string ours = place.line > 0 ? place.file + ":" + std::to_string(place.line) : "";
        EXPECT_EQ(ours, expected[i]) << "at 0x" << std::hex << offsets[i];
        if (!expected[i].empty()) {
            ++lines;
            // A function is demanded just where addr2line knows a line; elsewhere, as in padding,
            // there may be none.
            EXPECT_TRUE(found && !place.function.empty())
                << "no function at 0x" << std::hex << offsets[i];
        }
    }
    // Without debug information both sides would be "" everywhere and agree, so a fair number of
    // real lines is required.
    EXPECT_GT(lines, 100);
}

// Files cut short or of another kind must give false and not be read past their end.
TEST(SymbolLookup, FindsNothingInFilesWithoutSymbols) {
    SourcePlace place;
    EXPECT_FALSE(lookUpSource({}, 0x1000, &place));
    // The first byte is that of an ELF file, but "ELF" does not follow.
    EXPECT_FALSE(lookUpSource(std::vector<unsigned char>(4096, 0x7F), 0x10, &place));
    // As long as a 64-bit ELF header and marked as 64-bit and little-endian, but zero from there
    // on, so it leads to no sections. In the literal "\x7F" stands apart from "ELF" because E
    // would be read as another hexadecimal digit.
    std::vector<unsigned char> cut(64, 0);
    std::memcpy(cut.data(),
                "\x7F"
                "ELF\x02\x01",
                6);
    EXPECT_FALSE(lookUpSource(cut, 0x10, &place));
}
#endif

}  // namespace
}  // namespace testhost
