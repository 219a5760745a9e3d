#include "loaded/wine_reg_string.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "loaded/byte_blocks.h"
#include "platform/strings.h"
#include "platform/text_encoding.h"

namespace qmr {
namespace {

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The end of the run of plain ASCII, neither endChar nor a backslash, at
// line[i]: sixteen bytes tested at once, up to 15 read past the line's end
// (a byte at a time by a table before: reading tools 87.4M -> 80.0M
// instructions, servers 124.0M -> 117.0M).
size_t PlainRunEnd(std::string_view line, size_t i, char endChar) {
    const TBytes16 ends = static_cast<unsigned char>(endChar) - TBytes16{};
    const TBytes16 backslashes = static_cast<unsigned char>('\\') - TBytes16{};
    for (; i < line.size(); i += 16) {
        const TBytes16 bytes = LoadBytes16(line.data() + i);
        if (const size_t at = FirstSetByte((bytes == ends) | (bytes == backslashes) | (bytes >= 0x80)); at < 16)
            return std::min(line.size(), i + at);
    }
    return line.size();
}

// One character of UTF-8 starting with a byte of 0x80 or more, or -1 for a
// malformed sequence, which Wine drops: the lead byte with the continuation
// bytes read so far. Encoded surrogates pass as the units they name.
int32_t DecodeUtf8(std::string_view s, size_t& i) {
    const unsigned char c = static_cast<unsigned char>(s[i++]);
    size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2, code = c & 0x1F, minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3, code = c & 0x0F, minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4, code = c & 0x07, minimum = 0x10000;
    } else {
        return -1;
    }
    for (size_t k = 1; k < length; ++k) {
        if (i == s.size() || !IsContinuation(static_cast<unsigned char>(s[i]))) return -1;
        code = (code << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF) return -1;
    return static_cast<int32_t>(code);
}

char16_t ControlEscape(char c) {
    switch (c) {
        case 'a': return 0x07;
        case 'b': return 0x08;
        case 'e': return 0x1B;
        case 'f': return 0x0C;
        case 'n': return 0x0A;
        case 'r': return 0x0D;
        case 't': return 0x09;
        case 'v': return 0x0B;
        default: return 0;
    }
}

// The escape after a backslash at line[pos - 1]; pos is on its first char.
char16_t ReadEscape(std::string_view line, size_t& pos) {
    const char c = line[pos++];
    if (const char16_t control = ControlEscape(c)) return control;
    if (c == 'x') {
        unsigned value = 0;
        int digits = 0;
        for (; digits < 4 && pos < line.size() && HexDigitValue(line[pos]) >= 0; ++digits)
            value = value * 16 + static_cast<unsigned>(HexDigitValue(line[pos++]));
        return digits == 0 ? u'x' : static_cast<char16_t>(value);
    }
    if (IsOctal(c)) {
        unsigned value = static_cast<unsigned>(c - '0');
        for (int digits = 1; digits < 3 && pos < line.size() && IsOctal(line[pos]); ++digits)
            value = value * 8 + static_cast<unsigned>(line[pos++] - '0');
        return static_cast<char16_t>(value);
    }
    return static_cast<char16_t>(static_cast<unsigned char>(c));
}

}  // namespace

bool ParseRegString(std::string_view line, size_t& pos, char endChar, std::u16string& units) {
    units.clear();
    size_t i = pos;
    while (i < line.size()) {
        const char c = line[i];
        if (c == endChar) {
            pos = i + 1;
            return true;
        }
        if (c == '\\') {
            if (++i == line.size()) return false;
            // Before a non-ASCII character the backslash only escapes it:
            // the whole character is read as it would be without one.
            if (static_cast<unsigned char>(line[i]) < 0x80) units.push_back(ReadEscape(line, i));
        } else if (static_cast<unsigned char>(c) < 0x80) {
            units.push_back(static_cast<char16_t>(c));
            ++i;
        } else {
            const int32_t code = DecodeUtf8(line, i);
            if (code >= 0) AppendUtf16(units, static_cast<char32_t>(code));
        }
    }
    return false;
}

namespace {

// ParseRegStringUtf8 for a string that is not one plain run; end is where
// its first run ends. Out of line, so that the plain run's path saves fewer
// registers: reading servers -1.0M instructions, tools -0.9M, broad -0.6M.
[[gnu::noinline]] long ParseEscapedUtf8(std::string_view line, size_t& pos, char endChar, size_t end,
                                        std::u16string& units, std::string& out) {
    // Most strings are ASCII, escapes included: written straight to out (8-14% of the instructions),
    // through a buffer whose runs of up to 16 bytes are copied whole (reading tools and titles -3.2M instructions, broad -1.3M).
    const size_t start = out.size();
    char buffer[256];
    size_t held = 0;
    for (size_t i = pos;; end = PlainRunEnd(line, i, endChar)) {
        const size_t run = end - i;
        if (held + run + 16 > sizeof buffer) {
            out.append(buffer, held);
            held = 0;
        }
        if (run + 16 > sizeof buffer) {
            out.append(line.data() + i, run);
        } else {
            // Up to 15 bytes past the run: the line's read-ahead, and room the buffer has.
            if (run <= 16)
                std::memcpy(buffer + held, line.data() + i, 16);
            else
                std::memcpy(buffer + held, line.data() + i, run);
            held += run;
        }
        i = end;
        if (i == line.size()) break;
        if (line[i] == endChar) {
            out.append(buffer, held);
            pos = i + 1;
            return static_cast<long>(out.size() - start);
        }
        if (line[i] != '\\' || i + 1 == line.size()) break;
        size_t next = i + 1;
        const char16_t unit = ReadEscape(line, next);
        if (unit >= 0x80) break;
        buffer[held++] = static_cast<char>(unit);
        i = next;
    }
    out.resize(start);
    if (!ParseRegString(line, pos, endChar, units)) return -1;
    AppendUtf16AsUtf8(units, out);
    return static_cast<long>(units.size());
}

// Appends the run at text of size bytes; one of up to 16 bytes as 16 bytes
// cut back after, a copy of a size known when compiled instead of a call of
// memcpy (reading -1.4M to -2.2M instructions a shape). Reads up to 15 bytes
// past the run.
void AppendRun(std::string& out, const char* text, size_t size) {
    if (size > 16) return static_cast<void>(out.append(text, size));
    const size_t before = out.size();
    out.append(text, 16);
    out.resize(before + size);
}

}  // namespace

long ParseRegStringUtf8(std::string_view line, size_t& pos, char endChar, std::u16string& units, std::string& out) {
    // The string of one plain run, the most common, at once: reading servers 170M -> 166M instructions, titles 92M -> 90M.
    const size_t i = PlainRunEnd(line, pos, endChar);
    if (i < line.size() && line[i] == endChar) {
        AppendRun(out, line.data() + pos, i - pos);
        const size_t start = pos;
        pos = i + 1;
        return static_cast<long>(i - start);
    }
    return ParseEscapedUtf8(line, pos, endChar, i, units, out);
}

// Sixteen bytes at a time, then eight, the last eight overlapping those
// before: a section's path shares most of its bytes with the one before
// (against eight at a time: reading sections -1.6M instructions, servers -0.75M).
size_t CommonPrefix(std::string_view a, std::string_view b) {
    const size_t common = std::min(a.size(), b.size());
    size_t i = 0;
    for (; i + 16 <= common; i += 16)
        if (const size_t at = FirstSetByte(LoadBytes16(a.data() + i) != LoadBytes16(b.data() + i)); at < 16) return i + at;
    uint64_t x = 0;
    uint64_t y = 0;
    if (i + 8 <= common) {
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) return i + FirstSetByte(x ^ y);
        i += 8;
    }
    if (i < common && common >= 8) {
        std::memcpy(&x, a.data() + common - 8, 8);
        std::memcpy(&y, b.data() + common - 8, 8);
        return x != y ? common - 8 + FirstSetByte(x ^ y) : common;
    }
    while (i < common && a[i] == b[i]) ++i;
    return i;
}

}  // namespace qmr
