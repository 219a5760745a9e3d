// Which keys of a Wine registry file a reader keeps: the branch, and what
// links lead to, each with every key below it, and the keys on the way.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unordered_map>

#include "loaded/memory_registry.h"
#include "platform/hash_index.h"

namespace qmr {

// Paths of key names from the root, matched as Wine matches names; a path
// that is wanted takes every key below it along.
class TWantedPaths {
public:
    class TNode {
    public:
        explicit TNode(std::string_view name) : name_(name) {}
        ~TNode();
        TNode(const TNode&) = delete;
        TNode& operator=(const TNode&) = delete;

        const std::string& Name() const { return name_; }
        bool Wanted() const { return wanted_; }
        // The next name on a path, or nullptr when no wanted path takes it.
        const TNode* Next(std::string_view name) const;

    private:
        friend class TWantedPaths;
        std::string name_;
        bool wanted_ = false;
        std::vector<std::unique_ptr<TNode>> next_;
        mutable std::unique_ptr<THashIndex> index_;
    };

    const TNode& Root() const { return root_; }
    // Adds path; false when it lies at or below a wanted path already.
    bool Add(const std::vector<std::string>& path);
    // The wanted paths that pass through node, from there on.
    static std::vector<std::vector<std::string>> Below(const TNode& node);

private:
    TNode root_{""};
};

// ERegistryException `Invalid registry file "<path>", line <n>: <reason>`.
[[noreturn]] void RefuseRegistryLine(const std::string& path, size_t line, std::string_view reason);

// One pass's choice of the keys that a Wine file's sections fill, made as
// Wine loads the file: a section's path is walked name by name from
// HKEY_CURRENT_USER, and a link key on the way (the last name's too) stands
// for the key it names, which Wine creates when only its last name is
// missing; where Wine finds no key the section is dropped. Only sections
// in or on the way to wanted keys are kept, and every link key and what
// it names become wanted as they are met, so that a further pass keeps
// what came before them.
class TWineKeySelection {
public:
    TWineKeySelection(TMemoryRegistry& registry, TWantedPaths& wanted, const std::string& path);

    // The section of the path named by components, given at line: its
    // values go to the key Wine files them in, when that is kept. The first
    // shared components are byte for byte those of the section before.
    void OpenSection(const std::vector<std::string_view>& components, size_t shared, size_t line);
    // "#link" in the section opened last, at line: a link key is kept
    // wherever it lies.
    void MarkLink(size_t line);
    // The section's values read so far, a piece of them: its key takes
    // them now when it is kept (and empties values), else they wait for
    // the section's end (a "#link" may keep it).
    void TakePiece(TPendingValueList& values) {
        if (key_ != nullptr) key_->AppendValues(values);
    }
    // The section's values, which its key takes when it is kept; empties values.
    void EndSection(TPendingValueList& values);
    // After the pass: true when it wanted keys it did not keep from the
    // start, which a further pass keeps.
    bool EndPass();

private:
    static constexpr size_t kNone = SIZE_MAX;
    // A key of the registry and where it lies among the wanted paths: along
    // a path to one (along), or inside one that begins at depth wantedAt.
    // Depth counts from \REGISTRY\User, HKEY_CURRENT_USER at 1.
    struct TPlace {
        TMemoryKey* key = nullptr;
        const TWantedPaths::TNode* along = nullptr;
        size_t wantedAt = kNone;
        size_t depth = 0;
        bool Kept() const { return along != nullptr || wantedAt != kNone; }
    };
    // A link's target as Wine finds it now: the names of its keys from
    // \REGISTRY\User, and the key there, nullptr for names still missing.
    struct TResolved {
        std::vector<std::string> names;
        TMemoryKey* key = nullptr;
    };

    TPlace UsersPlace(bool currentUser);
    // Inline in the walk, where most parents lie inside a wanted key (reading servers -1.1M instructions).
    [[gnu::always_inline]] inline TPlace Below(const TPlace& parent, TMemoryKey& child) const;
    static bool KeptBelow(const TPlace& parent, std::string_view name);
    TMemoryKey* Open(const std::vector<std::string_view>& components, size_t shared, size_t line);
    bool Walk(const std::vector<std::string_view>& components);
    bool Follow(TPlace& place, int hop);
    bool Resolve(const TLinkTarget& target, int hop, TResolved& resolved) const;
    void WantLinkTarget(const TMemoryKey& link, const TWantedPaths::TNode* along);
    void Want(const std::vector<std::string>& path);

    TMemoryRegistry& registry_;
    TWantedPaths& wanted_;
    const std::string& path_;
    bool wantedMore_ = false;

    // The section opened last: the keys its names name as found (before a
    // link is followed) and the places they lead to. A later section that
    // shares the first names walks on from there.
    std::vector<TMemoryKey*> found_;
    std::vector<TPlace> places_;
    // How many of found_ were compared equal to the names the last section gave.
    size_t matched_ = 0;
    TMemoryKey* key_ = nullptr;         // the section's, when kept
    std::string dropped_;               // the path of a section not kept, names joined by '\'
    TMemoryKey* linkMarked_ = nullptr;  // by this section
    // The links met, where they lie, and what they name.
    struct TLink {
        TMemoryKey* key;
        const TWantedPaths::TNode* along;  // on the way to wanted keys; nullptr inside one
    };
    std::vector<TLink> links_;
    std::unordered_map<const TMemoryKey*, TLinkTarget> targets_;
};

}  // namespace qmr
