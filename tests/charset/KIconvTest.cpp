/*
 * Checks how the conversion library is found, loaded and shared, and how a descriptor opens,
 * converts and closes with it. KIconv::init() sets the library for the whole process through a
 * singleton loader, and a descriptor uses the one current when it was built, so init() has to come
 * first. The tests compare raw dlopen handles and function addresses to learn which file is really
 * in use. Since they replace that shared library, the fixture loads the usual one again after each
 * test.
 */
#include "charset/KIconv.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "CharsetTestSupport.h"
#include "core/SingletonFactory.h"
#include "support/TempDir.h"

namespace lumvo::testsupport {
namespace {

using utils::KIconv;

const std::string kFile = "vqiconv_1.11.1.dylib";

// Asks the process-wide loader with an empty name and gives the raw handle, which can be compared
// with what dlopen returns for a path.
void* heldLibrary() {
    return utils::SingletonFactory<utils::SharedLibraryLoader>::getInstance()
        ->getDllHandle("")
        ->handle();
}

void* loadedHandle(const std::string& path) {
    // RTLD_NOLOAD returns a handle only if the file is already loaded and null otherwise, so
    // looking does not load it. The returned handle remains usable only as long as something else
    // holds the library.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);  // only the loader's reference stays
    return handle;
}

bool copyLibrary(const std::string& to) {
    return writeFile(to, readFile(iconvLibraryDir() + "/" + kFile));
}

std::string toUtf16(KIconv& iconv, const std::string& latin1) {
    // Four bytes per input byte plus eight leave ample room, as UTF-16 needs two for each Latin-1
    // character. The extra eight also keep the buffer non-empty for empty input.
    std::string out(4 * latin1.size() + 8, '\0');
    const char* in = latin1.data();
    unsigned long inLeft = latin1.size();
    char* next = &out[0];
    unsigned long outLeft = out.size();
    if (iconv.vqiconv(&in, &inLeft, &next, &outLeft) < 0) return "failed";
    // The call lowers outLeft by what it wrote. For "a" the buffer has 12 bytes, 10 remain, and
    // the string shrinks to 2.
    out.resize(out.size() - outLeft);
    return out;
}

class KIconvTest : public testing::Test {
protected:
    // Without this, a test that ends with a failed load or with another library would pass that
    // state on to the next test.
    void TearDown() override { loadIconvLibrary(); }
};

TEST_F(KIconvTest, InitLoadsTheDefaultFileFromTheFolder) {
    ASSERT_TRUE(KIconv::init("", iconvLibraryDir()));
    void* expected = loadedHandle(iconvLibraryDir() + "/" + kFile);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(heldLibrary(), expected);
    EXPECT_STREQ(KIconv::DEFAULT_LIBRARY_NAME, "vqiconv_1.11.1.dylib");
    EXPECT_STREQ(utils::LIBICONV_NAME, "vqiconv_1.11.1.dylib");
}

TEST_F(KIconvTest, OneFolderSpelledThreeWaysIsLoadedOnce) {
    ASSERT_TRUE(KIconv::init("", iconvLibraryDir()));
    auto first =
        utils::SingletonFactory<utils::SharedLibraryLoader>::getInstance()->getDllHandle("");
    std::string backslashed = iconvLibraryDir();
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    // A trailing slash and backslashes must be normalised before the request is compared with the
    // previous one; otherwise these spellings would count as new requests and replace the loader.
    for (const std::string& dir : {iconvLibraryDir() + "/", backslashed, iconvLibraryDir()}) {
        EXPECT_TRUE(KIconv::init("", dir)) << dir;
        auto again =
            utils::SingletonFactory<utils::SharedLibraryLoader>::getInstance()->getDllHandle("");
        EXPECT_EQ(again.get(), first.get()) << dir;
    }
}

TEST_F(KIconvTest, FailedLoadIsKeptAndNotRetried) {
    TempDir dir;
    EXPECT_FALSE(KIconv::init("", dir.path()));
    ASSERT_TRUE(copyLibrary(dir.file(kFile)));
    // The file is there now, but the same request gives the kept failure.
    EXPECT_FALSE(KIconv::init("", dir.path()));
    // A descriptor can be built after a failed load, but opening it fails.
    KIconv iconv;
    EXPECT_FALSE(iconv.open("utf-8", "iso-8859-1"));
    // Another request in between makes the next one a fresh load.
    ASSERT_TRUE(loadIconvLibrary());
    EXPECT_TRUE(KIconv::init("", dir.path()));
}

TEST_F(KIconvTest, NameWithoutFolderIsLeftToTheSystemSearch) {
    // The C library is found by the system's search, but it has none of the
    // entry points: every operation that needs one fails.
    ASSERT_TRUE(KIconv::init("libc.so.6", ""));
    KIconv iconv;
    EXPECT_EQ(iconv.getFuncAddress("vqiconv_open"), nullptr);
    EXPECT_NE(iconv.getFuncAddress("iconv_open"), nullptr);
    EXPECT_FALSE(iconv.open("utf-8", "iso-8859-1"));
    // Closing succeeds when nothing is open, even though the library has no close function, and
    // get_error() falls back to -1.
    EXPECT_TRUE(iconv.close());
    EXPECT_EQ(iconv.get_error(), -1);
    EXPECT_FALSE(KIconv::init(kFile, ""));
}

TEST_F(KIconvTest, DescriptorsKeepTheLibraryTheyWereBuiltWith) {
    TempDir dir;
    // The copy is a different file, so dlopen maps it separately and its functions have their own
    // addresses.
    ASSERT_TRUE(copyLibrary(dir.file("other.dylib")));
    ASSERT_TRUE(loadIconvLibrary());
    KIconv before;
    ASSERT_TRUE(KIconv::init("other.dylib", dir.path()));
    KIconv after;
    void* original = loadedHandle(iconvLibraryDir() + "/" + kFile);
    void* other = loadedHandle(dir.file("other.dylib"));
    ASSERT_NE(original, nullptr);  // still held by `before`
    ASSERT_NE(other, nullptr);
    // The symbol's address tells which of the two files a descriptor calls, which the converted
    // text cannot, since both give the same result.
    EXPECT_EQ(before.getFuncAddress("vqiconv"), dlsym(original, "vqiconv"));
    EXPECT_EQ(after.getFuncAddress("vqiconv"), dlsym(other, "vqiconv"));
    ASSERT_TRUE(before.open("utf-16le", "iso-8859-1"));
    ASSERT_TRUE(after.open("utf-16le", "iso-8859-1"));
    // The length is given because building a string from the bare literal would stop at the zero
    // byte.
    EXPECT_EQ(toUtf16(before, "a"), std::string("a\0", 2));
    EXPECT_EQ(toUtf16(after, "a"), std::string("a\0", 2));
}

TEST_F(KIconvTest, OpenAndCloseStates) {
    ASSERT_TRUE(loadIconvLibrary());
    KIconv iconv;
    EXPECT_FALSE(iconv.isOpen());
    EXPECT_TRUE(iconv.close());
    char buffer[8];
    char* out = buffer;
    unsigned long outLeft = sizeof buffer;
    const char* in = "a";
    unsigned long inLeft = 1;
    // The library is loaded here, but converting before open() must still fail with -1.
    EXPECT_EQ(iconv.vqiconv(&in, &inLeft, &out, &outLeft), -1);

    EXPECT_FALSE(iconv.open("utf-8", "no-such-charset"));
    EXPECT_FALSE(iconv.isOpen());
    ASSERT_TRUE(iconv.open("utf-8", "iso-8859-1"));
    // Opening again closes the first descriptor (the sanitizer build would
    // report it leaked otherwise) and converts with the new pair.
    ASSERT_TRUE(iconv.open("utf-16le", "iso-8859-1"));
    EXPECT_EQ(toUtf16(iconv, "\xE9"), std::string("\xE9\0", 2));
    EXPECT_TRUE(iconv.close());
    EXPECT_FALSE(iconv.isOpen());
    EXPECT_TRUE(iconv.close());
}

TEST_F(KIconvTest, WithoutTheLibraryNothingOpensAndErrnoStays) {
    ASSERT_FALSE(KIconv::init("", "/nonexistent-folder"));
    KIconv iconv;
    EXPECT_EQ(iconv.getFuncAddress("vqiconv_open"), nullptr);
    EXPECT_FALSE(iconv.open("utf-8", "iso-8859-1"));
    // An arbitrary marker value: if it is still there afterwards, the failed call did not touch
    // errno, so callers cannot rely on errno to explain this failure.
    errno = 12345;
    const char* in = "a";
    unsigned long inLeft = 1;
    char buffer[8];
    char* out = buffer;
    unsigned long outLeft = sizeof buffer;
    EXPECT_EQ(iconv.vqiconv(&in, &inLeft, &out, &outLeft), -1);
    EXPECT_EQ(errno, 12345);
    EXPECT_TRUE(iconv.close());
    EXPECT_EQ(iconv.get_error(), -1);
}

TEST_F(KIconvTest, ConcurrentFirstUsesShareOneLoad) {
    std::vector<std::thread> threads;
    // Each thread writes its own element, so the counters need no lock. They are read after the
    // joins, and one failed round leaves that thread's count below 50.
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                bool loaded = loadIconvLibrary();
                KIconv iconv;
                if (loaded && iconv.open("utf-16le", "iso-8859-1") &&
                    toUtf16(iconv, "x") == "x" + std::string(1, '\0')) {
                    ++ok[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 50) << "thread " << t;
}

}  // namespace
}  // namespace lumvo::testsupport
