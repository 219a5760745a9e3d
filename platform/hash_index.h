// An index of the entries of a list that only grows, by the hash of a key
// derived from each entry, to their positions; the first entry of a key
// wins. It stores no keys: callers compare the entry at a position, so the
// index costs eight bytes a slot and no allocation per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace qmr {

// Lists shorter than this are scanned: indexing all took 1,000,000 servers 2.1x the time and 113 MiB more.
inline constexpr size_t kMinIndexedSize = 16;

// Scanning every list instead: up to 2.4x the time at 10,000 values, 153 s against 0.5 s for 1,000,000 servers.
class THashIndex {
public:
    // Indexes position unless an entry for which same(p) holds is indexed.
    template <typename Same>
    void Insert(uint32_t hash, uint32_t position, Same same) {
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        size_t i = hash & Mask();
        for (; slots_[i] != 0; i = (i + 1) & Mask())
            if (HashOf(slots_[i]) == hash && same(PositionOf(slots_[i]))) return;
        slots_[i] = Slot(hash, position);
        ++count_;
    }

    // The position of the indexed entry for which same(p) holds, or -1.
    template <typename Same>
    long long Find(uint32_t hash, Same same) const {
        if (slots_.empty()) return -1;
        for (size_t i = hash & Mask(); slots_[i] != 0; i = (i + 1) & Mask())
            if (HashOf(slots_[i]) == hash && same(PositionOf(slots_[i]))) return PositionOf(slots_[i]);
        return -1;
    }

private:
    static uint64_t Slot(uint32_t hash, uint32_t position) { return uint64_t{hash} << 32 | (uint64_t{position} + 1); }
    static uint32_t HashOf(uint64_t slot) { return static_cast<uint32_t>(slot >> 32); }
    static uint32_t PositionOf(uint64_t slot) { return static_cast<uint32_t>(slot) - 1; }
    size_t Mask() const { return slots_.size() - 1; }

    void Grow() {
        std::vector<uint64_t> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
        for (uint64_t slot : old) {
            if (slot == 0) continue;
            size_t i = HashOf(slot) & Mask();
            while (slots_[i] != 0) i = (i + 1) & Mask();
            slots_[i] = slot;
        }
    }

    std::vector<uint64_t> slots_;  // 0 is free
    size_t count_ = 0;
};

// The hash of a key built unit by unit, keyed once per process with random
// bits, so that names from a file cannot be built to collide in bulk (2^15
// sibling keys whose names share their slot under the old fixed FNV-1a:
// read in 1.14 s then, 0.05 s now, as random names). A multiply per unit
// keeps it as cheap as the FNV-1a it replaced.
struct THashKey {
    uint64_t basis;
    uint64_t multiplier;  // odd
    uint64_t final;
};

inline const THashKey& HashKey() {
    static const THashKey key = [] {
        std::random_device device;
        const auto draw = [&] { return uint64_t{device()} << 32 | device(); };
        const uint64_t basis = draw();
        const uint64_t multiplier = draw() | 1;
        return THashKey{basis, multiplier, draw()};
    }();
    return key;
}

using THashState = uint64_t;
inline THashState HashStart() { return HashKey().basis; }
inline THashState HashStep(THashState hash, uint32_t unit) { return (hash ^ unit) * HashKey().multiplier; }
// Every bit of the state reaches the low bits that choose a slot.
inline uint32_t HashFinish(THashState hash) {
    hash ^= HashKey().final;
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53ull;
    hash ^= hash >> 33;
    return static_cast<uint32_t>(hash);
}

}  // namespace qmr
