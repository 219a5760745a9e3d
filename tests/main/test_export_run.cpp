/*
 * Builds key trees under the global RootKey, or lets RunAndReport read a branch from a scratch
 * Wine prefix, and compares the resulting quenmar.xml byte by byte. The output lands in the
 * working directory, so the fixture moves the process into a scratch folder first. RootKey,
 * CurrentKey, the working directory and WINEPREFIX belong to the whole process, so TearDown clears
 * or restores them before the next test.
 */
#include "main/export_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "settings/key_path.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n";

// Each test runs in a scratch folder of its own, with a Wine prefix whose
// user registry holds no branch, so the run reads an empty branch.
class ExportRun : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "qmr-run-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
        fs::create_directory(dir / "prefix");
        std::ofstream(dir / "prefix" / "user.reg") << "WINE REGISTRY Version 2\n";
        fs::create_directory(dir / "work");
        oldCwd = fs::current_path();
        fs::current_path(dir / "work");
        const char* prefix = std::getenv("WINEPREFIX");
        // Copied before setenv below, which may invalidate the pointer getenv returned. hadPrefix
        // tells an unset variable from an empty one, so that TearDown can put back either state.
        if (prefix != nullptr) oldPrefix = prefix;
        hadPrefix = prefix != nullptr;
        setenv("WINEPREFIX", (dir / "prefix").c_str(), 1);
    }
    void TearDown() override {
        CurrentKey = nullptr;
        RootKey.reset();
        // Leaves the scratch folder before it is deleted, or the process would be left in a
        // working directory that no longer exists.
        fs::current_path(oldCwd);
        if (hadPrefix) {
            setenv("WINEPREFIX", oldPrefix.c_str(), 1);
        } else {
            unsetenv("WINEPREFIX");
        }
        fs::remove_all(dir);
    }
    std::string Output() {
        std::ifstream in(dir / "work" / "quenmar.xml", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir;
    fs::path oldCwd;
    std::string oldPrefix;
    bool hadPrefix = false;
};

TEST_F(ExportRun, WorkedExample) {
    RootKey = std::make_unique<TqmrKey>("");
    TqmrKey& editor = RootKey->AddKey("Settings").AddKey("Tools").AddKey("Editor");
    editor.AddValue("Path", "c:\\edit.exe");
    editor.AddValue("Params", "");
    editor.AddValue("WorkingDir", "");
    TqmrKey& servers = RootKey->AddKey("Servers");
    servers.AddKey("main").AddValue("LocalServer", "1");
    servers.AddKey("Backup");
    ExportSettings();
    // Keys come out by name, not in the order they were added: Servers precedes Settings and
    // Backup precedes main, though each pair was added the other way round.
    EXPECT_EQ(Output(),
              kDeclaration +
                  "<quenmar><key name=\"Servers\"><key name=\"Backup\"></key><key name=\"main\"><value "
                  "name=\"LocalServer\">1</value></key></key><key name=\"Settings\"><key name=\"Tools\"><key "
                  "name=\"Editor\"><value name=\"Params\"></value><value name=\"Path\">c:\\edit.exe</value><value "
                  "name=\"WorkingDir\"></value></key></key></key></quenmar>\r\n");
}

TEST_F(ExportRun, ValuesComeBeforeSubkeysAndEqualNamesKeepTheirOrder) {
    RootKey = std::make_unique<TqmrKey>("");
    TqmrKey& key = RootKey->AddKey("K");
    key.AddKey("A");
    key.AddValue("Z", "z");
    // The two names differ only in case and count as equal, so the one added first stays first. A
    // plain byte comparison would put ACCESSED ahead of Accessed.
    key.AddValue("Accessed", "added first");
    key.AddValue("ACCESSED", "added second");
    ExportSettings();
    EXPECT_EQ(Output(), kDeclaration +
                            "<quenmar><key name=\"K\"><value name=\"Accessed\">added first</value><value "
                            "name=\"ACCESSED\">added second</value><value name=\"Z\">z</value><key "
                            "name=\"A\"></key></key></quenmar>\r\n");
}

TEST_F(ExportRun, EmptyBranchGivesTheEmptyDocumentAndReleasesTheTree) {
    fs::path old = dir / "work" / "quenmar.xml";
    // The old content is longer than the empty document, so a tail left over from it would show in
    // the comparison.
    std::ofstream(old, std::ios::binary) << std::string(500, 'x');
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(RunAndReport(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Output(), kDeclaration + "<quenmar></quenmar>\r\n");
    EXPECT_EQ(RootKey, nullptr);
    EXPECT_EQ(CurrentKey, nullptr);
    // A single entry means that no temporary file stayed beside the output.
    std::vector<fs::path> entries(fs::directory_iterator(dir / "work"), fs::directory_iterator{});
    EXPECT_EQ(entries.size(), 1u);
}

TEST_F(ExportRun, FailureIsReportedWithExitCodeOneAndTheTreeReleased) {
    // A folder under the output's name makes creation fail even for root, which permission bits
    // would not stop.
    fs::create_directory(dir / "work" / "quenmar.xml");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunAndReport(), 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string path = (dir / "work" / "quenmar.xml").string();
    EXPECT_EQ(err.substr(0, err.find(" at ")), "Application Error\nException EFCreateError in module unit_tests");
    EXPECT_NE(err.find("\nCannot create file \"" + path + "\". Is a directory.\n"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_directory(dir / "work" / "quenmar.xml"));
    EXPECT_EQ(RootKey, nullptr);
    EXPECT_EQ(CurrentKey, nullptr);
}

}  // namespace
}  // namespace qmr
