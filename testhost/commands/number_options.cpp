/*
 * Turns option text into numbers, or into a message saying why it is not one. The validators
 * return an empty string to accept a text and the message otherwise. The floating-point ones go
 * through numberProblem, which words the outcome of readNumber and adds the limits of a 32-bit
 * float. The list check cuts its text at commas and hands on one piece at a time;
 * readFiniteNumbers later parses such a list again into an array.
 */
#include "testhost/commands/number_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "testhost/commands/report.h"
#include "testhost/files/visible_text.h"

namespace testhost {
namespace {

constexpr size_t QuotedBytes = 60;

enum class Reading { Finite, NotANumber, OutOfRange };

// One number from `begin` up to `end`, the whole of it.
Reading readNumber(const char *begin, const char *end, double *value) {
    const std::from_chars_result result = std::from_chars(begin, end, *value, std::chars_format::general);
    // Tested before the range, so that text with a tail such as "1e400x" is no number rather than
    // one out of range. An empty piece ends here too.
    if (begin == end || result.ptr != end) return Reading::NotANumber;
    if (result.ec == std::errc::result_out_of_range) return Reading::OutOfRange;
    // from_chars accepts "inf" and "nan" without an error, so the value itself has to be checked.
    if (result.ec != std::errc() || !std::isfinite(*value)) return Reading::NotANumber;
    return Reading::Finite;
}

const std::string DoubleRange = "-1.7976931348623157e+308 to 1.7976931348623157e+308";
const std::string FloatRange = "-3.4028234663852886e+38 to 3.4028234663852886e+38";

// What is wrong with the number `text`, or nothing.
std::string numberProblem(const std::string &text, bool heldByFloat) {
    double value = 0;
    const Reading reading = readNumber(text.data(), text.data() + text.size(), &value);
    if (reading == Reading::NotANumber) return quotedValue(text) + " is not a finite decimal number";
    if (reading == Reading::OutOfRange) {
        // from_chars does not say which way; the digits' own value does.
        const bool tooLarge = std::fabs(std::strtod(text.c_str(), nullptr)) > 1;
        // On overflow strtod gives infinity, on underflow 0 or something tiny, so 1 separates
        // them: "1e400" goes this way, "1e-400" falls through to the message below.
        if (tooLarge) return quotedValue(text) + " is out of range; allowed: " + DoubleRange;
        return quotedValue(text) + " is out of range: nearer to 0 than a double can hold (" +
               "4.9406564584124654e-324)";
    }
    if (heldByFloat && !std::isfinite(static_cast<float>(value))) {
        return quotedValue(text) +
               " is out of range for the 32-bit float it is kept in; allowed: " + FloatRange;
    }
    // A float would hold it as 0: a gamma of 0 passes the color through,
    // which is not what a small positive gamma asks for.
    if (heldByFloat && value != 0 && static_cast<float>(value) == 0) {
        return quotedValue(text) +
               " is out of range for the 32-bit float it is kept in: nearer to 0 than a float can hold "
               "(1.4012984643248171e-45)";
    }
    return std::string();
}

}  // namespace

std::string quotedValue(const std::string &value) {
    const size_t line = value.find_first_of("\r\n");
    const bool shortened = line != std::string::npos || value.size() > QuotedBytes;
    // Without a line break `line` is npos, the largest size_t, so the minimum is QuotedBytes.
    // "ab", a newline and "cd" come out as 'ab...' (5 bytes).
    const std::string shown = value.substr(0, std::min(line, QuotedBytes));
    const std::string out = "'" + visibleText(shown);
    if (!shortened) return out + "'";
    return out + "...' (" + std::to_string(value.size()) + " bytes)";
}

CLI::Validator wholeNumber(long long low, long long high) {
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    return CLI::Validator(
        [low, high, range](std::string &text) -> std::string {
            const char *begin = text.data();
            const char *end = begin + text.size();
            const char *digits = begin != end && *begin == '-' ? begin + 1 : begin;
            bool decimal = digits != end;
            // from_chars stops quietly at the first other character and would read "10abc" as 10,
            // so the characters after the sign are all checked here.
            for (const char *at = digits; at != end; ++at) decimal = decimal && *at >= '0' && *at <= '9';
            long long value = 0;
            const std::from_chars_result result = std::from_chars(begin, end, value);
            if (!decimal || (result.ec != std::errc() && result.ec != std::errc::result_out_of_range)) {
                return quotedValue(text) + " is not a whole number in decimal digits; allowed: " + range;
            }
            if (result.ec == std::errc::result_out_of_range || value < low || value > high) {
                return quotedValue(text) + " is out of range; allowed: " + range;
            }
            // "-007" becomes "-7", and "-0" becomes "0".
            text = std::to_string(value);
            return std::string();
        },
        range, "WHOLE_NUMBER");
}

CLI::Validator finiteNumber() {
    return CLI::Validator([](std::string &text) { return numberProblem(text, false); }, "finite",
                          "FINITE_NUMBER");
}

CLI::Validator floatNumber() {
    return CLI::Validator([](std::string &text) { return numberProblem(text, true); }, "float",
                          "FLOAT_NUMBER");
}

CLI::Validator floatNumbers(int count) {
    return CLI::Validator(
        [count](std::string &text) -> std::string {
            // Each number in turn, so that the message says which one is wrong.
            size_t at = 0;
            for (int i = 0; i < count; ++i) {
                const size_t comma = text.find(',', at);
                const bool last = i + 1 == count;
                // A comma has to follow every number but the last. With a count of 3, "1,2" fails
                // at the second number and "1,2,3,4" at the third.
                if ((comma == std::string::npos) != last) {
                    return quotedValue(text) + " is not " + std::to_string(count) +
                           " finite decimal numbers separated by commas";
                }
                const std::string number = text.substr(at, last ? std::string::npos : comma - at);
                const std::string problem = numberProblem(number, true);
                if (!problem.empty()) {
                    // Relies on the wording of numberProblem: its not-a-number message holds " is
                    // not ", its range messages do not. Those keep their detail and are passed on
                    // below.
                    if (problem.find(" is not ") != std::string::npos) {
                        return quotedValue(text) + " is not " + std::to_string(count) +
                               " finite decimal numbers separated by commas";
                    }
                    return "in " + quotedValue(text) + ", " + problem;
                }
                // After the last number `comma` is npos and this wraps to 0, but the loop ends
                // before it is used.
                at = comma + 1;
            }
            return std::string();
        },
        std::to_string(count) + " floats, comma-separated", "FLOAT_NUMBERS");
}

// Values are stored as they are read, so a false return can leave the first ones changed. The
// limits of a float are not checked again here.
bool readFiniteNumbers(const std::string &text, double *values, int count) {
    const char *at = text.data();
    const char *const end = at + text.size();
    for (int i = 0; i < count; ++i) {
        const char *stop = at;
        while (stop != end && *stop != ',') ++stop;
        if (readNumber(at, stop, &values[i]) != Reading::Finite) return false;
        if (i + 1 < count && stop == end) return false;
        at = stop == end ? end : stop + 1;
        // Anything after the last number, even a lone trailing comma, makes the list too long.
        if (i + 1 == count && stop != end) return false;
    }
    return true;
}

}  // namespace testhost
