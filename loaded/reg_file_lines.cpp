/*
 * Turns the bytes of a .reg file into decoded lines for the parser. The constructor reads the
 * whole source, picks one of three encodings from the BOM and the header line, and then takes the
 * header through Next, so the first line a caller gets is the one after it. Next finds where a
 * line ends in the raw bytes, and Decode rewrites the single line buffer with its text. Failures
 * go through Refuse, which adds the path and the current line number.
 */
#include "loaded/reg_file_lines.h"

#include "platform/failures.h"
#include "platform/text_encoding.h"

namespace qmr {
namespace {

// Code page 1252's 0x80-0x9F; the five bytes it leaves undefined map to the
// control characters of their own value, as Windows maps them.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The result points into text, so the caller must keep that text alive. Leading blanks are dropped
// but trailing ones stay, so a header followed by a space is not equal to the bare header.
template <typename Char>
std::basic_string_view<Char> FirstLine(std::basic_string_view<Char> text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t end = i;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    return text.substr(i, end - i);
}

// The header line of 8-bit text, ASCII only.
bool IsHeader8(std::string_view line, std::u16string_view header) {
    if (line.size() != header.size()) return false;
    for (size_t i = 0; i < line.size(); ++i)
        if (static_cast<unsigned char>(line[i]) != header[i]) return false;
    return true;
}

// The length of the longest beginning of bytes that is well-formed UTF-8
// (no surrogates, no overlong forms, nothing above U+10FFFF).
size_t ValidUtf8Prefix(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        size_t length = 1;
        // Only the second byte has a narrower range, which depends on the lead byte. E0 80 80
        // stops here because 80 is below A0 (overlong), and ED A0 80 because A0 is above 9F (a
        // surrogate).
        unsigned char low = 0x80, high = 0xBF;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) length = 2;
        else if (b >= 0xE0 && b <= 0xEF) length = 3, low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
        else if (b >= 0xF0 && b <= 0xF4) length = 4, low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
        else return i;
        // A sequence cut off by the end of the bytes is not counted, so the result stops before
        // its lead byte.
        if (i + length > bytes.size()) return i;
        for (size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return i;
        }
        i += length;
    }
    return i;
}

}  // namespace

// Matches only the beginning of the first line, so it is looser than the constructor, which wants
// the whole line to equal a header.
bool LooksLikeRegFile(std::string_view head) {
    if (head.starts_with("\xFF\xFE")) {
        const std::u16string units = Utf16LeUnits(head.substr(2));
        const std::u16string_view line = FirstLine(std::u16string_view(units));
        return line.starts_with(kRegFileHeader5) || line.starts_with(kRegFileHeader4);
    }
    if (head.starts_with(kUtf8Bom)) head.remove_prefix(kUtf8Bom.size());
    const std::string_view line = FirstLine(head);
    return line.starts_with("Windows Registry Editor Version 5.00") || line.starts_with("REGEDIT4");
}

std::u16string TRegFileLines::FromCodePage1252(std::string_view bytes) {
    std::u16string units;
    units.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Outside 0x80-0x9F a byte is its own code point: 0xE9 gives U+00E9, while 0x80 gives
        // U+20AC from the table.
        units.push_back(byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : char16_t{byte});
    }
    return units;
}

TRegFileLines::TRegFileLines(TByteSource& source) : path_(source.Name()) {
    source.Rewind();
    // Never more than the file held when it was opened, however it grows.
    bytes_.resize(static_cast<size_t>(source.Size()));
    bytes_.resize(ReadUpTo(source, bytes_.data(), bytes_.size()));
    const std::string_view bytes(bytes_);
    if (bytes.starts_with("\xFF\xFE")) {
        encoding_ = TEncoding::kUtf16;
        next_ = 2;
        // With 7 bytes, 2 + 5 / 2 * 2 makes the end 6. Next relies on this whole number of units
        // when it reads the byte after each position.
        end_ = 2 + (bytes.size() - 2) / 2 * 2;  // an odd last byte is no unit
    } else {
        next_ = bytes.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
        // The encoding must be settled before the first Next, which decodes by it.
        encoding_ = IsHeader8(FirstLine(bytes.substr(next_)), kRegFileHeader4) ? TEncoding::kAnsi : TEncoding::kUtf8;
        end_ = bytes.size();
    }
    std::u16string_view header;
    if (!Next(header)) Refuse("not a .reg file");
    while (!header.empty() && (header[0] == ' ' || header[0] == '\t')) header.remove_prefix(1);
    if (header != kRegFileHeader5 && header != kRegFileHeader4) Refuse("not a .reg file: unknown header");
}

// Each line is decoded as it is reached, so that only the file's bytes are
// held whole, not their text as well.
bool TRegFileLines::Next(std::u16string_view& line) {
    for (;;) {
        if (next_ >= end_) return false;
        ++lineNumber_;
        const size_t step = encoding_ == TEncoding::kUtf16 ? 2 : 1;
        const auto unit = [&](size_t at) -> char16_t {
            if (step == 1) return static_cast<unsigned char>(bytes_[at]);
            return static_cast<char16_t>(static_cast<unsigned char>(bytes_[at]) |
                                         static_cast<unsigned char>(bytes_[at + 1]) << 8);
        };
        const size_t start = next_;
        size_t end = start;
        while (end < end_ && unit(end) != u'\r' && unit(end) != u'\n') end += step;
        // After a last line with no line break this lies past end_, hence the >= test above. A CR
        // LF pair counts as one break, a lone CR or LF as one too.
        next_ = end + step;
        if (end < end_ && unit(end) == u'\r' && next_ < end_ && unit(next_) == u'\n') next_ += step;
        Decode(std::string_view(bytes_).substr(start, end - start));
        // The view is good only until the following call, which overwrites line_.
        line = line_;
        // Skipped comment lines have already been counted and decoded, so line numbers stay true
        // and bad text in a comment is still refused. A comment after leading blanks is passed on
        // to the caller.
        if (!line.empty() && (line[0] == u';' || line[0] == u'#')) continue;
        return true;
    }
}

void TRegFileLines::Decode(std::string_view bytes) {
    switch (encoding_) {
        case TEncoding::kUtf16: line_ = Utf16LeUnits(bytes); break;
        case TEncoding::kAnsi: line_ = FromCodePage1252(bytes); break;
        case TEncoding::kUtf8:
            if (ValidUtf8Prefix(bytes) < bytes.size()) Refuse("not UTF-8 text");
            line_ = Utf8ToUtf16(bytes);
            break;
    }
    if (line_.find(u'\0') != std::u16string::npos) Refuse("a NUL character in the text");
}

// Always throws; callers rely on that and carry on as if the refused case were ruled out. The line
// named is the last one read, which for a continued hex value is the continuation line.
void TRegFileLines::Refuse(std::string_view reason) const {
    throw ERegistryException("Invalid registry file \"" + path_ + "\", line " + std::to_string(lineNumber_) + ": " +
                             std::string(reason));
}

}  // namespace qmr
