#include "net/OSInfo.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>

#include "support/Process.h"
#include "support/TempDir.h"

using lumvo::testsupport::runCommand;
using lumvo::testsupport::runPython;
using lumvo::testsupport::TempDir;
using lumvo::testsupport::writeFile;
using lumvo::utils::Inet4Address;
using lumvo::utils::LocaleInfo;
using lumvo::utils::MemInfo;
using lumvo::utils::OSInfo;

namespace {

std::string trimmed(std::string text) {
    text.erase(text.find_last_not_of(" \r\n") + 1);
    return text;
}

TEST(OSInfoTest, ReleaseFile) {
    struct Case {
        const char* name;
        const char* content;  // null: no file
        const char* osName;
        int major, minor, build;
    } cases[] = {
        {"FullVersion", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"10.5.8\"\n",
         "Debian GNU/Linux (10.5.8)", 10, 5, 8},
        {"TwoNumbers", "NAME=Alpine\nVERSION_ID=10.6\n", "Alpine (10.6)", 10, 6, 0},
        {"NoVersion", "NAME='Arch Linux'\r\n", "Arch Linux", 0, 0, 0},
        {"NoName", "VERSION_ID=\"12\"\n", "Linux (12)", 12, 0, 0},
        {"NoFile", nullptr, "Linux", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.content) writeFile(dir.file("os-release"), c.content);
        OSInfo info(dir.file("missing"), dir.file("os-release"));
        EXPECT_EQ(info.getName(), c.osName);
        EXPECT_EQ(info.getVersionMajor(), c.major);
        EXPECT_EQ(info.getVersionMinor(), c.minor);
        EXPECT_EQ(info.getVersionBuild(), c.build);
    }
    // The first file wins when it exists.
    TempDir dir;
    writeFile(dir.file("first"), "NAME=First\n");
    writeFile(dir.file("second"), "NAME=Second\n");
    EXPECT_EQ(OSInfo(dir.file("first"), dir.file("second")).getName(), "First");
}

TEST(OSInfoTest, MachineFacts) {
    auto oracle = runPython(
        "import json, os, platform, pwd\n"
        "print(json.dumps({'cpus': os.cpu_count(), 'release': platform.release(),"
        " 'machine': platform.machine(), 'user': pwd.getpwuid(os.getuid()).pw_name,"
        " 'memory': os.sysconf('SC_PHYS_PAGES') * os.sysconf('SC_PAGE_SIZE'),"
        " 'node': platform.node()}))");
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
    auto facts = nlohmann::json::parse(oracle.out);

    OSInfo info;
    EXPECT_EQ(info.getProcessorCount(), facts["cpus"].get<int>());
    EXPECT_EQ(info.getKernelVersion(), facts["release"].get<std::string>());
    bool wide = facts["machine"].get<std::string>().find("64") != std::string::npos;
    EXPECT_EQ(info.getCode(), wide ? OSInfo::kCode64 : OSInfo::kCode32);
    EXPECT_EQ(info.getPlatform(), wide ? "LINUX.X64" : "LINUX.X86");
    EXPECT_EQ(info.getCodeGroup(), 0xC070000);
    EXPECT_EQ(info.getPackage(), "PACKAGE_BIN");
    EXPECT_EQ(OSInfo::getUserName(), facts["user"].get<std::string>());
    MemInfo memory;
    ASSERT_TRUE(OSInfo::getMemInfo(&memory));
    EXPECT_EQ(memory.physicalMemory, facts["memory"].get<unsigned long long>());
    EXPECT_FALSE(OSInfo::getMemInfo(nullptr));

    char host[256];
    OSInfo::getHostname(host, sizeof host);
    EXPECT_EQ(std::string(host), facts["node"].get<std::string>());
    char cut[4];
    OSInfo::getHostname(cut, sizeof cut);
    EXPECT_EQ(std::string(cut), facts["node"].get<std::string>().substr(0, 3));
}

TEST(OSInfoTest, LocaleFromTheEnvironment) {
    struct Case {
        const char* lcAll;
        const char* lang;
        const char* language;
        const char* country;
    } cases[] = {
        {"de_DE.UTF-8", nullptr, "de", "DE"},
        {nullptr, "fr_CA@euro", "fr", "CA"},
        {"C", "de_DE", "", ""},
        {nullptr, "C.UTF-8", "", ""},
        {"POSIX", nullptr, "", ""},
        {nullptr, nullptr, "", ""},
        {"pt", nullptr, "pt", ""},
        {"verylonglanguage_XY", nullptr, "verylong", "XY"},
    };
    const char* saved[3] = {std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")};
    std::string keep[3];
    for (int i = 0; i < 3; ++i) keep[i] = saved[i] ? saved[i] : "";
    OSInfo info;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " " + (c.lang ? c.lang : "-"));
        c.lcAll ? ::setenv("LC_ALL", c.lcAll, 1) : ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        c.lang ? ::setenv("LANG", c.lang, 1) : ::unsetenv("LANG");
        info.updateLocaleInfo();
        EXPECT_STREQ(info.getSystemLocaleInfo()->language, c.language);
        EXPECT_STREQ(info.getSystemLocaleInfo()->country, c.country);
        EXPECT_STREQ(info.getUserLocaleInfo()->language, c.language);
    }
    const char* names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (int i = 0; i < 3; ++i)
        saved[i] ? ::setenv(names[i], keep[i].c_str(), 1) : ::unsetenv(names[i]);
}

TEST(OSInfoTest, DisksAgreeWithTheSystemTools) {
    for (const char* path : {"/", LUMVO_BINARY_DIR, "/proc", "/dev/shm"}) {
        SCOPED_TRACE(path);
        auto findmnt = runCommand({"findmnt", "-n", "-o", "FSTYPE", "--target", path});
        if (findmnt.exitCode != 0) continue;
        std::string type;
        ASSERT_TRUE(OSInfo::getDiskType(path, type));
        EXPECT_EQ(type, trimmed(findmnt.out.substr(0, findmnt.out.find('\n'))));
    }
    std::string type = "unchanged";
    EXPECT_FALSE(OSInfo::getDiskType("/no/such/path", type));
    EXPECT_FALSE(OSInfo::getDiskType(nullptr, type));
    EXPECT_EQ(type, "unchanged");

    auto oracle =
        runPython("import os,sys; s=os.statvfs(sys.argv[1]); print(s.f_frsize*s.f_blocks)", {"/"});
    unsigned long long available = 0, total = 0, free = 0;
    ASSERT_TRUE(OSInfo::getDiskFree("/", &available, &total, &free));
    EXPECT_EQ(total, std::stoull(oracle.out));
    EXPECT_LE(available, free);
    EXPECT_LE(free, total);
    EXPECT_FALSE(OSInfo::getDiskFree("/no/such/path", &available, &total, &free));
}

TEST(OSInfoTest, NetworkInterfaces) {
    std::map<std::string, std::string> macs;
    bool any = OSInfo::getMACAddresses(macs);
    EXPECT_EQ(any, !macs.empty());
    EXPECT_EQ(macs.count("lo"), 0u) << "all-zero addresses are left out";
    for (const auto& [name, mac] : macs) {
        SCOPED_TRACE(name);
        std::ifstream in("/sys/class/net/" + name + "/address");
        std::string expected;
        in >> expected;
        std::transform(expected.begin(), expected.end(), expected.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        EXPECT_EQ(mac, expected);
    }

    auto ip = runCommand({"ip", "-4", "-o", "addr", "show"});
    ASSERT_EQ(ip.exitCode, 0) << ip.err;
    std::multiset<std::string> expected;
    std::istringstream lines(ip.out);
    std::string line;
    while (std::getline(lines, line)) {
        size_t at = line.find(" inet ");
        if (at == std::string::npos) continue;
        std::string address = line.substr(at + 6);
        expected.insert(address.substr(0, address.find('/')));
    }
    std::vector<Inet4Address> addresses{Inet4Address(0x01020304u)};
    ASSERT_TRUE(OSInfo::getIPAddresses(addresses, nullptr));
    EXPECT_EQ(addresses.front().toString(), "1.2.3.4") << "appended, not replaced";
    std::multiset<std::string> got;
    for (size_t i = 1; i < addresses.size(); ++i) got.insert(addresses[i].toString());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got.count("127.0.0.1"), 1u);
}

TEST(OSInfoTest, DistributionTest) {
    TempDir dir;
    writeFile(dir.file("release"), "centos release 5.11 (final)\r\nsecond line\n");
    std::string first, second, third, firstLine;
    EXPECT_TRUE(OSInfo::distributionTest(dir.file("release"), "CENTOS RELEASE ([0-9]+)\\.([0-9]+)",
                                         first, second, third, firstLine));
    EXPECT_EQ(first, "5");
    EXPECT_EQ(second, "11");
    EXPECT_EQ(third, "");
    EXPECT_EQ(firstLine, "centos release 5.11 (final)");

    unsigned major = 99, minor = 99, build = 99;
    EXPECT_TRUE(OSInfo::distributionTest(dir.file("release"), "RELEASE (\\d+)\\.(\\d+) \\((\\w+)",
                                         major, minor, build, firstLine));
    EXPECT_EQ(major, 5u);
    EXPECT_EQ(minor, 11u);
    EXPECT_EQ(build, 99u) << "'final' is no number";

    EXPECT_FALSE(
        OSInfo::distributionTest(dir.file("release"), "ubuntu", first, second, third, firstLine));
    EXPECT_FALSE(OSInfo::distributionTest(dir.file("release"), "(unbalanced", first, second, third,
                                          firstLine));
    EXPECT_FALSE(
        OSInfo::distributionTest(dir.file("missing"), ".", first, second, third, firstLine));
}

TEST(OSInfoTest, SmallQueries) {
    EXPECT_EQ(OSInfo::getProcessID(), static_cast<int>(::getpid()));
    OSInfo::setSysError(EACCES);
    EXPECT_EQ(OSInfo::sysError(), EACCES);
    std::string name = "old";
    EXPECT_FALSE(OSInfo::getNetbiosHostname(name));
    EXPECT_EQ(name, "");
    EXPECT_FALSE(OSInfo::isWow64());
    lumvo::utils::_Win32Info win;
    win.major = 5;
    win.name = "x";
    EXPECT_EQ(OSInfo::getWin32OSInfo(&win), &win);
    EXPECT_EQ(win.major, 0);
    EXPECT_EQ(win.name, "");
}

}  // namespace
