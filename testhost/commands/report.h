// What a command reports, as one tree of named values that ostrel-host prints
// either as indented text for a person or as JSON for a program.
#pragma once

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace testhost {

// nlohmann-json's tree, keys in the order they were added.
//
// A report is built bottom up: each part is a value of its own (an object,
// an array, or a flat row written as {{"key", value}, ...}), filled before it
// goes into its parent through add() or append(), which move it in and return
// the parent. An object's members, like an array's elements, live in one
// vector: a reference to a part inside its parent dangles once a sibling is
// added, so no command keeps one, and these functions never hand one out.
using Report = nlohmann::ordered_json;

// Adds PART as the member KEY of OBJECT (a null Report becomes an object; a
// member of that name is replaced) and returns OBJECT. An array or a scalar
// is left as it is, so the member is missing from the output.
Report &add(Report &object, const std::string &key, Report part);
// Adds PART at the end of ARRAY (a null Report becomes an array) and returns
// ARRAY. An object or a scalar is left as it is.
Report &append(Report &array, Report part);
// An array of COUNT numbers.
Report numbers(const double *values, int count);

std::string hexWord(unsigned long long value, int digits = 8);

// The shortest text that reads back as the same double (std::to_chars), in
// plain decimals from 1e-4 up to 1e15 ("10", "0.1", "2.200000047683716")
// and with an exponent beyond; "NaN", "Infinity" and "-Infinity" otherwise.
std::string formatNumber(double value);
// `value` with `decimals` digits after the point ("0.012", "10.76"), whatever
// the locale: the C library's "%.3f" writes "0,012" in some.
std::string fixedNumber(double value, int decimals);

// The text form: one "key: value" line a scalar, an array of scalars on one
// line ("key: [a, b]"), an array's flat objects one line each ("- k: v, k: v"),
// anything else its key alone with its parts indented below. Keys and texts
// go out through visibleText (testhost/files/visible_text.h: control
// characters and bytes that are not UTF-8 as "\x1B"), so that a name read
// from a file cannot drive the terminal; numbers as formatNumber writes
// them, integers as integers.
std::string reportText(const Report &report);
// JSON, indented. JSON has no NaN or infinity: those numbers are written as
// the strings "NaN", "Infinity" and "-Infinity". Texts are escaped as JSON
// requires, control characters (DEL and C1 too) as \u00XX; a byte that is
// not part of valid UTF-8 becomes \uDCXX, XX the byte (Python's
// "surrogateescape", PEP 383: json.loads(out)[key].encode("utf-8",
// "surrogateescape") gives the bytes back), so that nothing of a name is lost.
std::string reportJson(const Report &report);

void printText(FILE *to, const Report &report);
// The text or the JSON, as the command's --json flag asks.
void printReport(FILE *to, const Report &report, bool json);
// The --json flag of a command that prints a Report.
CLI::Option *addJsonFlag(CLI::App &command, bool &json);

}  // namespace testhost
