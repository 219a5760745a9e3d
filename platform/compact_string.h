// A byte string for the million short texts of a large export: sixteen
// bytes, the text held in place up to fifteen bytes, else in a block of its
// own size. Set whole, never grown in place. In place of std::string for the
// settings' names and data and the document's texts it took the peak of a
// million values from 157 to 136 MiB broad, 252 to 195 in servers and 155
// to 115 in tools sharing titles.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qmr {

class TCompactString {
public:
    TCompactString() noexcept { bytes_[kTag] = 0; }
    TCompactString(std::string_view s) : TCompactString() { Assign(s); }  // NOLINT(google-explicit-constructor)
    TCompactString(const std::string& s) : TCompactString(std::string_view(s)) {}  // NOLINT(google-explicit-constructor)
    TCompactString(const char* s) : TCompactString(std::string_view(s)) {}  // NOLINT(google-explicit-constructor)
    TCompactString(const TCompactString& other) : TCompactString(other.View()) {}
    TCompactString(TCompactString&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.bytes_[kTag] = 0;
    }
    TCompactString& operator=(const TCompactString& other);
    // Inline: the export moves every name into the document.
    TCompactString& operator=(TCompactString&& other) noexcept {
        if (this != &other) {
            Release();
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
            other.bytes_[kTag] = 0;
        }
        return *this;
    }
    TCompactString& operator=(std::string_view s) {
        Assign(s);
        return *this;
    }
    TCompactString& operator=(const std::string& s) { return *this = std::string_view(s); }
    TCompactString& operator=(const char* s) { return *this = std::string_view(s); }
    ~TCompactString() {
        if (IsLong()) ReleaseLong();
    }

    std::string_view View() const {
        return IsLong() ? std::string_view(LongData(), LongSize())
                        : std::string_view(bytes_, static_cast<size_t>(bytes_[kTag]));
    }
    operator std::string_view() const { return View(); }  // NOLINT(google-explicit-constructor)
    std::string Str() const { return std::string(View()); }
    // A text of up to fifteen bytes is held at the start of sixteen bytes
    // that may all be read, its size in the last; nullptr for a longer one.
    const char* PlaceBlock() const { return IsLong() ? nullptr : bytes_; }
    size_t size() const { return View().size(); }
    bool empty() const { return View().empty(); }

    friend bool operator==(const TCompactString& a, std::string_view b) { return a.View() == b; }

    // A text of size bytes that fill(char*) writes where the string keeps
    // them, without a copy made first.
    template <typename Fill>
    static TCompactString Made(size_t size, Fill fill) {
        TCompactString s;
        fill(s.Room(size));
        return s;
    }

    // Up to fifteen bytes, which may overlap to, in two loads of a fixed
    // size read before either store, in place of a call to memmove: broad
    // at 100,000 values 196.4M -> 192.3M instructions, tools 208.6M -> 203.0M.
    static void CopyShort(char* to, const char* from, size_t n) {
        if (n >= 8) {
            uint64_t head = 0, tail = 0;
            std::memcpy(&head, from, 8);
            std::memcpy(&tail, from + n - 8, 8);
            std::memcpy(to, &head, 8);
            std::memcpy(to + n - 8, &tail, 8);
        } else if (n >= 4) {
            uint32_t head = 0, tail = 0;
            std::memcpy(&head, from, 4);
            std::memcpy(&tail, from + n - 4, 4);
            std::memcpy(to, &head, 4);
            std::memcpy(to + n - 4, &tail, 4);
        } else if (n > 0) {
            const char first = from[0], middle = from[n / 2], last = from[n - 1];
            to[0] = first;
            to[n / 2] = middle;
            to[n - 1] = last;
        }
    }

private:
    static constexpr size_t kTag = 15;  // the size of a text in place, or kLong
    static constexpr size_t kMaxInPlace = 15;
    static constexpr char kLong = 16;

    bool IsLong() const { return bytes_[kTag] == kLong; }
    char* LongData() const {
        char* data = nullptr;
        std::memcpy(&data, bytes_, sizeof data);
        return data;
    }
    // The seven bytes of the size, least significant first, in one load
    // where they lie so in memory: at 100,000 values titles 150.73M -> 149.20M
    // instructions, tools 168.64M -> 167.50M, servers 233.00M -> 231.93M.
    size_t LongSize() const {
        if constexpr (std::endian::native == std::endian::little && sizeof(char*) == 8 && sizeof(size_t) == 8) {
            uint64_t word = 0;
            std::memcpy(&word, bytes_ + sizeof(char*), 8);
            return static_cast<size_t>(word & 0x00FFFFFFFFFFFFFF);
        }
        size_t size = 0;
        for (size_t i = kTag; i-- > sizeof(char*);) size = (size << 8) | static_cast<unsigned char>(bytes_[i]);
        return size;
    }
    // Inline for a short text over a short one, the most common by far.
    void Assign(std::string_view s) {
        if (s.size() > kMaxInPlace || IsLong()) return AssignAny(s);
        CopyShort(bytes_, s.data(), s.size());
        bytes_[kTag] = static_cast<char>(s.size());
    }
    void AssignAny(std::string_view s);
    // Room for size bytes in an empty string, which then holds them.
    char* Room(size_t size) {
        if (size <= kMaxInPlace) {
            bytes_[kTag] = static_cast<char>(size);
            return bytes_;
        }
        return LongRoom(size);
    }
    char* LongRoom(size_t size);
    void Release() noexcept {
        if (IsLong()) ReleaseLong();
        bytes_[kTag] = 0;
    }
    void ReleaseLong() noexcept;

    // A text in place, or the block's address and the text's size in seven
    // bytes.
    char bytes_[16];
};

static_assert(sizeof(TCompactString) == 16);

}  // namespace qmr
