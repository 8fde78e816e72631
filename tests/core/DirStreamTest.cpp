#include "core/DirStream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "support/TempDir.h"

using namespace lumvo::tiny;

TEST(DirStreamTest, EntriesCarryTheirTypes) {
    lumvo::testsupport::TempDir dir;
    ASSERT_TRUE(lumvo::testsupport::writeFile(dir.file("file"), "x"));
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("sub", dir.file("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, dir.file("sock").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::map<std::string, int> expected = {
        {"file", DT_REG}, {"sub", DT_DIR}, {"link", DT_LNK}, {"fifo", DT_FIFO}, {"sock", DT_SOCK}};

    // A path with and without the final "/".
    for (const std::string& path : {dir.path(), dir.path() + "/"}) {
        std::map<std::string, int> seen;
        DirStreamGuard guard(path.c_str());
        ASSERT_NE(guard.getDir(), nullptr);
        while (dirent* entry = readdirstat(guard.getDir()))
            if (entry->d_name[0] != '.') seen[entry->d_name] = entry->d_type;
        EXPECT_EQ(seen, expected) << path;
    }

    std::map<std::string, int> seen;
    DirStreamGuard guard(dir.path().c_str());
    dirent entry;
    dirent* result = nullptr;
    while (readdirstat_r(guard.getDir(), &entry, &result) == 0 && result != nullptr) {
        EXPECT_EQ(result, &entry);
        if (entry.d_name[0] != '.') seen[entry.d_name] = entry.d_type;
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(result, nullptr);
    ::close(sock);

    EXPECT_EQ(DirStreamGuard(nullptr).getDir(), nullptr);
    EXPECT_EQ(DirStreamGuard(dir.file("missing").c_str()).getDir(), nullptr);
    EXPECT_EQ(DirStreamGuard(dir.file("file").c_str()).getDir(), nullptr);
}
