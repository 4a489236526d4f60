#include "testhost/runner/plugin_output.h"

#include "testhost/files/visible_text.h"

namespace testhost {

std::string PluginOutput::shownLine(const std::string &start, size_t length) {
    std::string text = start.substr(0, length);
    // A Windows runtime ends its lines with a carriage return too.
    if (length <= ShownLineBytes && !text.empty() && text.back() == '\r') {
        text.pop_back();
        --length;
    }
    if (text.size() > ShownLineBytes) text.resize(ShownLineBytes);
    // Its backslashes doubled first, so that an escape visibleText writes is
    // told apart from the same characters printed by the plug-in.
    std::string doubled;
    for (const char c : text) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
    std::string shown = visibleText(doubled);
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
