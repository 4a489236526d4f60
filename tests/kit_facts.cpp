/*
 * Turns files and exit codes into indented text for a report: what a bench run measured, which
 * file was tested, why a log shows failures and what an exit status means. Nothing is kept between
 * calls, so the functions can be used in any order. A file that cannot be read is reported inside
 * the returned text, while describeExitStatus answers with a bool and leaves its output alone when
 * it fails. In describeFile the PE headers are read before the version resource, which needs the
 * facts found there.
 */
#include "tests/kit_facts.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "testhost/files/input_file.h"
#include "testhost/files/process.h"
#include "testhost/plugin/pe_file.h"
#include "testhost/plugin/version_resource.h"

namespace testhost {
namespace {

// SHA-256 (FIPS 180-4): the checksum SHA256SUMS and certutil print, so that a
// report's file can be told from the release's by eye.
constexpr uint32_t RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Bits must be from 1 to 31, since a shift by 32 is undefined; the callers pass 2 to 25. For
// example, 1 rotated by 1 gives 0x80000000.
uint32_t rotateRight(uint32_t value, int bits) { return (value >> bits) | (value << (32 - bits)); }

// Folds one 64-byte block into the running state. Each result is the start for the next block, so
// blocks have to come in message order.
void compressBlock(uint32_t state[8], const unsigned char block[64]) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        // Words are big-endian whatever the machine: bytes 61 62 63 80 give 0x61626380. Each byte
        // is widened to uint32_t first, because shifting a promoted int by 24 could run into its
        // sign bit.
        w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 |
               uint32_t{block[4 * i + 2]} << 8 | uint32_t{block[4 * i + 3]};
    }
    // Stretches the 16 words to 64, each from words already computed. The unsigned sums wrap at 32
    // bits, as the algorithm requires.
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotateRight(w[i - 15], 7) ^ rotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotateRight(w[i - 2], 17) ^ rotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The rounds work on copies, because the old state is added to their result at the end.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t s1 = rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25);
        // Takes the bit of f where e has a 1 and the bit of g where it has a 0.
        const uint32_t choice = (e & f) ^ (~e & g);
        const uint32_t t1 = h + s1 + choice + RoundConstants[i] + w[i];
        const uint32_t s0 = rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22);
        // Each bit is the value that at least two of a, b and c hold.
        const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = s0 + majority;
        // Moves from h down to a, so that every variable receives its neighbor's old value; e
        // needs d before d is overwritten.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

std::string versionText(const uint16_t parts[4]) {
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) +
           "." + std::to_string(parts[3]);
}

// A number of the bench's report, or false where it has none.
bool numberAt(const nlohmann::json &object, const char *key, double *value) {
    // Looks the key up with find, because operator[] on a const object requires the key to exist.
    // On false, value is left as it was.
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return false;
    *value = found->get<double>();
    return true;
}

}  // namespace

// Checks the report's shape before using it. One bad row discards the lines already built, so the
// result is either the whole table or a single line saying why not.
std::string describeCosts(const std::string &path) {
    FileBytes bytes;
    std::string error;
    if (!readInputFile(path, size_t{16} * 1024 * 1024, &bytes, &error))
        return "  not read: " + error + "\n";
    // With exceptions turned off, malformed JSON gives a discarded value, which is no object and
    // so gets the same answer as a report of the wrong shape.
    const nlohmann::json report = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    const std::string notABenchReport = "  not read: " + path + " holds no report of ostrel-host bench\n";
    if (!report.is_object()) return notABenchReport;
    const auto perSample = report.find("perSample");
    const auto pow = report.find("pow");
    double samples = 0, repetitions = 0;
    if (perSample == report.end() || !perSample->is_array() || perSample->empty() ||
        pow == report.end() || !pow->is_string() || !numberAt(report, "samplesPerRun", &samples) ||
        !numberAt(report, "repetitions", &repetitions)) {
        return notABenchReport;
    }
    // Reused for the heading and each row; snprintf cuts what does not fit instead of writing past
    // the end.
    char line[400];
    std::snprintf(line, sizeof line,
                  "  on one thread, the best of %.0f runs of %.0f samples: through the plug-in, and in a "
                  "plain loop making the same host calls and calling the same pow (%s)\n",
                  repetitions, samples, pow->get<std::string>().c_str());
    std::string text = line;
    for (const nlohmann::json &row : *perSample) {
        double gamma = 0, pluginNs = 0, baselineNs = 0;
        // The baseline is the divisor below, so zero and negative times are refused. With 30 ns
        // against 20 ns the row says 1.50 times as long.
        if (!row.is_object() || !numberAt(row, "gamma", &gamma) ||
            !numberAt(row, "pluginNs", &pluginNs) || !numberAt(row, "baselineNs", &baselineNs) ||
            !(baselineNs > 0)) {
            return notABenchReport;
        }
        std::snprintf(line, sizeof line,
                      "  gamma %g: %.1f ns a sample through the plug-in, %.1f ns in the plain loop, "
                      "%.2f times as long\n",
                      gamma, pluginNs, baselineNs, pluginNs / baselineNs);
        text += line;
    }
    return text;
}

// Returns 64 lowercase hex digits. An empty input is valid: no whole block is hashed, only one
// block of padding.
std::string sha256Hex(const unsigned char *data, size_t size) {
    uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // The bytes that fill complete blocks, hashed in place: of 200 bytes that is 192, leaving a
    // rest of 8.
    size_t whole = size - size % 64;
    for (size_t at = 0; at < whole; at += 64) compressBlock(state, data + at);
    // The rest, the 0x80 that ends the message and its length in bits, in
    // one block or two.
    unsigned char last[128] = {};
    const size_t rest = size - whole;
    // A loop that does nothing for an empty rest, so data is not touched when size is 0.
    for (size_t i = 0; i < rest; ++i) last[i] = data[whole + i];
    last[rest] = 0x80;
    // The 0x80 and the 8 length bytes need 9 bytes after the rest, so a rest of 55 just fits in 64
    // and one of 56 needs a second block.
    const size_t blocks = rest < 56 ? 1 : 2;
    const uint64_t bits = static_cast<uint64_t>(size) * 8;
    // Writes the length backward from the last byte, which makes it big-endian. A 3-byte message
    // has 24 bits, so the final byte is 0x18 and the seven before it are 0.
    for (int i = 0; i < 8; ++i) last[64 * blocks - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    for (size_t b = 0; b < blocks; ++b) compressBlock(state, last + 64 * b);
    std::string hex;
    for (const uint32_t word : state) {
        // Eight digits and the terminating null. The padding to eight keeps a word's leading
        // zeros, without which the digest would come out short.
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(word));
        hex += digits;
    }
    return hex;
}

// Only an unreadable file cuts the description short. One that is no DLL, or has no version
// resource, still gets its name, size and checksum, with the reason in the version line.
std::string describeFile(const std::string &path) {
    const std::string name = finalName(path);
    InputFile file;
    std::string error;
    if (!file.read(path, MaxPluginFileBytes, &error)) return "  cannot read it: " + error + "\n";
    const FileBytes &bytes = file.bytes();
    std::string text = "  name: " + name + "\n";
    // Cuts the name off the end of the path, which keeps the separator: C:\kit\a.dll gives
    // C:\kit\.
    text += "  folder: " + path.substr(0, path.size() - name.size()) + "\n";
    text += "  size: " + std::to_string(bytes.size()) + " bytes\n";
    text += "  SHA-256: " + sha256Hex(bytes.data(), bytes.size()) + "\n";
    PeFacts facts;
    VersionResource version;
    if (!readPe(bytes, &facts, &error)) {
        text += "  file version: none, not a Windows DLL (" + error + ")\n";
    } else if (!readVersionResource(bytes, facts, &version, &error)) {
        text += "  file version: none (" + error + ")\n";
    } else {
        text += "  file version: " + versionText(version.fileVersion) + "\n";
    }
    return text;
}

// Picks out the lines of a log that explain a failure, in the log's order. The result is empty
// when no line matches.
std::string reasonsInLog(const std::string &path) {
    // Enough to tell one fault from another; the log holds the rest.
    constexpr int MostMessages = 6;
    // Counted apart from the messages, so that a flood of one kind cannot crowd out the other.
    constexpr int MostFailedTests = 5;
    constexpr size_t MostLineBytes = 400;
    FileBytes bytes;
    std::string error;
    if (!readInputFile(path, size_t{256} * 1024 * 1024, &bytes, &error)) return "      " + error + "\n";
    const std::string text(bytes.begin(), bytes.end());
    std::string reasons;
    int messages = 0, failedTests = 0;
    for (size_t at = 0; at < text.size();) {
        // A last line without a line break runs to the end of the text; at then passes the size
        // and the loop stops.
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // Logs with Windows line ends leave a carriage return here, which would otherwise end up
        // in the report.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // ostrel-host's messages start with its name and, in a command's,
        // the command's ("ostrel-host render: no file was written"); a render
        // that differs from the expected one says so first.
        const bool message = line.rfind("ostrel-host: ", 0) == 0 ||
                             (line.rfind("ostrel-host ", 0) == 0 &&
                              line.find(": ") != std::string::npos) ||
                             line.rfind("differs from ", 0) == 0 ||
                             line.rfind("ostrel_conformance: ", 0) == 0 ||
                             line.rfind("cannot test the plug-in: ", 0) == 0;
        // GoogleTest names each failed test twice: as it ends (with its
        // time) and in the list at the end; the first is kept.
        const bool failedTest = line.rfind("[  FAILED  ] ", 0) == 0 &&
                                line.find(" ms)") != std::string::npos;
        // The counters go on past their limits while the lines are dropped. For failed tests the
        // excess is reported at the end: with 8 of them, 5 are shown and "3 more" follows.
        if (message && ++messages > MostMessages) continue;
        if (failedTest && ++failedTests > MostFailedTests) continue;
        if (!message && !failedTest) continue;
        if (line.size() > MostLineBytes) line = line.substr(0, MostLineBytes) + "...";
        reasons += "      " + line + "\n";
    }
    if (failedTests > MostFailedTests) {
        reasons += "      ... and " + std::to_string(failedTests - MostFailedTests) +
                   " more failed tests\n";
    }
    return reasons;
}

// Puts an exit status, given as decimal text, into words. It returns false, with words untouched,
// for text that is no whole number or does not fit 32 bits.
bool describeExitStatus(const std::string &text, std::string *words) {
    char *end = nullptr;
    const long long status = std::strtoll(text.c_str(), &end, 10);
    // Empty text is tested separately, since strtoll stops at its terminator as if all had been
    // read. The range takes a status printed signed or unsigned: -1073741819 and 3221225477 both
    // become 0xC0000005. A number too large for long long is clamped by strtoll and fails the
    // range as well.
    if (text.empty() || *end != '\0' || status < INT32_MIN || status > UINT32_MAX) return false;
    const auto code = static_cast<uint32_t>(status);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    // These codes have fixed meanings and return at once; the rest go on to the table of Windows
    // statuses.
    switch (code) {
        case 0: *words = "passed"; return true;
        case 1: *words = "the check failed"; return true;
        case 2: *words = "a usage error: the kit ran the program wrongly"; return true;
        case 3: *words = "the program aborted (abort, or a C++ exception nothing caught)"; return true;
        case 129:
        case 130:
        case 131:
            *words = "the program was interrupted (Ctrl+C, Ctrl+Break or a closed window)";
            return true;
        case 193:
        case 216:
            *words = "this Windows cannot run the program: it is built for another kind of processor";
            return true;
        case 9009:
            *words = "the program could not be started: cmd did not find it or could not run it";
            return true;
    }
    // A status in the table gets its own words before the ranges are tried. The range from
    // 0xC0000000 is tested first, because those codes also lie above 0x80000000.
    const WindowsStatus *known = findWindowsStatus(code);
    if (known != nullptr) {
        const char *what = known->kind == StatusKind::Crash        ? "the program crashed: "
                           : known->kind == StatusKind::NotStarted ? "the program could not start: "
                                                                   : "the program was interrupted: ";
        *words = what + std::string(known->words) + " (" + hex + ")";
    } else if (code >= 0xC0000000) {
        *words = std::string("the program ended with the Windows error status ") + hex;
    } else if (code >= 0x80000000) {
        *words = std::string("the program ended with the Windows status ") + hex;
    } else {
        *words = "the program's own exit status";
    }
    // Any number in range ends up with words, if only the general ones.
    return true;
}

}  // namespace testhost
