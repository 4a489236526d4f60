// The report tree of ostrel-host's commands: how it is built, and the text
// and JSON it prints. The CLI tests see these forms through the commands; the
// tables here hold each form on its own, with the cases no command reaches yet.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <CLI.hpp>

#include "testhost/commands/report.h"

namespace testhost {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Infinity = std::numeric_limits<double>::infinity();

TEST(ReportNumbers, ShortestExactFormPlainBetweenTenThousandthAndOneE15) {
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {10, "10"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {0, "0"},
        {-0.0, "-0"},
        {2.2f, "2.200000047683716"},
        {1e-4, "0.0001"},
        {9.5e-5, "9.5e-05"},
        {1e-7f, "1.0000000116860974e-07"},
        {999999999999999, "999999999999999"},
        {1e15, "1e+15"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {NaN, "NaN"},
        {Infinity, "Infinity"},
        {-Infinity, "-Infinity"},
    };
    for (const auto &c : cases) EXPECT_EQ(formatNumber(c.value), c.text) << c.text;
}

// The digit count is a least width, not a cut: 0x300 with 3 digits stays as it is, 0x8001 with 8
// is padded with zeros, and the ten digits of 0x123456789A all remain though 8 were asked for.
TEST(ReportNumbers, HexWordsHaveAtLeastTheirDigits) {
    const struct {
        unsigned long long value;
        int digits;
        const char *text;
    } cases[] = {
        {0x04121994, 8, "0x04121994"}, {0x300, 3, "0x300"},       {0, 1, "0x0"},
        {0xabcd, 4, "0xABCD"},         {0x8001, 8, "0x00008001"}, {0x123456789A, 8, "0x123456789A"},
    };
    for (const auto &c : cases) EXPECT_EQ(hexWord(c.value, c.digits), c.text) << c.text;
    EXPECT_EQ(hexWord(0x409), "0x00000409");  // eight digits unless asked otherwise
}

// The old report handed out a reference to the part it had just added, which
// the next sibling's arrival freed. add() and append() return the parent: a
// reference they gave stays valid however many siblings follow (under
// AddressSanitizer a dangling one is a finding).
TEST(ReportTree, WhatAddReturnsOutlivesTheSiblingsAddedAfterIt) {
    Report report = Report::object();
    Report rows = Report::array();
    // Both references are taken before the loop, so that the 64 additions have every chance to
    // move what they refer to.
    Report &returned = add(report, "first", "kept");
    Report &returnedRows = append(rows, Report{{"row", 0}});
    for (int i = 1; i <= 64; ++i) {
        add(report, "sibling" + std::to_string(i), i);  // the members' vector grows and moves
        append(rows, Report{{"row", i}});
    }
    // Written through the old references after the growth: the new parts must land in report and
    // rows themselves.
    add(returned, "last", true);
    append(returnedRows, Report{{"row", 65}});
    // Comes after the last append, since the move empties rows. From here returnedRows is good for
    // its address alone, which is still that of the variable.
    add(report, "rows", std::move(rows));
    EXPECT_EQ(&returned, &report);
    EXPECT_EQ(&returnedRows, &rows);

    std::string expected = "first: kept\n";
    for (int i = 1; i <= 64; ++i)
        expected += "sibling" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    expected += "last: true\nrows:\n";
    // Rows 0 to 65: row 0 from before the loop, 1 to 64 from it, and 65 through the kept
    // reference.
    for (int i = 0; i <= 65; ++i) expected += "  - row: " + std::to_string(i) + "\n";
    EXPECT_EQ(reportText(report), expected);
}

// A part built before its siblings, filled while they arrive and moved in
// last, comes out whole and in its place, as the commands build their reports.
TEST(ReportTree, APartFilledWhileItsSiblingsArriveComesOutWhole) {
    Report report = Report::object();
    Report panel = Report::object();
    add(report, "file", "a.p");
    add(panel, "activation", 0);
    // An empty array between the file and the panel: it keeps its place and prints as its key
    // alone.
    add(report, "servers", Report::array());
    Report hints = Report::array();
    for (int i = 0; i < 40; ++i) append(hints, i);
    add(panel, "hints", std::move(hints));
    // The panel enters the report after "servers" and before "sample", and that is where it
    // prints, although it was begun before either of them.
    add(report, "panel", std::move(panel));
    add(report, "sample", Report{{"gamma", 2.0}});

    std::string hintLine;
    for (int i = 0; i < 40; ++i) hintLine += (i ? ", " : "") + std::to_string(i);
    EXPECT_EQ(reportText(report), "file: a.p\nservers:\npanel:\n  activation: 0\n  hints: [" + hintLine +
                                      "]\nsample:\n  gamma: 2\n");
}

// add() returns the parent, so the calls nest and the innermost runs first: a is 1, b is 2, then a
// becomes 3. The value is replaced where it stands, so a still prints before b.
TEST(ReportTree, AMemberAddedAgainKeepsItsPlace) {
    Report report = Report::object();
    add(add(add(report, "a", 1), "b", 2), "a", 3);
    EXPECT_EQ(reportText(report), "a: 3\nb: 2\n");
}

// A part given to a parent of another kind is dropped; nothing throws.
TEST(ReportTree, APartForAParentOfAnotherKindIsDropped) {
    const struct {
        const char *name;
        Report parent;
        bool keyed;  // add() with a key, or append()
        const char *json;
    } cases[] = {
        {"null becomes an object", Report(), true, "{\n  \"k\": 1\n}\n"},
        {"null becomes an array", Report(), false, "[\n  1\n]\n"},
        {"an array takes no key", Report::array(), true, "[]\n"},
        {"an object takes no element", Report::object(), false, "{}\n"},
        {"a number takes no key", Report(5), true, "5\n"},
        {"a text takes no element", Report("x"), false, "\"x\"\n"},
    };
    for (const auto &c : cases) {
        // A copy, because the case is const and add() and append() change their parent.
        Report parent = c.parent;
        c.keyed ? add(parent, "k", 1) : append(parent, 1);
        EXPECT_EQ(reportJson(parent), c.json) << c.name;
    }
}

// A count of 0 gives an empty array and not null, so the JSON has "[]" where a reader expects a
// list.
TEST(ReportTree, NumbersMakesAnArrayOfTheirCount) {
    const double values[] = {0.25, 1, 4};
    EXPECT_EQ(reportText(Report{{"color", numbers(values, 3)}}), "color: [0.25, 1, 4]\n");
    EXPECT_EQ(reportJson(numbers(values, 0)), "[]\n");
}

// A report and the whole text expected of it. The text tests compare it with reportText(), the
// JSON test with reportJson().
struct PrintCase {
    const char *name;
    Report report;
    const char *expected;
};

// The form follows from what a part holds. An array of scalars stays on one line in brackets; an
// object in an array takes one line after its dash as long as its members are scalars; any member
// that is itself an array or object opens the row below the dash, one member a line. Empty parts
// print their key with nothing after it, and an empty report prints nothing.
TEST(ReportText, EachShapeHasItsForm) {
    Report nested = Report::object();
    add(nested, "outer", Report{{"inner", Report{{"leaf", 1}}}, {"after", 2}});
    Report rowsWithParts = Report::object();
    // The empty "floats" array is enough to open the row: "id: a" moves below the dash instead of
    // following it. With a count of 0, numbers() is given no values to read.
    add(rowsWithParts, "rows", Report::array({Report{{"id", "a"}, {"floats", numbers(nullptr, 0)}}}));
    // The widest integers show that integers do not pass through a double, whose 53 bits would
    // round 18446744073709551615. The empty first element shows that the comma depends on the
    // element's position, not on whether text was already written.
    const PrintCase cases[] = {
        {"scalars",
         Report{{"text", "a b"}, {"integer", -3}, {"number", 2.0}, {"yes", true}, {"no", false}},
         "text: a b\ninteger: -3\nnumber: 2\nyes: true\nno: false\n"},
        {"the widest integers", Report{{"max", UINT64_MAX}, {"min", INT64_MIN}},
         "max: 18446744073709551615\nmin: -9223372036854775808\n"},
        {"numbers in their shortest form", Report{{"a", 0.1}, {"b", 1e-7}, {"c", NaN}, {"d", -Infinity}},
         "a: 0.1\nb: 1e-07\nc: NaN\nd: -Infinity\n"},
        {"null", Report{{"nothing", nullptr}}, "nothing: null\n"},
        {"array of scalars on one line", Report{{"list", Report::array({"0x1", 2, 0.5, true})}},
         "list: [0x1, 2, 0.5, true]\n"},
        {"an empty first element keeps its comma", Report{{"list", Report::array({"", "a"})}},
         "list: [, a]\n"},
        {"empty parts print their key alone",
         Report{{"array", Report::array()}, {"object", Report::object()}}, "array:\nobject:\n"},
        {"array of flat objects one line each",
         Report{{"tags",
                 Report::array({Report{{"code", "0x409"}, {"text", "Ostrel"}}, Report{{"code", 7}}})}},
         "tags:\n  - code: 0x409, text: Ostrel\n  - code: 7\n"},
        {"objects with parts open below their dash", rowsWithParts,
         "rows:\n  -\n    id: a\n    floats:\n"},
        {"nested objects indented", nested, "outer:\n  inner:\n    leaf: 1\n  after: 2\n"},
        {"arrays in an array", Report{{"m", Report::array({Report::array({1, 2}), Report::array({3})})}},
         "m:\n  - [1, 2]\n  - [3]\n"},
        {"an array of scalars and objects", Report{{"m", Report::array({1, Report{{"a", 1}}})}},
         "m:\n  - 1\n  - a: 1\n"},
        {"an array at the top", Report::array({1, Report{{"a", "b"}}}), "- 1\n- a: b\n"},
        {"a scalar at the top", Report(2.5), "2.5\n"},
        {"an empty report", Report::object(), ""},
    };
    for (const PrintCase &c : cases) EXPECT_EQ(reportText(c.report), c.expected) << c.name;
}

// A name read from a file reaches the terminal as text, never as its
// control codes (C0, DEL, C1); UTF-8 letters pass as they are, and bytes
// that are not UTF-8 show as escapes.
TEST(ReportText, ControlCharactersAreEscapedInKeysAndValues) {
    // \xC3\xA9 is a whole two-byte UTF-8 letter and passes; \xFF occurs nowhere in UTF-8 and is
    // escaped. \xC2\x9B is valid UTF-8 for U+009B, which a terminal may take as the start of a
    // control sequence, so both its bytes are escaped. That literal is split before "2J" because
    // the hexadecimal escape would otherwise take in the 2 as another digit.
    const PrintCase cases[] = {
        {"escape sequence", Report{{"token", "\x1B[2J\x1B]0;owned\x07\n"}},
         "token: \\x1B[2J\\x1B]0;owned\\x07\\x0A\n"},
        {"delete and tab", Report{{"t", "a\x7F\tb"}}, "t: a\\x7F\\x09b\n"},
        {"a key", Report{{"k\x1B", "v"}}, "k\\x1B: v\n"},
        {"in a line of scalars", Report{{"l", Report::array({"\r", "b"})}}, "l: [\\x0D, b]\n"},
        {"in a flat row", Report{{"r", Report::array({Report{{"k\x01", "v\x02"}}})}},
         "r:\n  - k\\x01: v\\x02\n"},
        {"bytes above ASCII", Report{{"t", "\xC3\xA9\xFF"}}, "t: \xC3\xA9\\xFF\n"},
        {"a C1 control",
         Report{{"t",
                 "a\xC2\x9B"
                 "2J"}},
         "t: a\\xC2\\x9B2J\n"},
    };
    for (const PrintCase &c : cases) EXPECT_EQ(reportText(c.report), c.expected) << c.name;
}

TEST(ReportJson, NonFiniteNumbersAreStringsAndNoByteOfATextIsLost) {
    const PrintCase cases[] = {
        {"non-finite numbers anywhere",
         Report{{"nan", NaN}, {"rows", Report::array({Report{{"inf", Infinity}}, -Infinity})}},
         "{\n  \"nan\": \"NaN\",\n  \"rows\": [\n    {\n      \"inf\": \"Infinity\"\n    },\n"
         "    \"-Infinity\"\n  ]\n}\n"},
        {"integers as integers, other numbers exact",
         Report{{"i", 3}, {"f", 2.0}, {"g", 0.1}, {"u", UINT64_MAX}},
         "{\n  \"i\": 3,\n  \"f\": 2.0,\n  \"g\": 0.1,\n  \"u\": 18446744073709551615\n}\n"},
        {"keys in the order they came", Report{{"z", 1}, {"a", 2}}, "{\n  \"z\": 1,\n  \"a\": 2\n}\n"},
        // Each byte that is not UTF-8 as \udcXX (Python's surrogateescape).
        {"invalid UTF-8 in keys and values", Report{{"k\xFF", "a\xC3"}},
         "{\n  \"k\\udcff\": \"a\\udcc3\"\n}\n"},
        {"valid UTF-8 as it is", Report{{"t", "\xE6\x97\xA5\xC3\xA9"}},
         "{\n  \"t\": \"\xE6\x97\xA5\xC3\xA9\"\n}\n"},
        {"control characters, DEL and C1", Report{{"t", std::string("\x1B\x7F\xC2\x9B\x01\n\"\\", 8)}},
         "{\n  \"t\": \"\\u001b\\u007f\\u009b\\u0001\\n\\\"\\\\\"\n}\n"},
        {"nested and empty parts",
         Report{{"a", Report::array({Report::object(), Report::array()})}, {"b", nullptr}, {"c", true}},
         "{\n  \"a\": [\n    {},\n    []\n  ],\n  \"b\": null,\n  \"c\": true\n}\n"},
    };
    for (const PrintCase &c : cases) EXPECT_EQ(reportJson(c.report), c.expected) << c.name;
}

// What printReport() writes, read back from a temporary file that is gone once closed. Without a
// temporary file the result is a text that equals no expected report, so the test fails with the
// reason in view.
std::string printed(const Report &report, bool json) {
    FILE *file = std::tmpfile();
    if (file == nullptr) return "(no temporary file)";
    printReport(file, report, json);
    // A stream that was written to must be repositioned or flushed before it is read.
    std::rewind(file);
    std::string out;
    // c is an int so that a byte 0xFF is not mistaken for EOF.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) out += static_cast<char>(c);
    std::fclose(file);
    return out;
}

// One report in both forms: the flag changes the layout and quoting, while the value NaN has the
// same name in each.
TEST(ReportPrinting, TheJsonFlagChoosesTheForm) {
    const Report report = {{"file", "a.p"}, {"maxUlp", NaN}};
    EXPECT_EQ(printed(report, false), "file: a.p\nmaxUlp: NaN\n");
    EXPECT_EQ(printed(report, true), "{\n  \"file\": \"a.p\",\n  \"maxUlp\": \"NaN\"\n}\n");
}

TEST(ReportPrinting, TheJsonFlagIsOffUnlessGiven) {
    const struct {
        std::vector<std::string> arguments;  // in CLI11's reversed order
        bool json;
    } cases[] = {{{}, false}, {{"--json"}, true}};
    for (const auto &c : cases) {
        // A new command for each case, so that nothing from an earlier parse is carried over. The
        // flag writes to json, which therefore has to live until parse() is done.
        CLI::App command("a command that prints a report");
        bool json = false;
        addJsonFlag(command, json);
        // parse() takes its vector by reference and may change it, so it gets a copy of the const
        // case.
        std::vector<std::string> arguments = c.arguments;
        command.parse(arguments);
        EXPECT_EQ(json, c.json);
    }
    CLI::App command("a command that prints a report");
    bool json = false;
    // The option's help has to mention "NaN" with its quotation marks, since a reader of the JSON
    // finds a string where a number would be.
    EXPECT_NE(addJsonFlag(command, json)->get_description().find("\"NaN\""), std::string::npos);
}

}  // namespace
}  // namespace testhost
