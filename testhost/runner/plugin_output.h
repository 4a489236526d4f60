// What the plug-in writes to its standard output and error, as ostrel-host
// passes it on: never mixed with ostrel-host's own output (a report, JSON),
// but line by line on ostrel-host's standard error, each line prefixed
// "plug-in: " and escaped as every text of a plug-in's is (visible_text.h:
// "\x1B", a C1 control or a byte that is not UTF-8 alike), so that it cannot
// drive the terminal or pass for ostrel-host's words. A plug-in that prints
// on every sample would bury everything else: past a limit the lines are
// counted, not shown, and the count is said at the end.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace testhost {

inline constexpr size_t ShownOutputLines = 100;
inline constexpr size_t ShownLineBytes = 400;

class PluginOutput {
  public:
    explicit PluginOutput(FILE *to) : to_(to) {}

    // Bytes as they come, in pieces of any size.
    void add(const char *bytes, size_t size);
    // The last line, if it did not end, and how much was not shown.
    void finish();

    size_t lines() const { return lines_; }
    size_t bytes() const { return bytes_; }
    // The first line, as shown; empty when there was none.
    const std::string &firstLine() const { return first_; }

    // A line as it is shown, without the prefix: its backslashes doubled,
    // then escaped as visibleText escapes, cut after ShownLineBytes with its
    // `length` said.
    static std::string shownLine(const std::string &start, size_t length);

  private:
    void endLine();

    FILE *to_;
    std::string line_;  // its first bytes: what is shown of it
    size_t lineLength_ = 0;
    size_t lines_ = 0;
    size_t bytes_ = 0;
    std::string first_;
};

}  // namespace testhost
