// The lines of a Wine registry file, read from its source in blocks as the
// lines need them and cut as Wine cuts them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "loaded/byte_source.h"

namespace qmr {

// How far past a line's end its readers may read: one block of the string
// scan (see wine_reg_string.h).
constexpr size_t kLineReadAhead = 16;

class TWineLineSource {
public:
    // From the source's first byte.
    explicit TWineLineSource(TByteSource& source);

    // The next line exactly as Wine reads it: fgets into a buffer that grows
    // by half when a line does not fit, the line then taken as a C string.
    // So a NUL ends the line there and drops the rest of what that fgets
    // read; what it did not read yet makes the next line. A CR is dropped
    // only before the LF that ends a line. False at the end of the file.
    bool Next();
    // Valid until the next call of Next; kLineReadAhead bytes after its end
    // may be read too (their values are any).
    std::string_view Line() const { return line_; }
    // 1 for the first line; at the end, the last line's.
    size_t Number() const { return number_; }

private:
    bool ReadMore(size_t& start);
    bool SetLine(size_t start, size_t length, bool read);

    TByteSource& source_;
    // Not zeroed first: read into as it grows (reading -3.1M instructions a shape).
    std::unique_ptr<char[]> buffer_;
    size_t bufferSize_ = 0;
    bool atEnd_ = false;
    // Whether text_ holds a NUL: most files hold none, and their lines need
    // no search for one (reading 100,000 sections: 239M -> 232M instructions).
    bool hasNul_ = false;
    // What is at hand of the text: what buffer_ holds.
    std::string_view text_;
    size_t next_ = 0;
    size_t number_ = 0;
    size_t lineBuffer_;
    std::string_view line_;
};

// Inline: the grammar asks for every line (100k values: 389M -> 385M instructions).
inline bool TWineLineSource::Next() {
    ++number_;
    size_t start = next_;
    // The common line: no NUL, its end within what is at hand and within the
    // line buffer, so that one search finds it: reading broad 105.6M -> 101.2M
    // instructions, sections 183.5M -> 175.3M.
    if (!hasNul_ && text_.size() - start >= lineBuffer_ - 1) {
        const char* chunk = text_.data() + start;
        if (const void* newline = std::memchr(chunk, '\n', lineBuffer_ - 1)) {
            size_t length = static_cast<size_t>(static_cast<const char*>(newline) - chunk);
            next_ = start + length + 1;
            if (length > 0 && chunk[length - 1] == '\r') --length;
            line_ = std::string_view(chunk, length);
            return true;
        }
    }
    size_t length = 0;
    for (;;) {
        const size_t room = lineBuffer_ - length - 1;
        while (text_.size() - next_ < room && ReadMore(start)) {
        }
        if (next_ == text_.size()) return SetLine(start, length, length != 0);
        const size_t left = text_.size() - next_;
        const char* chunk = text_.data() + next_;
        const void* newline = std::memchr(chunk, '\n', std::min(room, left));
        const size_t read = newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - chunk) + 1
                                               : std::min(room, left);
        next_ += read;
        const void* nul = hasNul_ ? std::memchr(chunk, '\0', read) : nullptr;
        if (nul != nullptr) return SetLine(start, length + static_cast<size_t>(static_cast<const char*>(nul) - chunk), true);
        length += read;
        if (newline != nullptr) {
            --length;
            if (length > 0 && text_[start + length - 1] == '\r') --length;
            return SetLine(start, length, true);
        }
        if (length < lineBuffer_ - 1) return SetLine(start, length, true);
        lineBuffer_ += lineBuffer_ / 2;
    }
}

inline bool TWineLineSource::SetLine(size_t start, size_t length, bool read) {
    line_ = text_.substr(start, length);
    if (!read && number_ > 1) --number_;  // a failure at the end names the last line
    return read;
}

}  // namespace qmr
