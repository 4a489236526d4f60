#include "testhost/commands/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "testhost/files/system_files.h"
#include "testhost/files/visible_text.h"

namespace testhost {
namespace {

bool onTerminal() {
    static const bool terminal = standardErrorIsTerminal();
    return terminal;
}

// Where a cut may fall: never inside a character's UTF-8 sequence (the
// label went through visibleText, so it is valid UTF-8).
size_t characterStart(const std::string &text, size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

// The one step under way: a command runs its steps one after the other, on
// one thread.
struct ProgressLine {
    std::string label;
    bool drawn = false;
    int percent = -1;  // as drawn; -1: the label alone
    size_t drawnLength = 0;
    std::chrono::steady_clock::time_point drawnAt;
};
ProgressLine current;

// Draws the label alone for a percentage below 0. A line longer than the
// narrowest terminal would wrap, and a carriage return could not erase it:
// a long label loses its middle.
void draw(int percent) {
    constexpr size_t BarWidth = 30, LineWidth = 79;
    std::string bar = " ...";
    if (percent >= 0) {
        const size_t filled = static_cast<size_t>(percent) * BarWidth / 100;
        bar = " [" + std::string(filled, '=') + std::string(BarWidth - filled, ' ') + "] " +
              std::to_string(percent) + "%";
    }
    std::string label = current.label;
    if (label.size() + bar.size() > LineWidth) {
        const size_t kept = LineWidth - bar.size() - 3;
        const size_t head = characterStart(label, kept / 3);
        const size_t tail = characterStart(label, label.size() - (kept - kept / 3));
        label = label.substr(0, head) + "..." + label.substr(tail);
    }
    const std::string line = label + bar;
    // Spaces over what a longer line before left behind; one write, as a
    // console may take its time over each.
    const size_t padding = current.drawnLength > line.size() ? current.drawnLength - line.size() : 0;
    std::string output = "\r";
    output.append(line).append(padding, ' ');
    std::fwrite(output.data(), 1, output.size(), stderr);
    std::fflush(stderr);
    current.drawnLength = line.size() + padding;
    current.drawnAt = std::chrono::steady_clock::now();
    current.drawn = true;
    current.percent = percent;
}

}  // namespace

void beginProgress(const char *label) {
    endProgress();
    // A name in it shows as text, never as the codes it may hold.
    current.label = visibleText(label);
    if (onTerminal()) draw(-1);
}

void showProgress(int done, int total) {
    if (!onTerminal() || total <= 0) return;
    const int percent = static_cast<int>(
        std::clamp(static_cast<long long>(done) * 100 / total, 0LL, 100LL));
    // A few redraws a second tell a person enough; Wine's console spends
    // about a tenth of a second on each.
    constexpr auto RedrawInterval = std::chrono::milliseconds(250);
    if (percent != current.percent &&
        std::chrono::steady_clock::now() - current.drawnAt >= RedrawInterval) {
        draw(percent);
    }
}

void endProgress() {
    if (current.drawn) {
        std::string output(current.drawnLength + 2, ' ');
        output.front() = output.back() = '\r';
        std::fwrite(output.data(), 1, output.size(), stderr);
        std::fflush(stderr);
    }
    current = ProgressLine();
}

}  // namespace testhost
