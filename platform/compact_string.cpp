#include "platform/compact_string.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/block_room.h"

namespace qmr {

namespace {

// The long texts' own room, apart from the tree's entries: a text moves
// into the document and outlives the entry that held it. From the allocator,
// the texts made in the snapshot cut the loaded registry's released memory
// into pieces no block fits: servers at 1,000,000 values peak 240.6 MiB, not 134.7.
constinit TBlockRoom TextRoom;

}  // namespace

TCompactString& TCompactString::operator=(const TCompactString& other) {
    if (this != &other) Assign(other.View());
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
    TCompactString copy;
    std::memcpy(copy.LongRoom(s.size()), s.data(), s.size());
    *this = std::move(copy);
}

char* TCompactString::LongRoom(size_t size) {
    char* data = static_cast<char*>(TextRoom.Take(size));
    std::memcpy(bytes_, &data, sizeof data);
    for (size_t i = sizeof(char*); i < kTag; ++i, size >>= 8) bytes_[i] = static_cast<char>(size & 0xFF);
    bytes_[kTag] = kLong;
    return data;
}

void TCompactString::ReleaseLong() noexcept { TextRoom.Give(LongData(), LongSize()); }

}  // namespace qmr
