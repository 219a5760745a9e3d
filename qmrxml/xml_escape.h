// The one place where names and texts become XML: the system's 8-bit text is
// converted to UTF-8 and escaped as Canonical XML does, and characters that
// XML 1.0 cannot carry become U+FFFD, so the file is always well-formed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qmr {

enum class XmlContext { Text, Attribute };

// The most bytes that escaping a text of n bytes gives: "&quot;" for '"'.
constexpr size_t MaxEscapedSize(size_t n) { return 6 * n; }

// The text with its markup and unwritable characters replaced, at out as
// for PutEscaped.
char* PutReplaced(char* out, std::string_view text, XmlContext context);

namespace escape_detail {

// Whether any byte of w is below 0x20, above 0x7F, or one of " & < >: for a
// byte b below 0x80, b + 0x60 reaches 0x80 from 0x20 on, and d + 0x7F from
// d = 1 on, d being zero only where b is one of the four (" and & differ in
// one bit, as do < and >).
inline bool AnyNeedsWork(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101;
    constexpr uint64_t kHigh = 0x80 * kOnes;
    const uint64_t low = w & ~kHigh;
    const uint64_t notControl = low + 0x60 * kOnes;
    const uint64_t notQuoteOrAmpersand = ((low | 0x04 * kOnes) ^ 0x26 * kOnes) + 0x7F * kOnes;
    const uint64_t notAngle = ((low | 0x02 * kOnes) ^ 0x3E * kOnes) + 0x7F * kOnes;
    return ((w | ~(notControl & notQuoteOrAmpersand & notAngle)) & kHigh) != 0;
}

inline bool NeedsWork(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u >= 0x80 || c == '&' || c == '<' || c == '>' || c == '"';
}

template <typename Word>
Word Load(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

template <typename Word>
void Store(char* p, Word w) {
    std::memcpy(p, &w, sizeof w);
}

}  // namespace escape_detail

// Writes text escaped at out, which has room for MaxEscapedSize(text.size())
// bytes, and returns the end of what it wrote. Checked and copied eight
// bytes at a time, the last word overlapping the one before, never reading
// past the text, inline where the save puts it: the save of 100,000 values
// took 13-20% fewer instructions than a byte at a time through a table.
inline char* PutEscaped(char* out, std::string_view text, XmlContext context) {
    using namespace escape_detail;
    const char* in = text.data();
    const size_t n = text.size();
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8) {
            const uint64_t w = Load<uint64_t>(in + i);
            if (AnyNeedsWork(w)) return PutReplaced(out, text, context);
            Store(out + i, w);
        }
        const uint64_t last = Load<uint64_t>(in + n - 8);
        if (AnyNeedsWork(last)) return PutReplaced(out, text, context);
        Store(out + n - 8, last);
    } else if (n >= 4) {
        const uint32_t first = Load<uint32_t>(in);
        const uint32_t last = Load<uint32_t>(in + n - 4);
        if (AnyNeedsWork(first | uint64_t{last} << 32)) return PutReplaced(out, text, context);
        Store(out, first);
        Store(out + n - 4, last);
    } else {
        for (size_t i = 0; i < n; ++i) {
            if (NeedsWork(in[i])) return PutReplaced(out, text, context);
            out[i] = in[i];
        }
    }
    return out + n;
}
void AppendEscaped(std::string& out, std::string_view text, XmlContext context);
std::string Escaped(std::string_view text, XmlContext context);

}  // namespace qmr
