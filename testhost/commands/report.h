// A small tree of named values that ostrel-host prints either as indented text
// for a person or as JSON for a program.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace testhost {

struct Report {
    enum Kind { Object, Array, Text, Number, Integer, Boolean };
    Kind kind = Object;
    std::string key;
    std::string textValue;       // Text ("0x300" is Text)
    double numberValue = 0;      // Number
    long long integerValue = 0;  // Integer; Boolean as 0 or 1
    std::vector<Report> items;

    Report &object(const std::string &name);
    Report &array(const std::string &name);
    Report &text(const std::string &name, const std::string &content);
    Report &number(const std::string &name, double content);
    Report &integer(const std::string &name, long long content);
    Report &boolean(const std::string &name, bool content);
};

std::string hexWord(unsigned long long value, int digits = 8);

// The shortest text that reads back as the same double (std::to_chars), in
// plain decimals from 1e-4 up to 1e15 ("10", "0.1", "2.200000047683716")
// and with an exponent beyond; "NaN", "Infinity" and "-Infinity" otherwise.
std::string formatNumber(double value);

// Text values go out with control characters escaped ("\x1B"), so that a
// name read from a file cannot drive the terminal.
void printText(FILE *to, const Report &report);
// JSON has no NaN or infinity: those numbers are written as the strings
// "NaN", "Infinity" and "-Infinity". Text that is not UTF-8 gets U+FFFD.
void printJson(FILE *to, const Report &report);
// Either, as the command's --json flag asks.
void printReport(FILE *to, const Report &report, bool json);
// The --json flag of a command that prints a Report.
CLI::Option *addJsonFlag(CLI::App &command, bool &json);

}  // namespace testhost
