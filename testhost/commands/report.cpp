#include "testhost/commands/report.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <CLI.hpp>
#include <nlohmann/json.hpp>

namespace testhost {

Report &Report::object(const std::string &name) {
    items.push_back(Report{Object, name, "", 0, 0, {}});
    return items.back();
}

Report &Report::array(const std::string &name) {
    items.push_back(Report{Array, name, "", 0, 0, {}});
    return items.back();
}

Report &Report::text(const std::string &name, const std::string &content) {
    items.push_back(Report{Text, name, content, 0, 0, {}});
    return *this;
}

Report &Report::number(const std::string &name, double content) {
    items.push_back(Report{Number, name, "", content, 0, {}});
    return *this;
}

Report &Report::integer(const std::string &name, long long content) {
    items.push_back(Report{Integer, name, "", 0, content, {}});
    return *this;
}

Report &Report::boolean(const std::string &name, bool content) {
    items.push_back(Report{Boolean, name, "", 0, content ? 1 : 0, {}});
    return *this;
}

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
    const bool plain = value == 0 || (magnitude >= 1e-4 && magnitude < 1e15);
    const std::to_chars_result result = plain ? std::to_chars(text, text + sizeof text, value,
                                                              std::chars_format::fixed)
                                              : std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

namespace {

std::string escapedText(const std::string &text) {
    std::string out;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

std::string plain(const Report &item) {
    switch (item.kind) {
        case Report::Text: return escapedText(item.textValue);
        case Report::Number: return formatNumber(item.numberValue);
        case Report::Integer: return std::to_string(item.integerValue);
        case Report::Boolean: return item.integerValue != 0 ? "true" : "false";
        case Report::Object:
        case Report::Array: break;
    }
    return "";
}

bool isScalar(const Report &item) { return item.kind != Report::Object && item.kind != Report::Array; }

void textItems(FILE *to, const Report &report, int depth) {
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    for (const Report &item : report.items) {
        const std::string label = report.kind == Report::Array ? "-" : escapedText(item.key) + ":";
        if (isScalar(item)) {
            std::fprintf(to, "%s%s %s\n", indent.c_str(), label.c_str(), plain(item).c_str());
        } else if (item.kind == Report::Array && !item.items.empty() && isScalar(item.items.front())) {
            std::string line;
            for (const Report &element : item.items) line += (line.empty() ? "" : ", ") + plain(element);
            std::fprintf(to, "%s%s [%s]\n", indent.c_str(), label.c_str(), line.c_str());
        } else if (report.kind == Report::Array && item.kind == Report::Object &&
                   std::all_of(item.items.begin(), item.items.end(), isScalar)) {
            std::string line;
            for (const Report &field : item.items) {
                line += (line.empty() ? "" : ", ") + escapedText(field.key) + ": " + plain(field);
            }
            std::fprintf(to, "%s- %s\n", indent.c_str(), line.c_str());
        } else {
            std::fprintf(to, "%s%s\n", indent.c_str(), label.c_str());
            textItems(to, item, depth + 1);
        }
    }
}

// Keys keep the order the command added them in.
using Json = nlohmann::ordered_json;

Json jsonOf(const Report &item) {
    switch (item.kind) {
        case Report::Text: return item.textValue;
        case Report::Number:
            return std::isfinite(item.numberValue) ? Json(item.numberValue)
                                                   : Json(formatNumber(item.numberValue));
        case Report::Integer: return item.integerValue;
        case Report::Boolean: return item.integerValue != 0;
        case Report::Object:
        case Report::Array: break;
    }
    Json out = item.kind == Report::Object ? Json::object() : Json::array();
    for (const Report &child : item.items) {
        if (item.kind == Report::Object) {
            out[child.key] = jsonOf(child);
        } else {
            out.push_back(jsonOf(child));
        }
    }
    return out;
}

}  // namespace

void printText(FILE *to, const Report &report) { textItems(to, report, 0); }

void printJson(FILE *to, const Report &report) {
    const std::string text = jsonOf(report).dump(2, ' ', false, Json::error_handler_t::replace);
    std::fprintf(to, "%s\n", text.c_str());
}

void printReport(FILE *to, const Report &report, bool json) {
    json ? printJson(to, report) : printText(to, report);
}

CLI::Option *addJsonFlag(CLI::App &command, bool &json) {
    return command.add_flag(
        "--json", json,
        "Print JSON (NaN and infinities as the strings \"NaN\", \"Infinity\", \"-Infinity\")");
}

}  // namespace testhost
