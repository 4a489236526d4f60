/*
 * Walks a string one UTF-8 sequence at a time, copying printable sequences and escaping the rest
 * byte by byte. The decoder reports 0 for an invalid start, and the caller then escapes a single
 * byte and tries again at the next, so one bad byte does not swallow the valid text after it.
 */
#include "testhost/files/visible_text.h"

#include <cstdio>

namespace testhost {
namespace {

void appendEscape(std::string *out, unsigned char byte) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    out->append(escaped);
}

}  // namespace

size_t utf8SequenceLength(const unsigned char *bytes, size_t left, unsigned long *codePoint) {
    if (left == 0) return 0;
    const unsigned char lead = bytes[0];
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    size_t length = 0;
    unsigned long value = 0;
    unsigned long smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1Fu, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0Fu, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07u, smallest = 0x10000;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (bytes[i] & 0x3Fu);
    }
    // The smallest value for each length catches overlong forms: C0 AF decodes to 0x2F, which is
    // below 0x80 and so is refused.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *codePoint = value;
    return length;
}

std::string visibleText(const std::string &text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        unsigned long codePoint = 0;
        const size_t length = utf8SequenceLength(bytes + at, text.size() - at, &codePoint);
        const bool control = codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
        // This test must come first: a failed decode leaves codePoint at 0, so control is true as
        // well, and that branch would advance by 0 and loop forever.
        if (length == 0) {
            appendEscape(&out, bytes[at]);
            ++at;
        } else if (control) {
            for (size_t i = 0; i < length; ++i) appendEscape(&out, bytes[at + i]);
            at += length;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

}  // namespace testhost
