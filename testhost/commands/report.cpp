#include "testhost/commands/report.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace testhost {

Report &Report::object(const std::string &name) {
    items.push_back(Report{Object, name, "", {}});
    return items.back();
}

Report &Report::array(const std::string &name) {
    items.push_back(Report{Array, name, "", {}});
    return items.back();
}

Report &Report::text(const std::string &name, const std::string &content) {
    items.push_back(Report{Text, name, content, {}});
    return *this;
}

Report &Report::number(const std::string &name, double content) {
    items.push_back(Report{Number, name, formatDouble(content), {}});
    return *this;
}

Report &Report::integer(const std::string &name, long long content) {
    items.push_back(Report{Number, name, std::to_string(content), {}});
    return *this;
}

Report &Report::boolean(const std::string &name, bool content) {
    items.push_back(Report{Boolean, name, content ? "true" : "false", {}});
    return *this;
}

std::string hexWord(unsigned long long value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, value);
    return text;
}

// Shortest text that reads back as the same double; JSON has no NaN or
// infinity, so those become the texts "nan", "inf" and "-inf".
std::string formatDouble(double value) {
    if (std::isnan(value)) return "\"nan\"";
    if (std::isinf(value)) return value > 0 ? "\"inf\"" : "\"-inf\"";
    char text[40];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

namespace {

std::string jsonString(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string plain(const Report &item) {
    if (item.kind == Report::Number && !item.value.empty() && item.value.front() == '"') {
        return item.value.substr(1, item.value.size() - 2);
    }
    return item.value;
}

bool isScalar(const Report &item) { return item.kind != Report::Object && item.kind != Report::Array; }

void textItems(FILE *to, const Report &report, int depth) {
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    for (const Report &item : report.items) {
        const std::string label = report.kind == Report::Array ? "-" : item.key + ":";
        if (isScalar(item)) {
            std::fprintf(to, "%s%s %s\n", indent.c_str(), label.c_str(), plain(item).c_str());
        } else if (item.kind == Report::Array && !item.items.empty() &&
                   isScalar(item.items.front())) {
            std::string line;
            for (const Report &element : item.items) line += (line.empty() ? "" : ", ") + plain(element);
            std::fprintf(to, "%s%s [%s]\n", indent.c_str(), label.c_str(), line.c_str());
        } else if (report.kind == Report::Array && item.kind == Report::Object &&
                   std::all_of(item.items.begin(), item.items.end(), isScalar)) {
            std::string line;
            for (const Report &field : item.items) {
                line += (line.empty() ? "" : ", ") + field.key + ": " + plain(field);
            }
            std::fprintf(to, "%s- %s\n", indent.c_str(), line.c_str());
        } else {
            std::fprintf(to, "%s%s\n", indent.c_str(), label.c_str());
            textItems(to, item, depth + 1);
        }
    }
}

void jsonItem(FILE *to, const Report &item, bool named, int depth) {
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    std::fprintf(to, "%s", indent.c_str());
    if (named) std::fprintf(to, "%s: ", jsonString(item.key).c_str());
    switch (item.kind) {
        case Report::Text: std::fprintf(to, "%s", jsonString(item.value).c_str()); return;
        case Report::Number:
        case Report::Boolean: std::fprintf(to, "%s", item.value.c_str()); return;
        case Report::Object:
        case Report::Array: break;
    }
    const bool object = item.kind == Report::Object;
    std::fprintf(to, "%c\n", object ? '{' : '[');
    for (size_t i = 0; i < item.items.size(); ++i) {
        jsonItem(to, item.items[i], object, depth + 1);
        std::fprintf(to, "%s\n", i + 1 < item.items.size() ? "," : "");
    }
    std::fprintf(to, "%s%c", indent.c_str(), object ? '}' : ']');
}

}  // namespace

void printText(FILE *to, const Report &report) { textItems(to, report, 0); }

void printJson(FILE *to, const Report &report) {
    jsonItem(to, report, false, 0);
    std::fprintf(to, "\n");
}

}  // namespace testhost
