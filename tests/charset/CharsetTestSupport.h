// Shared pieces of the charset tests: loading the built iconv library (or a
// missing one, or the build that fails on request) and Python's codecs as
// the oracle for conversions.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "charset/KIconv.h"
#include "support/Process.h"

namespace lumvo::testsupport {

inline std::string iconvLibraryDir() {
    return std::string(LUMVO_BINARY_DIR) + "/dorvy.app/Contents/Libraries";
}

inline bool loadIconvLibrary() {
    return utils::KIconv::init("", iconvLibraryDir());
}

inline std::string faultLibraryPath() {
    return std::string(VQICONV_FAULTS_DIR) + "/vqiconv_faults.dylib";
}

// Tests that convert through the real library.
class WithIconv : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(loadIconvLibrary()); }
};

// Tests run as if the library file were not there.
class WithoutIconv : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(utils::KIconv::init("", std::string(LUMVO_BINARY_DIR) + "/no-such-folder"));
    }
    void TearDown() override { loadIconvLibrary(); }
};

// Tests run on the library build that fails at the offsets failAt() arms.
class WithFaultyIconv : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(utils::KIconv::init("vqiconv_faults.dylib", VQICONV_FAULTS_DIR));
        handle_ = dlopen(faultLibraryPath().c_str(), RTLD_NOW);
        ASSERT_NE(handle_, nullptr);
        failAt_ =
            reinterpret_cast<void (*)(std::size_t, int)>(dlsym(handle_, "vqiconv_test_fail_at"));
        clear_ = reinterpret_cast<void (*)()>(dlsym(handle_, "vqiconv_test_clear_faults"));
        ASSERT_NE(failAt_, nullptr);
        ASSERT_NE(clear_, nullptr);
        clear_();
    }
    void TearDown() override {
        if (clear_) clear_();
        if (handle_) dlclose(handle_);
        loadIconvLibrary();
    }
    // The next conversion that reaches library input byte `offset` stops
    // there with `error`.
    void failAt(std::size_t offset, int error) { failAt_(offset, error); }

private:
    void* handle_ = nullptr;
    void (*failAt_)(std::size_t, int) = nullptr;
    void (*clear_)() = nullptr;
};

// The bytes of `utf8` text encoded by Python's codec `codec`.
inline std::string pythonEncode(const std::string& utf8, const std::string& codec) {
    CommandResult result = runPython(
        "import sys; sys.stdout.buffer.write(sys.stdin.buffer.read().decode('utf-8')"
        ".encode(sys.argv[1]))",
        {codec}, utf8);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

// `bytes` decoded by Python's codec `codec`, as UTF-8.
inline std::string pythonDecode(const std::string& bytes, const std::string& codec) {
    CommandResult result = runPython(
        "import sys; sys.stdout.buffer.write(sys.stdin.buffer.read().decode(sys.argv[1])"
        ".encode('utf-8'))",
        {codec}, bytes);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

// The characters of `bytes` decoded by Python's codec, as wide text.
inline std::wstring pythonDecodeWide(const std::string& bytes, const std::string& codec,
                                     const std::string& errors = "strict") {
    CommandResult result = runPython(
        "import sys; t = sys.stdin.buffer.read().decode(sys.argv[1], sys.argv[2]);"
        "print(' '.join(str(ord(c)) for c in t))",
        {codec, errors}, bytes);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::wstring text;
    std::size_t pos = 0;
    while (pos < result.out.size()) {
        std::size_t next = result.out.find_first_of(" \n", pos);
        if (next == std::string::npos) next = result.out.size();
        if (next > pos)
            text += static_cast<wchar_t>(std::stoul(result.out.substr(pos, next - pos)));
        pos = next + 1;
    }
    return text;
}

}  // namespace lumvo::testsupport
