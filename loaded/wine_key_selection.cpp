#include "loaded/wine_key_selection.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/failures.h"
#include "platform/registry_types.h"
#include "platform/text_encoding.h"

namespace qmr {

TWantedPaths::TNode::~TNode() {
    ReleaseWithoutRecursion(next_, [](TNode& node) -> auto& { return node.next_; });
}

const TWantedPaths::TNode* TWantedPaths::TNode::Next(std::string_view name) const {
    return FindNamed(next_, [this]() -> auto& { return index_; }, name);
}

bool TWantedPaths::Add(const std::vector<std::string>& path) {
    TNode* node = &root_;
    for (const std::string& name : path) {
        if (node->wanted_) return false;
        node = &OpenOrAddNamed(node->next_, [node]() -> auto& { return node->index_; }, name);
    }
    if (node->wanted_) return false;
    node->wanted_ = true;
    return true;
}

std::vector<std::vector<std::string>> TWantedPaths::Below(const TNode& node) {
    std::vector<std::vector<std::string>> paths;
    if (node.wanted_) return {{}};
    // Depth first, the names from node to the one visited in path.
    std::vector<std::pair<const TNode*, size_t>> stack{{&node, 0}};
    std::vector<std::string> path;
    while (!stack.empty()) {
        auto& [at, next] = stack.back();
        if (next == at->next_.size()) {
            stack.pop_back();
            if (!path.empty()) path.pop_back();
            continue;
        }
        const TNode& child = *at->next_[next++];
        path.push_back(child.name_);
        if (child.wanted_) {
            paths.push_back(path);
            path.pop_back();
        } else {
            stack.emplace_back(&child, 0);
        }
    }
    return paths;
}


void RefuseRegistryLine(const std::string& path, size_t line, std::string_view reason) {
    throw ERegistryException("Invalid registry file \"" + path + "\", line " + std::to_string(line) + ": " +
                             std::string(reason));
}

namespace {

// The data of the key's last value named SymbolicLinkValue: a name given
// again replaces the data of the first.
TLinkTarget LinkTargetOf(const TMemoryKey& link) {
    const TMemoryValueList& values = link.Values();
    for (size_t i = values.Count(); i-- > 0;)
        if (CompareRegistryNames(values.Name(i), "SymbolicLinkValue") == 0) return ParseLinkTarget(ValueUnits(values.Item(i)));
    return {};
}

// Names of keys that follow each other mostly differ in their last byte: looked at
// before the rest (reading servers -0.8M instructions, broad -0.7M).
bool SameBytes(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.empty() || (a.back() == b.back() && std::memcmp(a.data(), b.data(), a.size()) == 0));
}

std::string Utf8Of(std::u16string_view units) {
    std::string name;
    AppendUtf16AsUtf8(units, name);
    return name;
}

}  // namespace

TWineKeySelection::TWineKeySelection(TMemoryRegistry& registry, TWantedPaths& wanted, const std::string& path)
    : registry_(registry), wanted_(wanted), path_(path) {}

TWineKeySelection::TPlace TWineKeySelection::UsersPlace(bool currentUser) {
    TPlace place{&registry_.OtherUsers(), &wanted_.Root(), kNone, 0};
    if (!currentUser) return place;
    place.key = &registry_.Root();
    place.depth = 1;
    place.along = wanted_.Root().Next(kWineUserSid);
    if (place.along != nullptr && place.along->Wanted()) place = {place.key, nullptr, 1, 1};
    return place;
}

TWineKeySelection::TPlace TWineKeySelection::Below(const TPlace& parent, TMemoryKey& child) const {
    TPlace place{&child, nullptr, parent.wantedAt, parent.depth + 1};
    if (parent.wantedAt != kNone || parent.along == nullptr) return place;
    place.along = parent.along->Next(child.Name());
    if (place.along != nullptr && place.along->Wanted()) {
        place.along = nullptr;
        place.wantedAt = place.depth;
    }
    return place;
}

bool TWineKeySelection::KeptBelow(const TPlace& parent, std::string_view name) {
    return parent.wantedAt != kNone || (parent.along != nullptr && parent.along->Next(name) != nullptr);
}

void TWineKeySelection::OpenSection(const std::vector<std::string_view>& components, size_t shared, size_t line) {
    key_ = Open(components, shared, line);
}

// The key the section fills, or nullptr.
TMemoryKey* TWineKeySelection::Open(const std::vector<std::string_view>& components, size_t shared, size_t line) {
    key_ = nullptr;
    linkMarked_ = nullptr;
    // Names given as the last section gave them match as they did then.
    size_t same = std::min({shared, matched_, found_.size()});
    while (same < components.size() && same < found_.size() && SameBytes(components[same], found_[same]->Name())) ++same;
    matched_ = same;
    found_.resize(same);
    places_.resize(same);
    if (!Walk(components)) {
        dropped_.clear();
        for (std::string_view name : components) dropped_.append(name).push_back('\\');
        return nullptr;
    }
    const TPlace place = places_.empty() ? UsersPlace(true) : places_.back();
    // Below a link's target as below the branch: the link shows them below the branch.
    if (place.wantedAt != kNone && place.depth > place.wantedAt + kMaxKeyDepth)
        RefuseRegistryLine(path_, line, "keys nested deeper than " + std::to_string(kMaxKeyDepth) + " levels");
    return place.key;
}

// Walks on from the last place reached; false where the section is not kept.
bool TWineKeySelection::Walk(const std::vector<std::string_view>& components) {
    for (size_t i = places_.size(); i < components.size(); ++i) {
        const TPlace parent = i == 0 ? UsersPlace(true) : places_[i - 1];
        const std::string_view name = components[i];
        TMemoryKey* child = nullptr;
        // Inside a wanted key every key is kept: one look-up finds or adds it.
        if (parent.wantedAt != kNone) {
            child = &parent.key->OpenOrAddKey(name);
        } else if ((child = parent.key->FindKey(name)) == nullptr) {
            if (!KeptBelow(parent, name)) return false;
            child = &parent.key->OpenOrAddKey(name);
        }
        TPlace place = Below(parent, *child);
        if (!place.Kept()) return false;
        if (child->IsLink() && !Follow(place, 1)) return false;
        found_.push_back(child);
        places_.push_back(place);
    }
    return true;
}

// Moves place from a link key to the key it names, as Wine finds it while
// it loads: the last name created when missing; false where Wine finds none.
bool TWineKeySelection::Follow(TPlace& place, int hop) {
    const auto target = targets_.find(place.key);
    if (hop > kMaxLinkHops || target == targets_.end()) return false;
    const TLinkTarget& names = target->second;
    if (names.where != TLinkTarget::kUser && names.where != TLinkTarget::kOtherUser) return false;
    TPlace at = UsersPlace(names.where == TLinkTarget::kUser);
    for (size_t i = 0; i < names.path.size(); ++i) {
        const std::string name = Utf8Of(names.path[i]);
        TMemoryKey* child = at.key->FindKey(name);
        if (child == nullptr) {
            if (i + 1 != names.path.size() || !KeptBelow(at, name)) return false;
            child = &at.key->OpenOrAddKey(name);
        }
        TPlace next = Below(at, *child);
        if (!next.Kept()) return false;
        if (child->IsLink() && !Follow(next, hop + 1)) return false;
        at = next;
    }
    place = at;
    return true;
}

void TWineKeySelection::MarkLink(size_t line) {
    if (key_ == nullptr) {
        // A link key outside the kept keys: kept from now on, wherever it lies.
        const std::string dropped = std::move(dropped_);
        std::vector<std::string_view> components;
        ForEachPathComponent(std::string_view(dropped), [&](std::string_view name) { components.push_back(name); });
        TLinkTarget section{TLinkTarget::kUser, {}};
        for (std::string_view name : components) section.path.push_back(Utf8ToUtf16(name));
        TResolved resolved;
        if (!Resolve(section, 1, resolved)) return;
        Want(resolved.names);
        found_.clear();
        places_.clear();
        key_ = Open(components, 0, line);
        if (key_ == nullptr) return;
    }
    if (key_->IsLink()) return;
    registry_.MarkLink(*key_, line);
    linkMarked_ = key_;
    const TPlace place = places_.empty() ? UsersPlace(true) : places_.back();
    links_.push_back({key_, place.wantedAt == kNone ? place.along : nullptr});
    // Sections after this one that pass here go where the link leads.
    found_.clear();
    places_.clear();
}

void TWineKeySelection::EndSection(TPendingValueList& values) {
    if (key_ != nullptr)
        key_->AppendValues(values);
    else
        values.Clear();
    if (linkMarked_ != nullptr) {
        // Its values are all given: sections that pass it from now on fill its target.
        targets_[linkMarked_] = LinkTargetOf(*linkMarked_);
        WantLinkTarget(*linkMarked_, links_.back().along);
    }
    key_ = nullptr;
    linkMarked_ = nullptr;
}

bool TWineKeySelection::EndPass() {
    // Wanted keys found later may lie below a link met earlier.
    for (const TLink& link : links_) WantLinkTarget(*link.key, link.along);
    return wantedMore_;
}

// The names of the keys target leads to now, following links; names that
// are missing as given.
bool TWineKeySelection::Resolve(const TLinkTarget& target, int hop, TResolved& resolved) const {
    if (hop > kMaxLinkHops) return false;
    if (target.where == TLinkTarget::kUser) {
        resolved = {{std::string(kWineUserSid)}, &registry_.Root()};
    } else if (target.where == TLinkTarget::kOtherUser) {
        resolved = {{}, &registry_.OtherUsers()};
    } else {
        return false;
    }
    for (const std::u16string& units : target.path) {
        const std::string name = Utf8Of(units);
        TMemoryKey* child = resolved.key == nullptr ? nullptr : resolved.key->FindKey(name);
        if (child != nullptr && child->IsLink()) {
            const auto next = targets_.find(child);
            if (next == targets_.end()) return false;
            TResolved inner;
            if (!Resolve(next->second, hop + 1, inner)) return false;
            resolved = std::move(inner);
            continue;
        }
        resolved.names.push_back(child != nullptr ? std::string(child->Name()) : name);
        resolved.key = child;
    }
    return true;
}

void TWineKeySelection::WantLinkTarget(const TMemoryKey& link, const TWantedPaths::TNode* along) {
    const auto target = targets_.find(&link);
    TResolved resolved;
    if (target == targets_.end() || !Resolve(target->second, 1, resolved)) return;
    if (along == nullptr) return Want(resolved.names);
    // A link above wanted keys leads to their places below its target.
    for (const std::vector<std::string>& below : TWantedPaths::Below(*along)) {
        std::vector<std::string> path = resolved.names;
        path.insert(path.end(), below.begin(), below.end());
        Want(path);
    }
}

void TWineKeySelection::Want(const std::vector<std::string>& path) {
    if (wanted_.Add(path)) wantedMore_ = true;
}

}  // namespace qmr
