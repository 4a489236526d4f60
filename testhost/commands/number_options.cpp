#include "testhost/commands/number_options.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace testhost {
namespace {

// One finite number from `begin` up to `end`, the whole of it.
bool readFinite(const char *begin, const char *end, double *value) {
    const std::from_chars_result result = std::from_chars(begin, end, *value, std::chars_format::general);
    return begin != end && result.ec == std::errc() && result.ptr == end && std::isfinite(*value);
}

}  // namespace

CLI::Validator wholeNumber(long long low, long long high) {
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    return CLI::Validator(
        [low, high, range](std::string &text) -> std::string {
            const char *begin = text.data();
            const char *end = begin + text.size();
            const char *digits = begin != end && *begin == '-' ? begin + 1 : begin;
            bool decimal = digits != end;
            for (const char *at = digits; at != end; ++at) decimal = decimal && *at >= '0' && *at <= '9';
            long long value = 0;
            const std::from_chars_result result = std::from_chars(begin, end, value);
            if (!decimal || (result.ec != std::errc() && result.ec != std::errc::result_out_of_range)) {
                return "'" + text + "' is not a whole number in decimal digits; allowed: " + range;
            }
            if (result.ec == std::errc::result_out_of_range || value < low || value > high) {
                return "'" + text + "' is out of range; allowed: " + range;
            }
            text = std::to_string(value);
            return std::string();
        },
        range, "WHOLE_NUMBER");
}

CLI::Validator finiteNumber() {
    return CLI::Validator(
        [](std::string &text) -> std::string {
            double value;
            if (readFinite(text.data(), text.data() + text.size(), &value)) return std::string();
            return "'" + text + "' is not a finite decimal number";
        },
        "finite", "FINITE_NUMBER");
}

CLI::Validator finiteNumbers(int count) {
    return CLI::Validator(
        [count](std::string &text) -> std::string {
            double values[16];
            if (count <= 16 && readFiniteNumbers(text, values, count)) return std::string();
            return "'" + text + "' is not " + std::to_string(count) +
                   " finite decimal numbers separated by commas";
        },
        std::to_string(count) + " finite, comma-separated", "FINITE_NUMBERS");
}

bool readFiniteNumbers(const std::string &text, double *values, int count) {
    const char *at = text.data();
    const char *const end = at + text.size();
    for (int i = 0; i < count; ++i) {
        const char *stop = at;
        while (stop != end && *stop != ',') ++stop;
        if (!readFinite(at, stop, &values[i])) return false;
        if (i + 1 < count && stop == end) return false;
        at = stop == end ? end : stop + 1;
        if (i + 1 == count && stop != end) return false;
    }
    return true;
}

}  // namespace testhost
