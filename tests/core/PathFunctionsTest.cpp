#include "core/PathFunctions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "support/Process.h"
#include "support/TempDir.h"

using namespace lumvo::utils;
using lumvo::testsupport::runPython;
using lumvo::testsupport::TempDir;
using lumvo::testsupport::writeFile;

TEST(PathFunctionsTest, NameAndParentAndNormalisedForms) {
    struct Case {
        const char* path;
        const char* fileName;
        const char* parent;
        const char* normalised;
    };
    const Case cases[] = {
        {"a/b\\c.txt", "c.txt", "a/", "a/b/c.txt/"},
        {"c.txt", "c.txt", "c.txt", "c.txt/"},
        {"dir/", "", "dir/", "dir/"},
        {"/usr/lib/", "", "/usr/", "/usr/lib/"},
        {"/usr", "usr", "/usr", "/usr/"},
        {"lib", "lib", "lib", "lib/"},
        {"a\\b/c", "c", "a\\b/", "a/b/c/"},
        {"a\\b\\c", "c", "a\\b\\", "a/b/c/"},
        {"C:\\dir\\sub", "sub", "C:\\dir\\", "C:/dir/sub/"},
        {"x/", "", "x/", "x/"},
        {"/", "", "/", "/"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(extractFileName(c.path), c.fileName);
        EXPECT_EQ(getParentDirectory(c.path), c.parent);
        EXPECT_EQ(normalizePathName(c.path), c.normalised);
    }
}

TEST(PathFunctionsTest, FileTimeSizeKeepsSizesAbove4GiB) {
    TempDir dir;
    std::string path = dir.file("sparse");
    ASSERT_TRUE(writeFile(path, ""));
    const off_t size = 5LL * 1024 * 1024 * 1024 + 7;  // sparse: takes no disk space
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    ASSERT_EQ(
        runPython("import os,sys; os.utime(sys.argv[1], (1000, 1234567890))", {path}).exitCode, 0);
    long modified = 0;
    unsigned long got = 0;
    ASSERT_TRUE(getFileTimeSize(path.c_str(), modified, got));
    EXPECT_EQ(got, static_cast<unsigned long>(size));
    EXPECT_EQ(modified, 1234567890L);
    EXPECT_FALSE(getFileTimeSize(dir.file("missing").c_str(), modified, got));
}

TEST(PathFunctionsTest, FullPathResolvesAndNeverOverrunsTheBuffer) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0700), 0);
    ASSERT_EQ(symlink("real", dir.file("link").c_str()), 0);
    std::string query = dir.file("link/../link/.");
    auto oracle =
        runPython("import os,sys; sys.stdout.write(os.path.realpath(sys.argv[1]))", {query});
    ASSERT_EQ(oracle.exitCode, 0);

    char out[PATH_MAX];
    ASSERT_TRUE(fullPath(out, query.c_str(), sizeof out));
    EXPECT_EQ(std::string(out), oracle.out);

    // Exactly fitting, and one byte short: the guard bytes behind the
    // declared size must stay untouched.
    const int exact = static_cast<int>(oracle.out.size()) + 1;
    for (int size : {exact, exact - 1, 1}) {
        SCOPED_TRACE(size);
        char buffer[PATH_MAX + 16];
        std::memset(buffer, '#', sizeof buffer);
        bool ok = fullPath(buffer, query.c_str(), size);
        EXPECT_EQ(ok, size == exact);
        if (ok) {
            EXPECT_EQ(std::string(buffer), oracle.out);
        } else {
            EXPECT_EQ(buffer[0], '\0');
        }
        for (size_t i = size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << "byte " << i;
    }
    EXPECT_FALSE(fullPath(out, dir.file("missing").c_str(), sizeof out));
}

TEST(PathFunctionsTest, DiskFreeSpaceMatchesStatvfs) {
    TempDir dir;
    unsigned long long bytes = 0;
    ASSERT_TRUE(getDiskFreeSpace(dir.path(), bytes));
    auto oracle = runPython(
        "import os,sys; s=os.statvfs(sys.argv[1]); print(s.f_bavail*s.f_frsize)", {dir.path()});
    ASSERT_EQ(oracle.exitCode, 0);
    unsigned long long expected = std::stoull(oracle.out);
    // Other tests write to the same disk meanwhile.
    const unsigned long long slack = 256ULL << 20;
    EXPECT_LE(bytes, expected + slack);
    EXPECT_GE(bytes + slack, expected);
    EXPECT_FALSE(getDiskFreeSpace(dir.file("missing"), bytes));
}

TEST(PathFunctionsTest, TouchSetsTheChosenTimes) {
    TempDir dir;
    std::string path = dir.file("f");
    ASSERT_TRUE(writeFile(path, "x"));
    auto times = [&](time_t& access, time_t& modify) {
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        access = st.st_atime;
        modify = st.st_mtime;
    };
    ASSERT_EQ(runPython("import os,sys; os.utime(sys.argv[1], (1000, 2000))", {path}).exitCode, 0);

    time_t a = 0, m = 0;
    ASSERT_TRUE(k_touch(path, 5000, TouchModifyTime));
    times(a, m);
    EXPECT_EQ(a, 1000);
    EXPECT_EQ(m, 5000);

    ASSERT_TRUE(k_touch(path, 7000, TouchAccessTime));
    times(a, m);
    EXPECT_EQ(a, 7000);
    EXPECT_EQ(m, 5000);

    time_t before = time(nullptr);
    ASSERT_TRUE(k_touch(path, 0, KFlags<TouchOption>(TouchModifyTime) | TouchAccessTime));
    time_t after = time(nullptr);
    times(a, m);
    EXPECT_GE(a, before);
    EXPECT_LE(a, after);
    EXPECT_GE(m, before);
    EXPECT_LE(m, after);

    EXPECT_FALSE(k_touch(dir.file("missing"), 0, TouchModifyTime));
}
