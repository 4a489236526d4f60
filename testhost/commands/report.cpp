/*
 * Collects results in one tree and renders it as indented text or as JSON. Parts filled by add,
 * append and numbers are joined into a single Report, which printText and printReport turn into a
 * complete string before one fwrite. The text path walks the tree in textItems and spells scalars
 * through plain. The JSON path first swaps non-finite numbers for strings in a copy, then writes
 * that copy with appendJson. Write errors are not returned here; they stay in the stream's error
 * flag.
 */
#include "testhost/commands/report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <CLI.hpp>

#include "testhost/files/visible_text.h"

namespace testhost {

// The kind is checked first: operator[] and push_back throw on a parent of
// another kind.
Report &add(Report &object, const std::string &key, Report part) {
    if (object.is_null() || object.is_object()) object[key] = std::move(part);
    return object;
}

Report &append(Report &array, Report part) {
    if (array.is_null() || array.is_array()) array.push_back(std::move(part));
    return array;
}

Report numbers(const double *values, int count) {
    // An explicit array, so that a count of zero or less gives [] and not null.
    Report out = Report::array();
    for (int i = 0; i < count; ++i) append(out, values[i]);
    return out;
}

// `digits` is a minimum, filled with zeros: 0x1F with 4 gives "0x001F", and a longer value is
// written in full. The buffer holds "0x", up to 29 digits and the final null.
std::string hexWord(unsigned long long value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, value);
    return text;
}

std::string formatNumber(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    // Plain decimals need at most 17 digits, a sign, "0." and three zeros here.
    char text[64];
    const double magnitude = std::fabs(value);
    // Zero is named apart because its magnitude lies below 1e-4. Outside the range to_chars picks
    // the shorter notation itself: 1e15 becomes "1e+15" and 0.00001 becomes "1e-05".
    const bool plain = value == 0 || (magnitude >= 1e-4 && magnitude < 1e15);
    const std::to_chars_result result = plain ? std::to_chars(text, text + sizeof text, value,
                                                              std::chars_format::fixed)
                                              : std::to_chars(text, text + sizeof text, value);
    // to_chars writes no final null, so the end comes from result.ptr.
    return std::string(text, result.ptr);
}

std::string fixedNumber(double value, int decimals) {
    if (!std::isfinite(value)) return formatNumber(value);
    // The largest double has 309 digits before the point; with a sign and the point that leaves
    // room for 89 decimals.
    char text[400];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value,
                                                      std::chars_format::fixed, decimals);
    return std::string(text, result.ptr);
}

namespace {

std::string plain(const Report &item) {
    // get_ptr gives null for another type, where get<> would throw.
    if (const std::string *text = item.get_ptr<const Report::string_t *>()) return visibleText(*text);
    if (const double *number = item.get_ptr<const Report::number_float_t *>()) {
        return formatNumber(*number);
    }
    // Unsigned first: the signed pointer is given for an unsigned value too.
    if (const uint64_t *integer = item.get_ptr<const Report::number_unsigned_t *>()) {
        return std::to_string(*integer);
    }
    if (const int64_t *integer = item.get_ptr<const Report::number_integer_t *>()) {
        return std::to_string(*integer);
    }
    if (const bool *boolean = item.get_ptr<const Report::boolean_t *>())
        return *boolean ? "true" : "false";
    // A kind with no branch above, such as binary, gives an empty text.
    return item.is_null() ? "null" : "";
}

// Null counts as a scalar; an empty array or object does not.
bool isScalar(const Report &item) { return !item.is_structured(); }

// Each level indents by two spaces. {"a": 1, "b": [1, 2], "c": [{"x": 1, "y": 2}]} gives "a: 1",
// "b: [1, 2]", "c:" and, one level down, "  - x: 1, y: 2". `report` must be an array or an object,
// as key() throws on anything else.
void textItems(std::string &out, const Report &report, int depth) {
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    for (auto member = report.begin(); member != report.end(); ++member) {
        const Report &item = member.value();
        // The array test comes first because key() throws for an array's iterator.
        const std::string label = report.is_array() ? "-" : visibleText(member.key()) + ":";
        if (isScalar(item)) {
            out += indent + label + " " + plain(item) + "\n";
        } else if (item.is_array() && !item.empty() && std::all_of(item.begin(), item.end(), isScalar)) {
            std::string line;
            for (auto element = item.begin(); element != item.end(); ++element) {
                line += (element == item.begin() ? "" : ", ") + plain(*element);
            }
            out += indent + label + " [" + line + "]\n";
        } else if (report.is_array() && item.is_object() &&
                   std::all_of(item.begin(), item.end(), isScalar)) {
            // all_of also holds for an empty object, which leaves a row of "- " alone. A flat
            // object that is a member of an object goes to the last case instead.
            std::string line;
            for (auto field = item.begin(); field != item.end(); ++field) {
                line += (field == item.begin() ? "" : ", ") + visibleText(field.key()) + ": " +
                        plain(field.value());
            }
            out += indent + "- " + line + "\n";
        } else {
            // An empty array, or an object's empty object, ends here as its label alone, since the
            // recursion then adds nothing.
            out += indent + label + "\n";
            textItems(out, item, depth + 1);
        }
    }
}

// In place, in a copy of the report: JSON has no word for them.
void spellNonFinite(Report &item) {
    if (const double *number = item.get_ptr<const Report::number_float_t *>()) {
        // `number` points into `item`, so the text is made before the assignment replaces the
        // value.
        if (!std::isfinite(*number)) item = formatNumber(*number);
    } else if (item.is_structured()) {
        for (Report &part : item) spellNonFinite(part);
    }
}

// A JSON string: what JSON requires escaped, and besides each control
// character (DEL and C1 too, which a terminal may act on) as \u00XX; a byte
// that is not part of valid UTF-8 as \uDCXX, XX the byte, the lossless form
// of Python's "surrogateescape" (PEP 383).
void appendJsonString(std::string *out, const std::string &text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    out->push_back('"');
    for (size_t at = 0; at < text.size();) {
        unsigned long codePoint = 0;
        const size_t length = utf8SequenceLength(bytes + at, text.size() - at, &codePoint);
        char escaped[8];
        if (length == 0) {
            std::snprintf(escaped, sizeof escaped, "\\udc%02x", bytes[at]);
            out->append(escaped);
            ++at;
            continue;
        }
        switch (codePoint) {
            case '"': out->append("\\\""); break;
            case '\\': out->append("\\\\"); break;
            case '\b': out->append("\\b"); break;
            case '\f': out->append("\\f"); break;
            case '\n': out->append("\\n"); break;
            case '\r': out->append("\\r"); break;
            case '\t': out->append("\\t"); break;
            default:
                if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F)) {
                    std::snprintf(escaped, sizeof escaped, "\\u%04lx", codePoint);
                    out->append(escaped);
                } else {
                    // The original bytes are copied, so other characters stay UTF-8 and are not
                    // escaped.
                    out->append(text, at, length);
                }
        }
        at += length;
    }
    out->push_back('"');
}

// Indented as nlohmann-json's dump(2) indents, with the strings written by
// appendJsonString and every other scalar by the library.
void appendJson(std::string *out, const Report &item, int depth) {
    if (!item.is_structured()) {
        if (const std::string *text = item.get_ptr<const Report::string_t *>()) {
            appendJsonString(out, *text);
        } else {
            // dump() would turn NaN and infinities into null, so spellNonFinite has to run before
            // this.
            out->append(item.dump());
        }
        return;
    }
    const bool object = item.is_object();
    if (item.empty()) {
        out->append(object ? "{}" : "[]");
        return;
    }
    const std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
    out->append(object ? "{\n" : "[\n");
    for (auto member = item.begin(); member != item.end(); ++member) {
        if (member != item.begin()) out->append(",\n");
        out->append(indent);
        if (object) {
            appendJsonString(out, member.key());
            out->append(": ");
        }
        appendJson(out, member.value(), depth + 1);
    }
    out->append("\n").append(static_cast<size_t>(depth) * 2, ' ').append(object ? "}" : "]");
}

}  // namespace

std::string reportText(const Report &report) {
    // A scalar has no members for textItems to walk; a Report never filled prints as "null".
    if (isScalar(report)) return plain(report) + "\n";
    std::string out;
    textItems(out, report, 0);
    return out;
}

std::string reportJson(const Report &report) {
    Report spelled = report;
    spellNonFinite(spelled);
    std::string out;
    appendJson(&out, spelled, 0);
    return out + "\n";
}

void printText(FILE *to, const Report &report) {
    const std::string text = reportText(report);
    std::fwrite(text.data(), 1, text.size(), to);
}

void printReport(FILE *to, const Report &report, bool json) {
    const std::string text = json ? reportJson(report) : reportText(report);
    std::fwrite(text.data(), 1, text.size(), to);
}

// The parser keeps a reference to `json` and sets it while parsing, so the variable must live
// until then.
CLI::Option *addJsonFlag(CLI::App &command, bool &json) {
    return command.add_flag(
        "--json", json,
        "Print JSON (NaN and infinities as the strings \"NaN\", \"Infinity\", \"-Infinity\")");
}

}  // namespace testhost
