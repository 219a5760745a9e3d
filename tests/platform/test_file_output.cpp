/*
 * Saves real files through TFileOutput and checks the content, the permissions and the folder
 * listing afterwards, for successful and failing saves alike. A file with one link is replaced as
 * a whole at Commit, while a file with several links is written in place and needs Reserve before
 * the first Write. Tests that need a denied permission or a file size limit run their body in a
 * forked child, because dropped privileges and lowered limits would otherwise bind the tests that
 * follow. The child sends its outcome back as text, and the parent then inspects the files.
 */
#include "platform/file_output.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/failures.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;

// Serves as both the user and the group that InChild switches to.
constexpr uid_t kNobody = 65534;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& path, const std::string& data) {
    // The unnamed stream is closed at the end of this statement, so the bytes are in the file
    // before the caller goes on.
    std::ofstream(path, std::ios::binary) << data;
}

std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted to compare with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Saves as the serialiser does: the size first where it is needed, then the
// bytes in pieces.
void SaveBufferToFile(const std::string& fileName, const std::string& data, size_t piece = 4096) {
    TFileOutput output(fileName);
    if (output.WritesInPlace()) output.Reserve(data.size());
    // Ten thousand bytes go out as 4096, 4096 and 1808. Empty data makes no Write call at all, and
    // Commit alone must still produce an empty file.
    for (size_t at = 0; at < data.size(); at += piece) output.Write(std::string_view(data).substr(at, piece));
    // Not reached when Reserve or Write throws; the destructor of output then has to clean up.
    output.Commit();
}

// What a save raised: "Class: message", or "" when it succeeded.
std::string SaveOutcome(const std::string& fileName, const std::string& data) {
    try {
        SaveBufferToFile(fileName, data);
        return "";
    } catch (const Exception& e) {
        return std::string(e.ClassName()) + ": " + e.Message();
    }
}

// Runs body in a child process, as the unprivileged user when we are root
// (root ignores permission bits), and returns what it wrote to the pipe.
std::string InChild(const std::function<std::string()>& body, bool dropRoot) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out;
        const bool drop = dropRoot && geteuid() == 0;
        // The order matters: setgroups and setgid need root, so setuid comes last. The chain stops
        // at the first failure, and the body never runs with privileges only partly dropped.
        if (drop && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
            out = "could not drop root";
        } else {
            out = body();
        }
        if (write(fds[1], out.data(), out.size()) < 0) _exit(2);
        // Ends the child here. Returning would run the rest of the test a second time, and a
        // normal exit would flush buffers and run exit handlers copied from the parent.
        _exit(0);
    }
    // The parent must close its own write end, or the read loop below would never see the end of
    // the pipe and would wait forever.
    close(fds[1]);
    std::string result;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waits only after the pipe is drained, so a child blocked on a full pipe cannot hold up the
    // parent. It also keeps a finished child from staying as a zombie.
    waitpid(pid, &status, 0);
    return result;
}

class FileOutput : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "qmr-file-output-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
        target = dir / "quenmar.xml";
    }
    void TearDown() override {
        fs::permissions(dir, fs::perms::owner_all);
        fs::remove_all(dir);
    }
    // Lets the unprivileged user of InChild write in dir.
    void HandDirToNobody() {
        // Only root can give a folder away. For any other user InChild keeps the same identity,
        // which already owns dir.
        if (geteuid() == 0) {
            ASSERT_EQ(chown(dir.c_str(), kNobody, kNobody), 0);
        }
    }
    fs::path dir;
    fs::path target;
};

TEST_F(FileOutput, CreatesAndReplacesWholly) {
    SaveBufferToFile(target.string(), "first, a long content");
    EXPECT_EQ(ReadFile(target), "first, a long content");
    // Shorter than the first content, so bytes left over from it would show.
    SaveBufferToFile(target.string(), "short");
    EXPECT_EQ(ReadFile(target), "short");
    SaveBufferToFile(target.string(), "");
    EXPECT_EQ(ReadFile(target), "");
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"quenmar.xml"});
}

// Pieces of one byte, of some thousands and of more than the document's blocks.
TEST_F(FileOutput, StreamsPiecesOfEverySizeInOrder) {
    std::string data;
    // Running numbers make a lost, repeated or swapped piece visible, which a single repeated
    // character would hide.
    for (int i = 0; data.size() < 1500000; ++i) data += std::to_string(i) + ",";
    for (size_t piece : {size_t{1}, size_t{7000}, size_t{300000}, data.size()}) {
        SCOPED_TRACE(piece);
        SaveBufferToFile(target.string(), data, piece);
        EXPECT_EQ(ReadFile(target), data);
    }
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"quenmar.xml"});
}

// Past the few MiB after which the disk is given what is written, in pieces
// that cross those steps and in one.
TEST_F(FileOutput, LargeOutputComesOutWhole) {
    std::string data;
    for (int i = 0; data.size() < 9500000; ++i) data += std::to_string(i) + ",";
    for (size_t piece : {size_t{300000}, data.size()}) {
        SCOPED_TRACE(piece);
        SaveBufferToFile(target.string(), data, piece);
        EXPECT_EQ(ReadFile(target), data);
    }
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"quenmar.xml"});
}

// A save that fails part way (the serialiser raised) leaves no trace.
TEST_F(FileOutput, OutputWithoutCommitLeavesNoTrace) {
    for (const bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "old file" : "no file");
        if (existed) WriteFile(target, "old");
        {
            TFileOutput output(target.string());
            // Written but never committed: the end of the scope destroys output, which must
            // discard everything.
            output.Write(std::string(600000, 'x'));
        }
        if (existed) {
            EXPECT_EQ(ReadFile(target), "old");
            EXPECT_EQ(Entries(dir), std::vector<std::string>{"quenmar.xml"});
        } else {
            EXPECT_TRUE(Entries(dir).empty());
        }
        // Removing a file that does not exist is no error, so this also holds for the round
        // without one.
        fs::remove(target);
    }
}

// A rename would split the links: the file is written in place instead.
TEST_F(FileOutput, FileWithTwoLinksIsWrittenInPlace) {
    WriteFile(target, "old, longer than the new content");
    fs::create_hard_link(target, dir / "other.xml");
    struct stat before {};
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    {
        // Opened and dropped without a Write, which must not truncate the existing file.
        TFileOutput output(target.string());
        EXPECT_TRUE(output.WritesInPlace());
    }
    EXPECT_EQ(ReadFile(target), "old, longer than the new content");
    SaveBufferToFile(target.string(), "new");
    struct stat after {};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    // The same inode shows that the file was overwritten and not replaced, which is why the other
    // link sees the new content too.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadFile(dir / "other.xml"), "new");
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"other.xml", "quenmar.xml"}));
}

// Written in place, the room is reserved before a byte changes.
TEST_F(FileOutput, InPlaceReservationFailureLeavesTheFileByteForByte) {
    WriteFile(target, "old content");
    fs::create_hard_link(target, dir / "other.xml");
    const std::string file = target.string();
    // Root is kept here, since the size limit binds root as well.
    const std::string outcome = InChild(
        [&] {
            // Reserving 100000 bytes goes past the 4096 allowed. The hard limit is lowered too and
            // an ordinary process cannot raise it again, so this has to happen in the child.
            const rlimit limit{4096, 4096};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
            try {
                TFileOutput output(file);
                if (!output.WritesInPlace()) return std::string("not in place");
                output.Reserve(100000);
                return std::string("reserved");
            } catch (const Exception& e) {
                return std::string(e.ClassName()) + ": " + e.Message();
            }
        },
        false);
    EXPECT_EQ(outcome, "EWriteError: Stream write error");
    EXPECT_EQ(ReadFile(target), "old content");
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"other.xml", "quenmar.xml"}));
}

// Written in place, the file is kept byte for byte where its old bytes could
// not be kept, and where more is written than was reserved.
TEST_F(FileOutput, InPlaceRefusalsLeaveTheFileByteForByte) {
    struct Case {
        const char* what;
        mode_t mode;
        size_t reserved;
        std::string expected;
    };
    // The first row already fails on opening, because the old bytes cannot be read. The second
    // reserves 3 bytes and then writes 300000.
    const Case cases[] = {
        {"writable but not readable", 0222, 3, "EFCreateError: Cannot create file \"" + target.string() +
                                                   "\". Permission denied"},
        {"more than reserved", 0644, 3, "EWriteError: Stream write error"},
    };
    HandDirToNobody();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(target, "old content");
        // The second link is what makes TFileOutput write in place.
        fs::create_hard_link(target, dir / "other.xml");
        ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
        if (geteuid() == 0) {
            // The child must own the file for the owner bits to apply to it: 0222 lets it write
            // but not read, 0644 lets it do both.
            ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
        }
        const std::string file = target.string();
        const size_t reserved = c.reserved;
        const std::string outcome = InChild(
            [&] {
                try {
                    TFileOutput output(file);
                    if (!output.WritesInPlace()) return std::string("not in place");
                    output.Reserve(reserved);
                    output.Write(std::string(300000, 'n'));
                    output.Commit();
                    return std::string("written");
                } catch (const Exception& e) {
                    return std::string(e.ClassName()) + ": " + e.Message();
                }
            },
            true);
        EXPECT_EQ(outcome, c.expected);
        // Makes the file readable again for the check below, which may run as an ordinary user.
        ASSERT_EQ(chmod(target.c_str(), 0644), 0);
        EXPECT_EQ(ReadFile(target), "old content");
        EXPECT_EQ(Entries(dir), (std::vector<std::string>{"other.xml", "quenmar.xml"}));
        fs::remove(dir / "other.xml");
        fs::remove(target);
    }
}

TEST_F(FileOutput, NewFileFollowsUmaskExistingKeepsItsBits) {
    // A new file starts from 0666, and 027 takes away group write and everything for others,
    // leaving 0640. The mask belongs to the whole process, so it is put back right after the save.
    const mode_t old = umask(027);
    SaveBufferToFile(target.string(), "a");
    umask(old);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));

    // An uncommon mode, so keeping it points to the old file's bits and not to the umask.
    fs::permissions(target, fs::perms(0604));
    SaveBufferToFile(target.string(), "b");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0604));
    EXPECT_EQ(ReadFile(target), "b");
}

TEST_F(FileOutput, SymbolicLinkIsReplacedAtItsTarget) {
    fs::create_directory(dir / "real");
    WriteFile(dir / "real" / "data.xml", "old");
    // The link text is relative to the folder holding the link, not to the working directory, so
    // the save has to resolve it from there.
    fs::create_symlink("real/data.xml", target);
    SaveBufferToFile(target.string(), "new");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target)));
    EXPECT_EQ(fs::read_symlink(target), "real/data.xml");
    EXPECT_EQ(ReadFile(dir / "real" / "data.xml"), "new");
    // The folder of the real file is checked as well, for a temporary left next to it.
    EXPECT_EQ(Entries(dir / "real"), std::vector<std::string>{"data.xml"});
}

TEST_F(FileOutput, RelativeNameIsReportedWithFullPath) {
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms(0555));
    // Hands over dir but not the folder inside it, which has no write bit for anyone, so creation
    // fails whoever owns it.
    HandDirToNobody();
    const std::string outcome = InChild(
        [&] {
            // Changes folder in the child only; the working directory of the tests stays as it
            // was.
            if (chdir(locked.c_str()) != 0) return std::string("chdir failed");
            return SaveOutcome("quenmar.xml", "x");
        },
        true);
    EXPECT_EQ(outcome, "EFCreateError: Cannot create file \"" + (locked / "quenmar.xml").string() +
                           "\". Permission denied");
    EXPECT_TRUE(fs::is_empty(locked));
    fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(FileOutput, CreationFailuresLeaveEverythingAsItWas) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        fs::path file;
        std::string reason;
    };
    const fs::path lockedDir = dir / "locked";
    const std::vector<Case> cases = {
        {"read-only file",
         [&] {
             WriteFile(target, "old");
             // The folder itself is writable, so a rename over this file would succeed. The
             // refusal has to come from the file's own permission bits.
             fs::permissions(target, fs::perms(0444));
         },
         target, "Permission denied"},
        {"folder not writable, no file",
         [&] {
             fs::create_directory(lockedDir);
             fs::permissions(lockedDir, fs::perms(0555));
         },
         lockedDir / "quenmar.xml", "Permission denied"},
        {"folder missing", [] {}, dir / "none" / "quenmar.xml", "No such file or directory"},
        {"target is a folder", [&] { fs::create_directory(dir / "folder.xml"); }, dir / "folder.xml",
         "Is a directory"},
    };
    HandDirToNobody();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Arranged by the parent before the fork, with its own rights. Each row uses a path of its
        // own, so what earlier rows leave behind does not matter.
        c.arrange();
        const bool existed = fs::is_regular_file(c.file);
        const fs::path folder = c.file.parent_path();
        // Listing a missing folder would throw, so that row starts from an empty list and skips
        // the comparison at the end.
        const auto before = fs::exists(folder) ? Entries(folder) : std::vector<std::string>{};
        const std::string file = c.file.string();
        const std::string outcome = InChild([&] { return SaveOutcome(file, "new"); }, true);
        EXPECT_EQ(outcome, "EFCreateError: Cannot create file \"" + file + "\". " + c.reason);
        if (existed) {
            EXPECT_EQ(ReadFile(c.file), "old");
        }
        if (fs::exists(folder)) {
            EXPECT_EQ(Entries(folder), before);
        }
    }
    fs::permissions(lockedDir, fs::perms::owner_all);
}

// A file size limit makes the write fail part way, as a full disk does; it
// does not end the process.
TEST_F(FileOutput, FailedWriteKeepsOldFileAndLeavesNoTemporary) {
    WriteFile(target, "old content");
    const std::string file = target.string();
    const std::string outcome = InChild(
        [&] {
            // At most 16 of the 4096 bytes can reach the disk, so the failure comes after the
            // output was created, not while creating it.
            const rlimit limit{16, 16};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
            return SaveOutcome(file, std::string(4096, 'x'));
        },
        false);
    EXPECT_EQ(outcome, "EWriteError: Stream write error");
    EXPECT_EQ(ReadFile(target), "old content");
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"quenmar.xml"});
}

}  // namespace
}  // namespace qmr
