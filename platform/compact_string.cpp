#include "platform/compact_string.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace qmr {

TCompactString& TCompactString::operator=(const TCompactString& other) {
    if (this != &other) Assign(other.View());
    return *this;
}

TCompactString& TCompactString::operator=(TCompactString&& other) noexcept {
    if (this != &other) {
        Release();
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.bytes_[kTag] = 0;
    }
    return *this;
}

// The text may lie inside this string's own block.
void TCompactString::AssignAny(std::string_view s) {
    if (s.size() <= kMaxInPlace) {
        char copy[kMaxInPlace];
        std::copy_n(s.data(), s.size(), copy);
        Release();
        std::copy_n(copy, s.size(), bytes_);
        bytes_[kTag] = static_cast<char>(s.size());
        return;
    }
    char* data = std::allocator<char>().allocate(s.size());
    std::memcpy(data, s.data(), s.size());
    Release();
    std::memcpy(bytes_, &data, sizeof data);
    size_t size = s.size();
    for (size_t i = sizeof(char*); i < kTag; ++i, size >>= 8) bytes_[i] = static_cast<char>(size & 0xFF);
    bytes_[kTag] = kLong;
}

void TCompactString::ReleaseLong() noexcept { std::allocator<char>().deallocate(LongData(), LongSize()); }

}  // namespace qmr
