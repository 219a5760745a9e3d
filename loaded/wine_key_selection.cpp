#include "loaded/wine_key_selection.h"

#include <utility>

#include "loaded/memory_registry.h"

namespace qmr {

TWantedPaths::TNode::~TNode() {
    std::vector<std::unique_ptr<TNode>> below = std::move(next_);
    while (!below.empty()) {
        std::unique_ptr<TNode> node = std::move(below.back());
        below.pop_back();
        for (auto& next : node->next_) below.push_back(std::move(next));
        node->next_.clear();
    }
}

const TWantedPaths::TNode* TWantedPaths::TNode::Next(std::string_view name) const {
    return FindNamed(next_, index_, name);
}

bool TWantedPaths::Add(const std::vector<std::string>& path) {
    TNode* node = &root_;
    for (const std::string& name : path) {
        if (node->wanted_) return false;
        node = &OpenOrAddNamed(node->next_, node->index_, name);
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

}  // namespace qmr
