#include "platform/hash_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qmr {
namespace {

uint32_t HashOf(std::string_view name) {
    THashState hash = HashStart();
    for (char c : name) hash = HashStep(hash, static_cast<unsigned char>(c));
    return HashFinish(hash);
}

// The hash of a name in a run of this test of its own.
std::string HashInAChild() {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    FILE* child = ::popen(("QMR_PRINT_HASH=1 '" + self + "' --gtest_filter=HashKey.DiffersFromRunToRun 2>&1").c_str(), "r");
    std::string output;
    char buffer[256];
    while (child != nullptr && std::fgets(buffer, sizeof buffer, child) != nullptr) output += buffer;
    if (child != nullptr) ::pclose(child);
    const size_t at = output.find("hash=");
    return at == std::string::npos ? output : output.substr(at, 13);
}

TEST(HashKey, DiffersFromRunToRun) {
    if (std::getenv("QMR_PRINT_HASH") != nullptr) {
        std::printf("hash=%08x\n", HashOf("Servers"));
        return;
    }
    // Names built to collide under one run's key collide by chance only in another.
    const std::string first = HashInAChild();
    ASSERT_EQ(first.substr(0, 5), "hash=") << first;
    std::string other;
    for (int i = 0; i < 3 && (other.empty() || other == first); ++i) other = HashInAChild();
    EXPECT_NE(first, other);
}

}  // namespace
}  // namespace qmr
