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
    if (bufferSize_ - kept < kReadBlock + kLineReadAhead) {
        const size_t size = std::max(kept + kReadBlock + kLineReadAhead, 2 * bufferSize_);
        auto larger = std::make_unique_for_overwrite<char[]>(size);
        if (kept > 0) std::memcpy(larger.get(), text_.data() + start, kept);
        buffer_ = std::move(larger);
        bufferSize_ = size;
    } else {
        std::memmove(buffer_.get(), buffer_.get() + start, kept);
    }
    next_ -= start;
    start = 0;
    const size_t n = source_.Read(buffer_.get() + kept, bufferSize_ - kept - kLineReadAhead);
    atEnd_ = n == 0;
    // What the lines' readers may read past the text is never left undefined.
    std::memset(buffer_.get() + kept + n, 0, kLineReadAhead);
    text_ = std::string_view(buffer_.get(), kept + n);
    hasNul_ = std::memchr(text_.data(), '\0', text_.size()) != nullptr;
    return !atEnd_;
}

}  // namespace qmr
