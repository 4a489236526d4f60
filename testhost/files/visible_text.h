// Text that came from a user or a plug-in (a file name, a value, a server's
// name), as ostrel-host shows it to a person: every name and value it
// prints goes through visibleText, in its messages, its reports and its
// progress line, so that no name can drive the terminal (ESC [31m, an OSC
// title), move its cursor back over a line (a carriage return) or forge a
// line of its own (a newline).
#pragma once

#include <cstddef>
#include <string>

namespace testhost {

// `text` with each control character (C0, DEL and C1) and each byte that is
// not part of valid UTF-8 written as \xHH, one escape a byte: "a\x1B[31m",
// "line\x0Aforged", "\xC2\x9B" (U+009B, a C1 control), "\xFF". Everything
// else, UTF-8 letters of any script included, stays as it is; text that
// needs no escape comes back unchanged.
std::string visibleText(const std::string &text);

// The length of the UTF-8 sequence that starts at `bytes`, of the `left`
// there are: 1 to 4, or 0 where no valid sequence starts (a stray
// continuation byte, an overlong form, a surrogate, beyond U+10FFFF, or cut
// off). `codePoint` gets the character it encodes.
size_t utf8SequenceLength(const unsigned char *bytes, size_t left, unsigned long *codePoint);

}  // namespace testhost
