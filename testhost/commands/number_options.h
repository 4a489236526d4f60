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

// A finite number in decimal notation ("2.2", "-1", "1e-3") that a double
// holds: "1e400" and "1e-400" are out of range.
CLI::Validator finiteNumber();
// The same for a value kept as a 32-bit float, as a scene keeps the node's
// values: at most 3.4028234663852886e+38 either way, and no value but 0 that
// a float holds as 0 (nearer to 0 than 1.4012984643248171e-45, the least
// float, by more than half of it). A value a float holds only roughly
// becomes the nearest float, as saving it would.
CLI::Validator floatNumber();

// `count` such numbers separated by commas ("0.1,0.5,-2"), each held by a float.
CLI::Validator floatNumbers(int count);

// Reads a text that floatNumbers accepted; false otherwise.
bool readFiniteNumbers(const std::string &text, double *values, int count);

// A value as a usage error quotes it: in single quotes, through visibleText
// (control characters and bytes that are not UTF-8 escaped), and of an overlong value only the start of
// its first line and its length ("'aaaa...' (120000 bytes)").
std::string quotedValue(const std::string &value);

}  // namespace testhost
