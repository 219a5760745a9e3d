#include "loaded/hive_reader.h"

#include <hivex.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "loaded/hive_header.h"
#include "platform/allocator.h"
#include "platform/failures.h"
#include "loaded/memory_registry.h"
#include "platform/registry_types.h"
#include "platform/text_encoding.h"

namespace qmr {
namespace {

struct TFree {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using TMallocated = std::unique_ptr<T, TFree>;

struct THiveClose {
    void operator()(hive_h* h) const { hivex_close(h); }
};

std::string BaseBlock(TFileSource& file) {
    std::string base(kHiveBaseBlockSize, '\0');
    size_t have = 0;
    while (have < base.size()) {
        const ssize_t n = ::pread(file.Descriptor(), base.data() + have, base.size() - have, static_cast<off_t>(have));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) RaiseCannotRead(file.Name(), errno);
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    base.resize(have);
    return base;
}

// The code points and UTF-16 units of UTF-8 text.
void CountUtf8(std::string_view text, size_t& points, size_t& units, bool& beyondLatin1) {
    points = units = 0;
    beyondLatin1 = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80) continue;
        ++points;
        units += byte >= 0xF0 ? 2 : 1;
        if (byte >= 0xC4) beyondLatin1 = true;
    }
}

// The stored form of the hive's value names, read only to tell whether a
// name holds a NUL: libhivex says so only through a second conversion of
// every name (100,000 values: 561 M -> 458 M instructions; a million: the
// hive export 1.49 -> 1.28 times the user.reg export's time, in two series
// on the same machine).
// The view lets go of its pages every so many names, so that the file is
// not counted twice in the peak beside libhivex's own mapping of it.
class TStoredNames {
public:
    TStoredNames(int file, uint64_t size) : size_(static_cast<size_t>(size)) {
        void* image = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file, 0);
        if (image != MAP_FAILED) image_ = static_cast<const unsigned char*>(image);
    }
    ~TStoredNames() {
        if (image_ != nullptr) ::munmap(const_cast<unsigned char*>(image_), size_);
    }
    TStoredNames(const TStoredNames&) = delete;
    TStoredNames& operator=(const TStoredNames&) = delete;

    // True when the stored name of the value's cell at offset surely holds
    // no NUL; false when it does or cannot be told.
    bool WithoutNul(size_t value) {
        if (image_ == nullptr || value > size_ || size_ - value < kNameAt) return false;
        if (++read_ % kNamesAPass == 0) ::madvise(const_cast<unsigned char*>(image_), size_, MADV_DONTNEED);
        const size_t length = Word(value + 6);
        const bool latin1 = (Word(value + 0x14) & 1) != 0;
        if (size_ - value - kNameAt < length) return false;
        const unsigned char* name = image_ + value + kNameAt;
        if (latin1) return std::memchr(name, 0, length) == nullptr;
        for (size_t i = 0; i + 1 < length; i += 2)
            if (name[i] == 0 && name[i + 1] == 0) return false;
        return length % 2 == 0;
    }

private:
    static constexpr size_t kNameAt = 0x18, kNamesAPass = 1 << 16;
    size_t Word(size_t at) const { return image_[at] | size_t{image_[at + 1]} << 8; }

    const unsigned char* image_ = nullptr;
    size_t size_;
    size_t read_ = 0;
};

class THiveReader {
public:
    THiveReader(hive_h* hive, const std::string& path, uint64_t size, THiveVisitor& visitor, TStoredNames& names)
        : hive_(hive), path_(path), visited_(static_cast<size_t>(size / 4 + 1)), visitor_(visitor), names_(names) {}

    // The key at branch below the root, or 0.
    hive_node_h FindBranch(std::string_view branch, std::string& where) {
        hive_node_h node = hivex_root(hive_);
        if (node == 0) Fail("its root key cannot be read", errno);
        bool found = true;
        ForEachPathComponent(branch, [&](std::string_view name) {
            if (!found) return;
            node = FindChild(node, name, where);
            found = node != 0;
            if (found) where += (where.empty() ? "" : "\\") + std::string(name);
        });
        return found ? node : 0;
    }

    // Shows the subkeys of node, the key at where, depth levels below the
    // branch (0 for the branch).
    void WalkSubkeys(hive_node_h node, std::string& where, int depth) {
        Visit(node, where);
        const TMallocated<hive_node_h> children(hivex_node_children(hive_, node));
        if (children == nullptr) Fail("the subkeys of \"" + where + "\" cannot be read", errno);
        const size_t length = where.size();
        for (const hive_node_h* child = children.get(); *child != 0; ++child) {
            const std::string name = NodeName(*child, where);
            where += '\\';
            where += name;
            WalkKey(*child, name, where, depth + 1);
            where.resize(length);
        }
    }

    void SetBranch(const std::string& where) { branch_ = where; }

private:
    [[noreturn]] void Fail(const std::string& what) const { RaiseInvalidHive(path_, what); }
    // libhivex says EFAULT where a cell points outside the file or at
    // something that is not a cell.
    [[noreturn]] void Fail(const std::string& what, int error) const {
        if (error == EFAULT) Fail(what + ": its cells point outside the file or at no cell");
        Fail(what + " (" + std::strerror(error) + ")");
    }

    void Visit(hive_node_h node, const std::string& where) {
        if (node / 4 >= visited_.size()) Fail("key \"" + where + "\" lies outside the file");
        if (visited_[node / 4]) Fail("key \"" + where + "\" is reached twice: its cells form a loop");
        visited_[node / 4] = true;
    }

    void WalkKey(hive_node_h node, std::string_view name, std::string& where, int depth) {
        if (depth > kMaxKeyDepth)
            Fail("keys nested deeper than " + std::to_string(kMaxKeyDepth) + " levels below " + branch_);
        const TMallocated<hive_value_h> values(hivex_node_values(hive_, node));
        if (values == nullptr) Fail("the values of \"" + where + "\" cannot be read", errno);
        size_t count = 0;
        while (values.get()[count] != 0) ++count;
        visitor_.Key(name, count, hivex_node_nr_children(hive_, node));
        for (size_t i = 0; i < count; ++i) ShowValue(values.get()[i], where);
        WalkSubkeys(node, where, depth);
        visitor_.EndKey();
    }

    hive_node_h FindChild(hive_node_h node, std::string_view name, const std::string& where) {
        const std::u16string folded = FoldRegistryName(name);
        const TMallocated<hive_node_h> children(hivex_node_children(hive_, node));
        if (children == nullptr) Fail("the subkeys of \"" + where + "\" cannot be read", errno);
        hive_node_h found = 0;
        for (const hive_node_h* child = children.get(); *child != 0; ++child) {
            if (!MatchesFoldedName(NodeName(*child, where), folded)) continue;
            if (found != 0) Fail("key \"" + where + "\" holds two subkeys named \"" + std::string(name) + "\" in some case");
            found = *child;
        }
        return found;
    }

    // libhivex gives a name converted to UTF-8, ended by a NUL; a name it
    // cannot convert (an unpaired surrogate) it does not give at all. Its
    // length, which tells a NUL inside the name, costs a second conversion;
    // the stored length, which costs none, tells it for most names
    // (a million values: 22 M of 660 M instructions).
    std::string NodeName(hive_node_h node, const std::string& parent) {
        const TMallocated<char> name(hivex_node_name(hive_, node));
        if (name == nullptr) Fail("the name of a subkey of \"" + parent + "\" cannot be read exactly", errno);
        const std::string_view text(name.get());
        const size_t stored = hivex_node_struct_length(hive_, node) - kNodeStructSize;
        size_t points = 0, units = 0;
        bool beyondLatin1 = false;
        CountUtf8(text, points, units, beyondLatin1);
        // Latin-1 names store a byte a character, others two a UTF-16 unit.
        if (points == stored || (2 * units == stored && beyondLatin1)) return std::string(text);
        errno = 0;
        const size_t length = hivex_node_name_len(hive_, node);
        if (length == 0 && errno != 0) Fail("the name of a subkey of \"" + parent + "\" cannot be read exactly", errno);
        return std::string(name.get(), length);
    }

    std::string ValueName(hive_value_h value, const std::string& where) {
        if (names_.WithoutNul(value)) {
            const TMallocated<char> name(hivex_value_key(hive_, value));
            if (name == nullptr) Fail("the name of a value of \"" + where + "\" cannot be read exactly", errno);
            return std::string(name.get());
        }
        errno = 0;
        const size_t length = hivex_value_key_len(hive_, value);
        const TMallocated<char> name(length == 0 && errno != 0 ? nullptr : hivex_value_key(hive_, value));
        if (name == nullptr) Fail("the name of a value of \"" + where + "\" cannot be read exactly", errno);
        return std::string(name.get(), length);
    }

    void ShowValue(hive_value_h value, const std::string& where) {
        const std::string name = ValueName(value, where);
        // libhivex stores any 32-bit type code into its enumeration, which
        // names only a few: the code is taken from its bytes.
        alignas(hive_type) unsigned char type[sizeof(hive_type)] = {};
        size_t size = 0;
        const TMallocated<char> data(hivex_value_value(hive_, value, reinterpret_cast<hive_type*>(type), &size));
        if (data == nullptr) Fail("the data of value \"" + name + "\" of \"" + where + "\" cannot be read", errno);
        static_assert(sizeof(hive_type) == sizeof(uint32_t));
        uint32_t code = 0;
        std::memcpy(&code, type, sizeof code);
        const std::string_view bytes(data.get(), size);
        if (!IsUtf16TextType(code)) {
            visitor_.Value(name, code, bytes);
            return;
        }
        text_.clear();
        AppendUtf16LeAsUtf8(bytes, text_);
        visitor_.Value(name, code, text_);
    }

    // An nk record without its name, as libhivex counts its length.
    static constexpr size_t kNodeStructSize = 0x50;

    hive_h* hive_;
    const std::string& path_;
    // The keys shown so far, by their cell's offset: a cell met twice is a loop.
    std::vector<bool> visited_;
    THiveVisitor& visitor_;
    std::string branch_;
    std::string text_;
    TStoredNames& names_;
};

}  // namespace

void ReadHive(TFileSource& file, std::string_view branch, THiveVisitor& visitor) {
    const std::string& path = file.Name();
    CheckHiveBaseBlock(BaseBlock(file), file.Size(), path);
    // libhivex opens a file by name: this one, through the descriptor
    // already checked, so it cannot be another.
    const std::string name = "/proc/self/fd/" + std::to_string(file.Descriptor());
    const std::unique_ptr<hive_h, THiveClose> hive(hivex_open(name.c_str(), 0));
    if (hive == nullptr) RaiseInvalidHive(path, std::string("libhivex cannot read it (") + std::strerror(errno) + ")");
    // libhivex takes and releases a few small blocks for every name and
    // value: a million values read in 0.17 s instead of 0.34 s.
    const TQuickSmallBlocks quick;
    TStoredNames names(file.Descriptor(), file.Size());
    THiveReader reader(hive.get(), path, file.Size(), visitor, names);
    std::string where;
    const hive_node_h base = reader.FindBranch(branch, where);
    if (base == 0) return;
    reader.SetBranch(where);
    reader.WalkSubkeys(base, where, 0);
}

}  // namespace qmr
