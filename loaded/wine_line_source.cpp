#include "loaded/wine_line_source.h"

#include <algorithm>
#include <cstring>

namespace qmr {
namespace {

// Wine's first line buffer; it grows by half when a line does not fit.
constexpr size_t kFirstLineBuffer = 4;

// Read at a time, not the whole file first: the file's size stays off the
// peak (45 MB file: reading and parsing 248 -> 210 ms, peak 117 -> 76 MB).
constexpr size_t kReadBlock = 1 << 20;

}  // namespace

TWineLineSource::TWineLineSource(TByteSource& source) : source_(source), lineBuffer_(kFirstLineBuffer) {
    source_.Rewind();
}

// Moves the line that begins at start to the front of the buffer and reads
// on after it; false at the end of the file.
bool TWineLineSource::ReadMore(size_t& start) {
    if (atEnd_) return false;
    const size_t kept = text_.size() - start;
    std::memmove(buffer_.data(), buffer_.data() + start, kept);
    next_ -= start;
    start = 0;
    if (buffer_.size() - kept < kReadBlock + kLineReadAhead)
        buffer_.resize(std::max(kept + kReadBlock + kLineReadAhead, 2 * buffer_.size()));
    const size_t n = source_.Read(buffer_.data() + kept, buffer_.size() - kept - kLineReadAhead);
    atEnd_ = n == 0;
    text_ = std::string_view(buffer_.data(), kept + n);
    hasNul_ = std::memchr(text_.data(), '\0', text_.size()) != nullptr;
    return !atEnd_;
}

}  // namespace qmr
