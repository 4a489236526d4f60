// Checks for the numbers on ostrel-host's command line, run by the parser
// before any command starts. CLI11 alone reads "010" as octal, "0x10" as hex
// and "nan" or "0x1p3" as floats, and its range check reports "10abc" as out
// of range; these read what a person means or say exactly what is wrong,
// naming the value and what is allowed (CLI11 adds the option's name).
#pragma once

#include <string>

#include <CLI.hpp>

namespace testhost {

// A whole number in decimal digits from `low` to `high`. The text is rewritten
// without leading zeros, so that CLI11 converts it as decimal.
CLI::Validator wholeNumber(long long low, long long high);

// A finite number in decimal notation ("2.2", "-1", "1e-3").
CLI::Validator finiteNumber();

// `count` finite numbers separated by commas ("0.1,0.5,-2").
CLI::Validator finiteNumbers(int count);

// Reads a text that finiteNumber or finiteNumbers accepted; false otherwise.
bool readFiniteNumbers(const std::string &text, double *values, int count);

}  // namespace testhost
