// Which keys of a Wine registry file a reader keeps: the branch, and what
// links lead to, each with every key below it, and the keys on the way.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hash_index.h"

namespace qmr {

// Paths of key names from the root, matched as Wine matches names; a path
// that is wanted takes every key below it along.
class TWantedPaths {
public:
    class TNode {
    public:
        explicit TNode(std::string name) : name_(std::move(name)) {}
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

}  // namespace qmr
