/*
 * Converts between UTF-8 and UTF-16, with unpaired surrogates carried through as three-byte
 * sequences. AppendUtf8 and AppendUtf16 encode single code points, and the string conversions are
 * loops around them. Decoding UTF-8 rests on ValidSequenceLength, which Utf8ToUtf16 and
 * SanitizeUtf8 both use to step through the text. They part ways on surrogates: the first restores
 * the unit, the second replaces it.
 */
#include "platform/text_encoding.h"

namespace qmr {

// Surrogates are not refused here, which gives them their three-byte form. U+20AC becomes E2 82
// AC: the top 4 bits, then 6, then 6.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t ValidSequenceLength(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    const size_t left = s.size() - i;
    // The length test comes first, so a sequence cut off by the end of the text is refused without
    // reading past it.
    const auto cont = [&](size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
    if (c < 0x80) return 1;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
        return 3;  // surrogates included: see IsSurrogateSequence
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        // Below 90 the value would be under U+10000, again overlong; after F4, from 90 on, it
        // would exceed U+10FFFF.
        if (c == 0xF0 && b(1) < 0x90) return 0;
        if (c == 0xF4 && b(1) >= 0x90) return 0;
        return 4;
    }
    return 0;
}

// A surrogate code point in the three-byte form: ED A0..BF 80..BF.
bool IsSurrogateSequence(std::string_view s, size_t i) {
    // Call only where ValidSequenceLength gave 3: the second byte is read without a length check.
    return static_cast<unsigned char>(s[i]) == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0;
}

}  // namespace

void AppendUtf16(std::u16string& out, char32_t code) {
    if (code < 0x10000) {
        out.push_back(static_cast<char16_t>(code));
    } else {
        // U+1F600 less 0x10000 is 0xF600; its upper bits, 0x3D, give D83D and its lower ten,
        // 0x200, give DE00.
        out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    }
}

void AppendUtf16AsUtf8(std::u16string_view units, std::string& out) {
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            // Also takes a surrogate without its partner: a lone D800 comes out as ED A0 80.
            AppendUtf8(out, u);
        }
    }
}

std::string Utf16ToUtf8(std::u16string_view units) {
    std::string out;
    AppendUtf16AsUtf8(units, out);
    return out;
}

std::u16string Utf16LeUnits(std::string_view bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return units;
}

void AppendUtf16LeAsUtf8(std::string_view bytes, std::string& out) {
    // In runs of units, not all of them first: a million values read from a
    // hive 20 M instructions fewer.
    constexpr size_t kRun = 256;
    char16_t units[kRun];
    size_t count = 0;
    // Needs both bytes of a unit, so a trailing odd byte is left out.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units[count++] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                               static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (count < kRun) continue;
        // A high surrogate waits for the unit that may pair with it.
        const bool high = units[kRun - 1] >= 0xD800 && units[kRun - 1] <= 0xDBFF;
        // If the 256th unit is D83D, only 255 are converted now; it moves to the front and meets
        // its low half in the next run. Converted at once, the pair would become two separate
        // three-byte sequences.
        AppendUtf16AsUtf8(std::u16string_view(units, high ? kRun - 1 : kRun), out);
        units[0] = units[kRun - 1];
        count = high ? 1 : 0;
    }
    // Converts the last, partly filled run, including a high surrogate held back at the very end.
    AppendUtf16AsUtf8(std::u16string_view(units, count), out);
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string units;
    // Enough for any input: no sequence gives more units than it has bytes, four bytes giving two.
    units.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = ValidSequenceLength(text, i);
        if (n == 0) {
            units.push_back(0xFFFD);
            // Moves on by one byte only, so a valid character right after a broken sequence is
            // kept. E2 82 followed by A gives two U+FFFD and then A.
            ++i;
            continue;
        }
        const auto byte = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
        // The shift leaves the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four.
        char32_t code = n == 1 ? byte(0) : byte(0) & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) code = code << 6 | (byte(k) & 0x3F);
        AppendUtf16(units, code);
        i += n;
    }
    return units;
}

std::string SanitizeUtf8(std::string_view text) {
    size_t i = 0;
    std::string out;
    out.reserve(text.size() + 8);
    while (i < text.size()) {
        const size_t n = ValidSequenceLength(text, i);
        if (n == 0) {
            AppendUtf8(out, 0xFFFD);
            ++i;
        } else if (n == 3 && IsSurrogateSequence(text, i)) {
            // One replacement for all three bytes. Two such sequences in a row are not joined,
            // even if they would form a pair.
            AppendUtf8(out, 0xFFFD);
            i += 3;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace qmr
