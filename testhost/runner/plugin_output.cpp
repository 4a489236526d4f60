#include "testhost/runner/plugin_output.h"

namespace testhost {

std::string PluginOutput::shownLine(const std::string &start, size_t length) {
    std::string text = start.substr(0, length);
    // A Windows runtime ends its lines with a carriage return too.
    if (length <= ShownLineBytes && !text.empty() && text.back() == '\r') {
        text.pop_back();
        --length;
    }
    if (text.size() > ShownLineBytes) text.resize(ShownLineBytes);
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, byte == '\\' ? "\\\\" : "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    if (length > ShownLineBytes) shown += "... (" + std::to_string(length) + " bytes)";
    return shown;
}

void PluginOutput::add(const char *bytes, size_t size) {
    bytes_ += size;
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] == '\n') {
            endLine();
            continue;
        }
        // Past what is shown, only the length counts.
        if (line_.size() <= ShownLineBytes) line_ += bytes[i];
        ++lineLength_;
    }
}

void PluginOutput::endLine() {
    const std::string shown = shownLine(line_, lineLength_);
    if (lines_ == 0) first_ = shown;
    if (lines_ < ShownOutputLines) {
        std::fprintf(to_, "plug-in: %s\n", shown.c_str());
        std::fflush(to_);
    }
    ++lines_;
    line_.clear();
    lineLength_ = 0;
}

void PluginOutput::finish() {
    if (lineLength_ != 0) endLine();
    if (lines_ > ShownOutputLines) {
        std::fprintf(to_, "plug-in: ... %zu more lines not shown\n", lines_ - ShownOutputLines);
        std::fflush(to_);
    }
}

}  // namespace testhost
