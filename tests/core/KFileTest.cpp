#include "core/KFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "core/KFLock.h"
#include "core/KInterLockedFile.h"
#include "core/KStdIStream.h"
#include "support/Process.h"
#include "support/TempDir.h"

using lumvo::testsupport::ChildProcess;
using lumvo::testsupport::readFile;
using lumvo::testsupport::runPython;
using lumvo::testsupport::TempDir;
using lumvo::testsupport::writeFile;
using lumvo::utils::KFile;
using lumvo::utils::KFLock;
using lumvo::utils::KInterLockedFile;
using lumvo::utils::KStdIStream;

namespace {

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// Another process's view of a flock lock: can it take one without waiting?
bool otherProcessCanFlock(const std::string& path, bool exclusive) {
    auto r = runPython(
        "import fcntl,sys\n"
        "f=open(sys.argv[1],'rb')\n"
        "op=(fcntl.LOCK_EX if sys.argv[2]=='x' else fcntl.LOCK_SH)|fcntl.LOCK_NB\n"
        "try:\n fcntl.flock(f,op)\nexcept OSError:\n sys.exit(1)\n",
        {path, exclusive ? "x" : "s"});
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.err;
    return r.exitCode == 0;
}

// Another process's view of the record lock over the first 2^31 - 1 bytes.
bool otherProcessCanLockRecords(const std::string& path, bool exclusive) {
    auto r = runPython(
        "import fcntl,sys\n"
        "x=sys.argv[2]=='x'\n"
        "f=open(sys.argv[1],'r+b' if x else 'rb')\n"
        "try:\n fcntl.lockf(f,(fcntl.LOCK_EX if x else fcntl.LOCK_SH)|fcntl.LOCK_NB,2147483647,0)\n"
        "except OSError:\n sys.exit(1)\n",
        {path, exclusive ? "x" : "s"});
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.err;
    return r.exitCode == 0;
}

// A python process that holds a lock on a file until stopped.
class LockHolder {
public:
    // kind: "flock-x", "flock-s", "lockf-x", "lockf-s".
    bool start(const std::string& path, const std::string& kind) {
        static const char* code =
            "import fcntl,sys,time\n"
            "k=sys.argv[2]\n"
            "f=open(sys.argv[1],'r+b' if k.endswith('x') else 'rb')\n"
            "if k.startswith('flock'):\n"
            " fcntl.flock(f,fcntl.LOCK_EX if k.endswith('x') else fcntl.LOCK_SH)\n"
            "else:\n"
            " fcntl.lockf(f,fcntl.LOCK_EX if k.endswith('x') else fcntl.LOCK_SH,2147483647,0)\n"
            "print('locked',flush=True)\n"
            "time.sleep(60)\n";
        if (!child_.start({"python3", "-c", code, path, kind})) return false;
        for (int i = 0; i < 500; ++i) {
            if (child_.output().find("locked") != std::string::npos) return true;
            if (!child_.running()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void stop() { child_.stop(9, 0); }

private:
    ChildProcess child_;
};

int accessMode(int fd) {
    return fcntl(fd, F_GETFL) & O_ACCMODE;
}
bool appends(int fd) {
    return (fcntl(fd, F_GETFL) & O_APPEND) != 0;
}

}  // namespace

TEST(KFileTest, ModeTextsChooseAccessCreationAndTruncation) {
    struct Case {
        const char* mode;
        bool existsBefore;
        bool opens;
        int access;
        bool append;
        const char* contentAfterOpen;  // null: file absent
    };
    const Case cases[] = {
        {"r", true, true, O_RDONLY, false, "old"},      {"rb", true, true, O_RDONLY, false, "old"},
        {"x", true, true, O_RDONLY, false, "old"},      {"", true, true, O_RDONLY, false, "old"},
        {"r", false, false, 0, false, nullptr},         {"r+", true, true, O_RDWR, false, "old"},
        {"rb+", true, true, O_RDWR, false, "old"},      {"r+", false, false, 0, false, nullptr},
        {"rbbbb+", true, true, O_RDONLY, false, "old"},  // "+" beyond position 4
        {"w", true, true, O_WRONLY, false, ""},         {"w+", false, true, O_RDWR, false, ""},
        {"wb", false, true, O_WRONLY, false, ""},       {"a", true, true, O_WRONLY, true, "old"},
        {"a+", false, true, O_RDWR, true, ""},          {"ab+", true, true, O_RDWR, true, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("mode \"") + c.mode + "\" existing " +
                     (c.existsBefore ? "yes" : "no"));
        TempDir dir;
        std::string path = dir.file("f");
        if (c.existsBefore) {
            ASSERT_TRUE(writeFile(path, "old"));
        }
        KFile f;
        ASSERT_EQ(f.wOpen(path.c_str(), c.mode), c.opens);
        EXPECT_EQ(f.isClosed(), !c.opens);
        if (!c.opens) {
            EXPECT_EQ(errno, ENOENT);
            EXPECT_FALSE(exists(path));
            continue;
        }
        EXPECT_EQ(accessMode(f.getFd()), c.access);
        EXPECT_EQ(appends(f.getFd()), c.append);
        ASSERT_TRUE(exists(path));
        EXPECT_EQ(readFile(path), c.contentAfterOpen);
        if (!c.existsBefore) {
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
}

TEST(KFileTest, NullModeOrPathOpensNothing) {
    TempDir dir;
    KFile f;
    EXPECT_FALSE(f.open(dir.file("f").c_str(), static_cast<const char*>(nullptr)));
    EXPECT_TRUE(f.isClosed());
    EXPECT_FALSE(f.open(nullptr, "w"));
    EXPECT_TRUE(f.isClosed());
    EXPECT_FALSE(exists(dir.file("f")));
}

TEST(KFileTest, AccessAndCreationFlags) {
    struct Case {
        const char* name;
        KFile::AccessFlags access;
        KFile::CreationFlags creation;
        bool existsBefore;
        bool opens;
        int error;              // errno on failure
        const char* afterOpen;  // content after open; null: absent
    };
    const Case cases[] = {
        {"CreateNew on missing", KFile::AccessWrite, KFile::CreateNew, false, true, 0, ""},
        {"CreateNew on existing", KFile::AccessWrite, KFile::CreateNew, true, false, EEXIST, "old"},
        {"CreateAlways empties", KFile::AccessWrite, KFile::CreateAlways, true, true, 0, ""},
        {"OpenExisting keeps", KFile::AccessReadWrite, KFile::OpenExisting, true, true, 0, "old"},
        {"OpenExisting on missing", KFile::AccessRead, KFile::OpenExisting, false, false, ENOENT,
         nullptr},
        {"OpenAlways creates", KFile::AccessRead, KFile::OpenAlways, false, true, 0, ""},
        {"TruncateExisting empties", KFile::AccessWrite, KFile::TruncateExisting, true, true, 0,
         ""},
        {"TruncateExisting on missing", KFile::AccessWrite, KFile::TruncateExisting, false, false,
         ENOENT, nullptr},
        {"TruncateExisting read-only refused", KFile::AccessRead, KFile::TruncateExisting, true,
         false, -1, "old"},
        {"OpenAppend keeps", KFile::AccessWrite, KFile::OpenAppend, true, true, 0, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.file("f");
        if (c.existsBefore) {
            ASSERT_TRUE(writeFile(path, "old"));
        }
        KFile f;
        errno = -1;
        ASSERT_EQ(f.wOpen(path.c_str(), c.access, c.creation), c.opens);
        if (!c.opens) {
            EXPECT_EQ(errno, c.error);
        }
        if (c.afterOpen) {
            EXPECT_EQ(readFile(path), c.afterOpen);
        } else {
            EXPECT_FALSE(exists(path));
        }
    }

    TempDir dir;
    std::string path = dir.file("log");
    ASSERT_TRUE(writeFile(path, "old"));
    KFile f;
    ASSERT_TRUE(f.open(path.c_str(), KFile::AccessWrite, KFile::OpenAppend));
    ASSERT_TRUE(f.puts("+new"));
    ASSERT_TRUE(f.close());
    EXPECT_EQ(readFile(path), "old+new");
}

TEST(KFileTest, CloseWritesPendingOutputAndReportsFailure) {
    TempDir dir;
    std::string path = dir.file("f");
    KFile f;
    ASSERT_TRUE(f.wOpen(path.c_str(), "w"));
    ASSERT_TRUE(f.puts("pending"));
    EXPECT_EQ(readFile(path), "");
    EXPECT_TRUE(f.close());
    EXPECT_EQ(readFile(path), "pending");
    EXPECT_TRUE(f.isClosed());
    EXPECT_TRUE(f.close()) << "a second close does nothing";

    KFile full;
    ASSERT_TRUE(full.wOpen("/dev/full", "w"));
    ASSERT_TRUE(full.puts("lost"));
    EXPECT_FALSE(full.close()) << "a failed final write must not pass for success";
    EXPECT_TRUE(full.isClosed());
}

TEST(KFileTest, OpeningAnOpenFileClosesItFirst) {
    TempDir dir;
    KFile f;
    ASSERT_TRUE(f.wOpen(dir.file("a").c_str(), "w"));
    int first = f.getFd();
    ASSERT_TRUE(f.puts("for a"));
    ASSERT_TRUE(writeFile(dir.file("b"), "from b"));
    ASSERT_TRUE(f.wOpen(dir.file("b").c_str(), "r"));
    EXPECT_EQ(readFile(dir.file("a")), "for a");
    char buf[32];
    EXPECT_EQ(f.gets(buf, sizeof buf, true), 6);
    EXPECT_STREQ(buf, "from b");
    if (f.getFd() != first) {
        EXPECT_EQ(fcntl(first, F_GETFD), -1) << "old descriptor leaked";
    }
}

TEST(KFileTest, SeekTellAndTruncateUseTheDescriptorPosition) {
    TempDir dir;
    std::string path = dir.file("f");
    ASSERT_TRUE(writeFile(path, "0123456789"));
    KFile f;
    ASSERT_TRUE(f.wOpen(path.c_str(), "r+"));
    EXPECT_EQ(f.i_seek(4, SEEK_SET), 0);
    EXPECT_EQ(f.i_tell(), 4);
    EXPECT_TRUE(f.truncate());
    EXPECT_EQ(readFile(path), "0123");
    EXPECT_EQ(f.i_seek(-1, SEEK_SET), -1);

    const long long far = 6LL << 30;
    EXPECT_EQ(f.i_seek64(far, SEEK_SET), 0);
    EXPECT_EQ(f.i_tell64(), far);
    ASSERT_TRUE(f.puts("z"));
    ASSERT_TRUE(f.close());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, far + 1);
}

TEST(KFileTest, SharedLockIsCountedAndNeverUpgraded) {
    TempDir dir;
    std::string path = dir.file("f");
    ASSERT_TRUE(writeFile(path, "x"));
    KFile f;
    ASSERT_TRUE(f.wOpen(path.c_str(), "r"));
    EXPECT_TRUE(f.readLock());
    EXPECT_TRUE(f.tryReadLock());
    EXPECT_FALSE(f.writeLock()) << "no upgrade from shared";
    EXPECT_FALSE(f.tryLock());
    EXPECT_FALSE(otherProcessCanFlock(path, true));
    EXPECT_TRUE(otherProcessCanFlock(path, false));
    EXPECT_TRUE(f.unlock());
    EXPECT_FALSE(otherProcessCanFlock(path, true)) << "one level still held";
    EXPECT_TRUE(f.unlock());
    EXPECT_TRUE(otherProcessCanFlock(path, true));
    EXPECT_FALSE(f.unlock()) << "nothing left to release";
}

TEST(KFileTest, ExclusiveLockDeepensAndIsReleasedByClose) {
    TempDir dir;
    std::string path = dir.file("f");
    ASSERT_TRUE(writeFile(path, "x"));
    KFile f;
    ASSERT_TRUE(f.wOpen(path.c_str(), "r"));
    EXPECT_TRUE(f.lock());
    EXPECT_TRUE(f.readLock()) << "a shared request inside an exclusive one deepens it";
    EXPECT_FALSE(otherProcessCanFlock(path, false));
    EXPECT_TRUE(f.unlock());
    EXPECT_FALSE(otherProcessCanFlock(path, false));
    ASSERT_TRUE(f.close());
    EXPECT_TRUE(otherProcessCanFlock(path, true));
}

TEST(KFileTest, OnlyTheConstructingThreadMayLock) {
    TempDir dir;
    std::string path = dir.file("f");
    ASSERT_TRUE(writeFile(path, "x"));
    KFile f;
    ASSERT_TRUE(f.wOpen(path.c_str(), "r"));
    auto other = [&](auto op) { return std::async(std::launch::async, op).get(); };
    EXPECT_FALSE(other([&] { return f.tryLock(); }));
    EXPECT_FALSE(other([&] { return f.readLock(); }));
    EXPECT_TRUE(otherProcessCanFlock(path, true)) << "no flock was taken";
}

TEST(KFileTest, LockHeldByAnotherProcess) {
    TempDir dir;
    std::string path = dir.file("f");
    ASSERT_TRUE(writeFile(path, "x"));
    {
        LockHolder holder;
        ASSERT_TRUE(holder.start(path, "flock-x"));
        KFile f;
        ASSERT_TRUE(f.wOpen(path.c_str(), "r"));
        EXPECT_FALSE(f.tryLock());
        EXPECT_FALSE(f.tryReadLock());
        holder.stop();
        EXPECT_TRUE(f.tryLock());
    }
    LockHolder reader;
    ASSERT_TRUE(reader.start(path, "flock-s"));
    KFile f;
    ASSERT_TRUE(f.wOpen(path.c_str(), "r"));
    EXPECT_TRUE(f.tryReadLock());
    EXPECT_FALSE(f.tryWriteLock());
}

TEST(KFLockTest, UnlockWithoutALevelLeavesOthersLocksAlone) {
    TempDir dir;
    std::string path = dir.file("f");
    ASSERT_TRUE(writeFile(path, "x"));
    KFile f;
    ASSERT_TRUE(f.wOpen(path.c_str(), "r"));
    ASSERT_TRUE(f.lock());
    // A second lock object on the same descriptor that never locked.
    KFLock bystander;
    ASSERT_TRUE(bystander.init(f.getFd()));
    EXPECT_FALSE(bystander.unlock());
    EXPECT_FALSE(otherProcessCanFlock(path, false)) << "the file's lock must still be held";
    bystander.detach();
    EXPECT_FALSE(bystander.unlock());
    EXPECT_FALSE(bystander.lock()) << "detached";
}

TEST(KFLockTest, InitByNameOpensOwnDescriptor) {
    TempDir dir;
    std::string path = dir.file("lockfile");
    KFLock missing;
    EXPECT_FALSE(missing.init(path.c_str(), false));
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(missing.init(nullptr, true));

    {
        KFLock l;
        ASSERT_TRUE(l.init(path.c_str(), true));
        EXPECT_TRUE(exists(path));
        EXPECT_STREQ(l.getFileName(), path.c_str());
        EXPECT_FALSE(l.init(path.c_str(), true)) << "already attached";
        EXPECT_TRUE(l.lock());
        EXPECT_FALSE(otherProcessCanFlock(path, false));
    }
    EXPECT_TRUE(otherProcessCanFlock(path, true)) << "destruction releases and closes";

    std::string longName(600, 'n');
    KFLock named;
    EXPECT_FALSE(named.init(longName.c_str(), false));
    EXPECT_EQ(std::strlen(named.getFileName()), 511u);
}

TEST(KInterLockedFileTest, OpenTakesRecordLockOrFailsAtOnce) {
    TempDir dir;
    std::string path = dir.file("known");
    ASSERT_TRUE(writeFile(path, "x"));
    {
        LockHolder holder;
        ASSERT_TRUE(holder.start(path, "lockf-x"));
        for (const char* mode : {"r+", "r", "a"}) {
            SCOPED_TRACE(mode);
            KInterLockedFile f;
            auto started = std::chrono::steady_clock::now();
            errno = 0;
            EXPECT_FALSE(f.wOpen(path.c_str(), mode));
            EXPECT_EQ(errno, EAGAIN);
            EXPECT_TRUE(f.isClosed());
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        }
    }
    {
        LockHolder reader;
        ASSERT_TRUE(reader.start(path, "lockf-s"));
        KInterLockedFile shared;
        EXPECT_TRUE(shared.wOpen(path.c_str(), "r")) << "read locks share";
        KInterLockedFile writer;
        EXPECT_FALSE(writer.wOpen(path.c_str(), "r+"));
        EXPECT_EQ(errno, EAGAIN);
    }
    KInterLockedFile mine;
    ASSERT_TRUE(mine.wOpen(path.c_str(), "r+"));
    EXPECT_FALSE(otherProcessCanLockRecords(path, false));
    ASSERT_TRUE(mine.close());
    EXPECT_TRUE(otherProcessCanLockRecords(path, true));

    KInterLockedFile reading;
    ASSERT_TRUE(reading.wOpen(path.c_str(), "r"));
    EXPECT_TRUE(otherProcessCanLockRecords(path, false));
    EXPECT_FALSE(otherProcessCanLockRecords(path, true));
}

TEST(KStdIStreamTest, ReadsLinesSeeksAndDiscardsWrites) {
    std::istringstream in("first\nsecond\n");
    KStdIStream s(in);
    char buf[32];
    EXPECT_EQ(s.gets(buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "first\n");
    EXPECT_EQ(s.i_tell(), 13) << "the device read ahead a whole buffer";
    EXPECT_EQ(s.i_seek(6, SEEK_SET), 0);
    s.discardInput();
    EXPECT_EQ(s.i_tell(), 6);
    EXPECT_EQ(s.gets(buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "second\n");
    EXPECT_EQ(s.gets(buf, sizeof buf), 0);
    EXPECT_TRUE(s.eof);
    EXPECT_EQ(s.i_seek(-3, SEEK_END), 0);
    s.discardInput();
    EXPECT_EQ(s.getstr(buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "nd\n");
    EXPECT_EQ(s.i_seek(-100, SEEK_CUR), -1);
    EXPECT_EQ(s.i_write("ignored", 7), 7);
}
