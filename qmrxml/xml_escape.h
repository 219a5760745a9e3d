// The one place where names and texts become XML: the system's 8-bit text is
// converted to UTF-8 and escaped as Canonical XML does, and characters that
// XML 1.0 cannot carry become U+FFFD, so the file is always well-formed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <emmintrin.h>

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

// Whether any of the bytes is below 0x20 or above 0x7F (as signed bytes,
// both below 0x20), or one of " & < > (" and & differ in one bit, as do <
// and >).
// A bit for each such byte, the first byte's lowest.
inline int WorkMask(__m128i v) {
    const __m128i control = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    const __m128i quoteOrAmpersand = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x04)), _mm_set1_epi8(0x26));
    const __m128i angle = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x02)), _mm_set1_epi8(0x3E));
    return _mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quoteOrAmpersand, angle)));
}
inline bool AnyNeedsWork(__m128i v) { return WorkMask(v) != 0; }

inline bool NeedsWork(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u >= 0x80 || c == '&' || c == '<' || c == '>' || c == '"';
}

inline __m128i Load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Load8(const char* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(char* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Load4(const char* p) {
    int32_t w;
    std::memcpy(&w, p, sizeof w);
    return _mm_cvtsi32_si128(w);
}
inline void Store4(char* p, __m128i v) {
    const int32_t w = _mm_cvtsi128_si32(v);
    std::memcpy(p, &w, sizeof w);
}

}  // namespace escape_detail

// Writes text escaped at out, which has room for MaxEscapedSize(text.size())
// bytes, and returns the end of what it wrote. Checked and copied sixteen
// bytes at a time, a shorter text as two pieces that may overlap, never
// reading past the text, inline where the save puts it: sixteen bytes at a
// time instead of eight took 14-21% off the save of 100,000 values.
inline char* PutEscaped(char* out, std::string_view text, XmlContext context) {
    using namespace escape_detail;
    const char* in = text.data();
    const size_t n = text.size();
    if (n >= 16) {
        for (size_t i = 0; i + 16 < n; i += 16) {
            const __m128i v = Load16(in + i);
            if (AnyNeedsWork(v)) return PutReplaced(out, text, context);
            Store16(out + i, v);
        }
        const __m128i last = Load16(in + n - 16);
        if (AnyNeedsWork(last)) return PutReplaced(out, text, context);
        Store16(out + n - 16, last);
    } else if (n >= 8) {
        const __m128i first = Load8(in);
        const __m128i last = Load8(in + n - 8);
        if (AnyNeedsWork(_mm_unpacklo_epi64(first, last))) return PutReplaced(out, text, context);
        Store8(out, first);
        Store8(out + n - 8, last);
    } else if (n >= 4) {
        const __m128i first = Load4(in);
        const __m128i last = Load4(in + n - 4);
        const __m128i both = _mm_unpacklo_epi32(first, last);
        if (AnyNeedsWork(_mm_unpacklo_epi64(both, both))) return PutReplaced(out, text, context);
        Store4(out, first);
        Store4(out + n - 4, last);
    } else {
        for (size_t i = 0; i < n; ++i) {
            if (NeedsWork(in[i])) return PutReplaced(out, text, context);
            out[i] = in[i];
        }
    }
    return out + n;
}

// The same for a text of n bytes, below sixteen, at the start of sixteen
// readable bytes: checked and copied as the sixteen at once, those past the
// text stored too, so that out needs room for sixteen bytes at least.
inline char* PutEscapedBlock(char* out, const char* block, size_t n, XmlContext context) {
    using namespace escape_detail;
    const __m128i v = Load16(block);
    if ((WorkMask(v) & ((1 << n) - 1)) != 0) return PutReplaced(out, std::string_view(block, n), context);
    Store16(out, v);
    return out + n;
}
void AppendEscaped(std::string& out, std::string_view text, XmlContext context);
std::string Escaped(std::string_view text, XmlContext context);

}  // namespace qmr
