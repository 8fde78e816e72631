#include "core/FileFunctions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "support/TempDir.h"

using namespace lumvo::tiny;
using lumvo::testsupport::readFile;
using lumvo::testsupport::TempDir;
using lumvo::testsupport::writeFile;

namespace {

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string randomBytes(size_t n) {
    std::mt19937 rng(11);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

}  // namespace

TEST(FileFunctionsTest, Seek64) {
    TempDir dir;
    FILE* f = std::fopen(dir.file("sparse").c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    const long long beyond4G = 5LL << 30;
    EXPECT_EQ(fseek64(f, beyond4G, SEEK_SET), 0);
    EXPECT_EQ(ftell64(f), beyond4G);
    std::fclose(f);

    errno = 0;
    EXPECT_EQ(fseek64(nullptr, 0, SEEK_SET), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ftell64(nullptr), -1);
}

TEST(FileFunctionsTest, Fext) {
    struct Case {
        const char* name;
        const char* extension;
        bool result;
    } cases[] = {
        {"notes.TXT", ".txt", true},  {"notes.txt", ".txt", true}, {"a", ".txt", false},
        {"notes.txt", ".doc", false}, {"x", nullptr, false},       {"", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fext(c.name, c.extension), c.result) << c.name << " " << c.extension;
}

TEST(FileFunctionsTest, FileCopy) {
    TempDir dir;
    const std::string data = randomBytes(10000);  // several blocks
    ASSERT_TRUE(writeFile(dir.file("source"), data));

    EXPECT_EQ(filecopy(dir.file("source").c_str(), dir.file("copy").c_str(), false), 0);
    EXPECT_EQ(readFile(dir.file("copy")), data);

    ASSERT_TRUE(writeFile(dir.file("existing"), "keep"));
    errno = 0;
    EXPECT_EQ(filecopy(dir.file("source").c_str(), dir.file("existing").c_str(), true), 2);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readFile(dir.file("existing")), "keep");
    EXPECT_EQ(filecopy(dir.file("source").c_str(), dir.file("existing").c_str(), false), 0);
    EXPECT_EQ(readFile(dir.file("existing")), data);

    // A dangling link in the target's place is not followed.
    ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), dir.file("planted").c_str()), 0);
    EXPECT_EQ(filecopy(dir.file("source").c_str(), dir.file("planted").c_str(), true), 2);
    EXPECT_FALSE(exists(dir.file("elsewhere")));

    EXPECT_EQ(filecopy(dir.file("missing").c_str(), dir.file("x").c_str(), false), 1);
    EXPECT_FALSE(exists(dir.file("x")));
    EXPECT_EQ(filecopy(dir.file("missing").c_str(), dir.file("y").c_str(), true), 1);
    EXPECT_FALSE(exists(dir.file("y")));
    EXPECT_EQ(filecopy(dir.file("source").c_str(), dir.file("no/such/dir").c_str(), false), 2);
    EXPECT_EQ(filecopy(dir.path().c_str(), dir.file("z").c_str(), false), 1);  // unreadable
}

// The bytes of a short file sit in the stream's buffer until it is closed,
// so a full disk shows only then.
TEST(FileFunctionsTest, FileCopyReportsAFailedClose) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("small"), "a few bytes"));
    errno = 0;
    EXPECT_EQ(filecopy(dir.file("small").c_str(), "/dev/full", false), 2);
    EXPECT_EQ(errno, ENOSPC);
}

TEST(FileFunctionsTest, MakeDirectories) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string path;
        int flags;
        int result;
        int error;
        std::string created;  // empty: nothing to check
    } cases[] = {
        {"root", "/", 0, 0, 0, ""},
        {"empty", "", 0, 0, 0, ""},
        {"trailing slash", dir.file("one/"), 0, 0, 0, dir.file("one")},
        {"exists", dir.file("one"), 0, -1, EEXIST, ""},
        {"missing parents", dir.file("a/b/c"), 0, -1, ENOENT, ""},
        {"with parents", dir.file("a/b/c"), MkdirWithParents, 0, 0, dir.file("a/b/c")},
        {"runs of slashes", dir.file("x//y///z//"), MkdirWithParents, 0, 0, dir.file("x/y/z")},
        {"existing parents", dir.file("a/b/d"), MkdirWithParents, 0, 0, dir.file("a/b/d")},
    };
    for (const auto& c : cases) {
        errno = 12345;
        EXPECT_EQ(k_wmkdir(c.path.c_str(), 0700, c.flags), c.result) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
        if (!c.created.empty()) {
            EXPECT_TRUE(isDirectory(c.created)) << c.name;
        }
    }
    ASSERT_TRUE(writeFile(dir.file("file"), "x"));
    EXPECT_EQ(k_wmkdir(dir.file("file/sub").c_str(), 0700, MkdirWithParents), -1);

    EXPECT_EQ(k_mkdir("", 0700, 0), -1);
    EXPECT_EQ(k_mkdir(nullptr, 0700, 0), -1);
    EXPECT_EQ(k_mkdir(dir.file("p/q").c_str(), 0700, MkdirWithParents), 0);
    EXPECT_TRUE(isDirectory(dir.file("p/q")));
    EXPECT_EQ(makedir(dir.file("m").c_str(), 0700), 0);
    EXPECT_EQ(removedir(dir.file("m").c_str()), 0);
    EXPECT_EQ(ansiPathToPathString(nullptr), "");
}

TEST(FileFunctionsTest, CopyDirectoryCopiesRegularFilesOnly) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("src").c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(dir.file("src/one"), "1"));
    ASSERT_TRUE(writeFile(dir.file("src/two"), randomBytes(5000)));
    ASSERT_EQ(::mkdir(dir.file("src/sub").c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(dir.file("src/sub/deep"), "d"));
    ASSERT_EQ(::symlink("one", dir.file("src/link").c_str()), 0);

    EXPECT_EQ(copyDirectoryWithContent(dir.file("src/").c_str(), dir.file("dst").c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(readFile(dir.file("dst/one")), "1");
    EXPECT_EQ(readFile(dir.file("dst/two")), randomBytes(5000));
    EXPECT_FALSE(exists(dir.file("dst/sub")));
    EXPECT_FALSE(exists(dir.file("dst/link")));

    EXPECT_EQ(copyDirectoryWithContent(dir.file("nothing").c_str(), dir.file("dst2").c_str()), 1);
    EXPECT_EQ(copyDirectoryWithContent(nullptr, dir.file("dst3").c_str()), 1);
    EXPECT_EQ(copyDirectoryWithContent(dir.file("src").c_str(), dir.file("no/dst").c_str()), 1);
    // A directory in a file's place cannot be written, even by root.
    ASSERT_EQ(k_wmkdir(dir.file("blocked/two").c_str(), 0700, MkdirWithParents), 0);
    EXPECT_EQ(copyDirectoryWithContent(dir.file("src").c_str(), dir.file("blocked").c_str()), 3);
}

TEST(FileFunctionsTest, RemoveTreeLeavesLinkTargets) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("outside"), "stay"));
    ASSERT_EQ(::mkdir(dir.file("outsideDir").c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(dir.file("outsideDir/kept"), "stay"));
    ASSERT_EQ(k_wmkdir(dir.file("tree/a/b").c_str(), 0700, MkdirWithParents), 0);
    ASSERT_TRUE(writeFile(dir.file("tree/a/b/file"), "x"));
    ASSERT_TRUE(writeFile(dir.file("tree/top"), "x"));
    ASSERT_EQ(::symlink(dir.file("outside").c_str(), dir.file("tree/a/link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("outsideDir").c_str(), dir.file("tree/dirlink").c_str()), 0);

    EXPECT_EQ(removeDirWithContent(dir.file("tree").c_str()), 0);
    EXPECT_FALSE(exists(dir.file("tree")));
    EXPECT_EQ(readFile(dir.file("outside")), "stay");
    EXPECT_EQ(readFile(dir.file("outsideDir/kept")), "stay");

    errno = 0;
    EXPECT_EQ(removeDirWithContent(nullptr), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(removeDirWithContent(dir.file("gone").c_str()), -1);
}
