// The run-time iconv library file itself, called as the converters call it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "CharsetTestSupport.h"

namespace lumvo::testsupport {
namespace {

class VqiconvTest : public testing::Test {
protected:
    void SetUp() override {
        handle_ = dlopen((iconvLibraryDir() + "/vqiconv_1.11.1.dylib").c_str(), RTLD_NOW);
        ASSERT_NE(handle_, nullptr) << dlerror();
        open_ = reinterpret_cast<Open>(dlsym(handle_, "vqiconv_open"));
        convert_ = reinterpret_cast<Convert>(dlsym(handle_, "vqiconv"));
        close_ = reinterpret_cast<Close>(dlsym(handle_, "vqiconv_close"));
        errno_ = reinterpret_cast<Errno>(dlsym(handle_, "vqiconv_get_errno"));
        ASSERT_TRUE(open_ && convert_ && close_ && errno_);
    }
    void TearDown() override {
        if (handle_) dlclose(handle_);
    }

    struct Step {
        size_t result;
        int error;
        size_t consumed;
        std::string out;
    };

    void* open(const char* to, const char* from) {
        void* cd = open_(to, from);
        EXPECT_NE(cd, reinterpret_cast<void*>(-1)) << from << " to " << to;
        return cd;
    }

    // One call of the library on `in` with `room` bytes of output.
    Step step(void* cd, const std::string& in, size_t room) {
        std::string buffer(room, '\0');
        const char* next = in.data();
        size_t inLeft = in.size();
        char* out = &buffer[0];
        size_t outLeft = room;
        Step s;
        s.result = convert_(cd, &next, &inLeft, &out, &outLeft);
        s.error = s.result == static_cast<size_t>(-1) ? errno_() : 0;
        s.consumed = in.size() - inLeft;
        s.out = buffer.substr(0, room - outLeft);
        return s;
    }

    std::string reset(void* cd, size_t room = 64) {
        std::string buffer(room, '\0');
        char* out = &buffer[0];
        size_t outLeft = room;
        EXPECT_NE(convert_(cd, nullptr, nullptr, &out, &outLeft), static_cast<size_t>(-1));
        return buffer.substr(0, room - outLeft);
    }

    // Calls of `room` output bytes until the input is used up or an error
    // other than a full output stops them: what they wrote, where and why
    // they stopped, and the irreversible conversions counted.
    std::string untilStopped(const char* from, const char* to, const std::string& in, size_t room) {
        void* cd = open(to, from);
        std::string out, rest = in;
        size_t total = 0;
        int error = 0;
        while (!rest.empty()) {
            Step s = step(cd, rest, room);
            out += s.out;
            rest.erase(0, s.consumed);
            if (s.result != static_cast<size_t>(-1)) {
                total += s.result;
            } else if (s.error != E2BIG || s.consumed + s.out.size() == 0) {
                error = s.error;
                break;
            }
        }
        if (error == 0) out += reset(cd);
        close_(cd);
        return out + "|" + std::to_string(error) + "|" + std::to_string(rest.size()) + "|" +
               std::to_string(total);
    }

    // The whole conversion with the shift reset, in calls of `room` output
    // bytes; the sum of the irreversible counts goes to *irreversible.
    std::string convertAll(const char* from, const char* to, const std::string& in, size_t room,
                           size_t* irreversible = nullptr) {
        void* cd = open(to, from);
        std::string out, rest = in;
        size_t total = 0;
        for (int calls = 0; !rest.empty(); ++calls) {
            if (calls > 10000) {
                ADD_FAILURE() << "no progress";
                break;
            }
            Step s = step(cd, rest, room);
            out += s.out;
            rest.erase(0, s.consumed);
            if (s.result != static_cast<size_t>(-1)) {
                total += s.result;
                continue;
            }
            if (s.error != E2BIG) {
                ADD_FAILURE() << "error " << s.error;
                break;
            }
        }
        out += reset(cd);
        close_(cd);
        if (irreversible) *irreversible = total;
        return out;
    }

    using Open = void* (*)(const char*, const char*);
    using Convert = size_t (*)(void*, const char**, size_t*, char**, size_t*);
    using Close = int (*)(void*);
    using Errno = int (*)();
    void* handle_ = nullptr;
    Open open_ = nullptr;
    Convert convert_ = nullptr;
    Close close_ = nullptr;
    Errno errno_ = nullptr;
};

struct Codec {
    const char* iconvName;
    const char* pythonName;
    const char* sample;  // UTF-8, every character representable in the codec
    // UTF-7 may write a character directly or in base64: its output is
    // checked by decoding it instead.
    bool oneEncoding = true;
};

const Codec kCodecs[] = {
    {"cp1252", "cp1252", "Grüße € „quoted“ — œ"},
    {"iso-8859-2", "iso8859_2", "Łódź, Žluťoučký kůň"},
    {"iso-8859-5", "iso8859_5", "Привет, мир"},
    {"iso-8859-7", "iso8859_7", "Καλημέρα"},
    {"iso-8859-15", "iso8859_15", "Prix: 5 € œuvre"},
    {"koi8-r", "koi8_r", "Съешь же ещё"},
    {"shift_jis", "shift_jis", "日本語のテキスト、ｶﾀｶﾅ"},
    {"euc-jp", "euc_jp", "日本語のテキスト"},
    {"iso-2022-jp", "iso2022_jp", "abc 日本語 def"},
    {"gb18030", "gb18030", "中文字符 😀 €"},
    {"euc-kr", "euc_kr", "한국어 텍스트"},
    {"big5", "big5", "繁體中文"},
    {"utf-7", "utf-7", "Hi Mom -☺-! A≢Α.", false},
    {"utf-16le", "utf-16-le", "wide 😀 é"},
    {"ucs-4be", "utf-32-be", "wide 😀 é"},
};

TEST_F(VqiconvTest, ConvertsAsPythonsCodecsDo) {
    for (const Codec& codec : kCodecs) {
        std::string encoded = pythonEncode(codec.sample, codec.pythonName);
        std::string ours = convertAll("utf-8", codec.iconvName, codec.sample, 4096);
        if (codec.oneEncoding) {
            EXPECT_EQ(ours, encoded) << "utf-8 to " << codec.iconvName;
        } else {
            EXPECT_EQ(pythonDecode(ours, codec.pythonName), codec.sample)
                << "utf-8 to " << codec.iconvName;
        }
        EXPECT_EQ(convertAll(codec.iconvName, "utf-8", encoded, 4096), codec.sample)
            << codec.iconvName << " to utf-8";
    }
}

TEST_F(VqiconvTest, SmallOutputBuffersGiveTheSameResult) {
    struct Case {
        const char* from;
        const char* to;
        const char* text;
        size_t smallest;  // the longest character's bytes in the target
    } cases[] = {
        {"utf-8", "utf-16le", "a😀bé日", 4},
        {"utf-8", "iso-2022-jp", "ab 日本語 cd 日", 5},
        {"utf-8", "utf-7", "a ☺☺ b é", 8},
        {"iso-8859-1", "utf-8", "caf\xE9 \xFF", 2},
    };
    for (const Case& c : cases) {
        std::string whole = convertAll(c.from, c.to, c.text, 4096);
        for (size_t room = c.smallest; room < c.smallest + 8; ++room) {
            EXPECT_EQ(convertAll(c.from, c.to, c.text, room), whole) << c.to << ", room " << room;
        }
    }
}

// A first call with room for the whole text takes it in two library calls
// and starts over character by character at anything unclean; calls with
// little room go character by character from the start. Both must give the
// same bytes, stop at the same place for the same reason and count alike, on
// text that is valid, damaged or cut short.
TEST_F(VqiconvTest, WholeTextsConvertAsCharacterByCharacter) {
    std::mt19937 random(23);
    for (const Codec& codec : kCodecs) {
        const std::string encoded = convertAll("utf-8", codec.iconvName, codec.sample, 4096);
        for (int round = 0; round < 30; ++round) {
            std::string damaged = encoded;
            if (round % 3 != 0 && !damaged.empty()) {
                damaged[random() % damaged.size()] = static_cast<char>(random());
            }
            if (round % 5 == 4) damaged.resize(random() % (damaged.size() + 1));
            for (auto [from, to, text] :
                 {std::tuple{codec.iconvName, "utf-8", damaged},
                  std::tuple{codec.iconvName, "iso-8859-1//IGNORE", damaged},
                  std::tuple{"utf-8", codec.iconvName, std::string(codec.sample)}}) {
                EXPECT_EQ(untilStopped(from, to, text, 4096), untilStopped(from, to, text, 8))
                    << from << " to " << to << ", round " << round;
            }
        }
    }
}

TEST_F(VqiconvTest, IgnoreLeavesOutAndCountsWhatTheTargetCannotHold) {
    void* cd = open("iso-8859-1//IGNORE", "utf-8");
    Step s = step(cd, "a€b日c", 64);
    EXPECT_EQ(s.result, 2u);
    EXPECT_EQ(s.out, "abc");
    EXPECT_EQ(s.consumed, std::string("a€b日c").size());
    close_(cd);

    // The counts of calls that end with a full output are not lost.
    std::string text;
    for (int i = 0; i < 50; ++i) text += "a€";
    size_t irreversible = 0;
    EXPECT_EQ(convertAll("utf-8", "iso-8859-1//IGNORE", text, 7, &irreversible),
              std::string(50, 'a'));
    EXPECT_EQ(irreversible, 50u);
}

TEST_F(VqiconvTest, ErrorsStopWhereTheProblemStarts) {
    struct Case {
        const char* label;
        const char* from;
        const char* to;
        std::string in;
        int error;
        size_t consumed;
        std::string out;
    } cases[] = {
        {"unconvertible without ignore", "utf-8", "iso-8859-1", "a€b", EILSEQ, 1, "a"},
        {"invalid byte, even with ignore", "utf-8", "iso-8859-1//IGNORE",
         "ab\xFF"
         "cd",
         EILSEQ, 2, "ab"},
        {"lone continuation byte", "utf-8", "utf-16le//IGNORE", "a\x80", EILSEQ, 1,
         std::string("a\0", 2)},
        {"incomplete end", "utf-8", "iso-8859-1//IGNORE", "ab\xE6\x97", EINVAL, 2, "ab"},
        {"output full", "utf-8", "utf-16le", "abc", E2BIG, 2, std::string("a\0b\0", 4)},
        // Read in the order its byte-order mark gives, up to the surrogate.
        {"lone surrogate after the mark", "utf-16", "utf-8",
         std::string("\xFF\xFE"
                     "a\0\0\xDC",
                     6),
         EILSEQ, 4, "a"},
    };
    for (const Case& c : cases) {
        void* cd = open(c.to, c.from);
        Step s = step(cd, c.in, c.error == E2BIG ? 4 : 64);
        EXPECT_EQ(s.result, static_cast<size_t>(-1)) << c.label;
        EXPECT_EQ(s.error, c.error) << c.label;
        EXPECT_EQ(s.consumed, c.consumed) << c.label;
        EXPECT_EQ(s.out, c.out) << c.label;
        close_(cd);
    }
}

TEST_F(VqiconvTest, NullInputWritesTheShiftResetAndStartsOver) {
    void* cd = open("iso-2022-jp", "utf-8");
    Step s = step(cd, "日本", 64);
    EXPECT_EQ(s.out, "\x1b$BF|K\\");
    Step none = [&] {
        char byte;
        char* out = &byte;
        size_t outLeft = 0;
        Step r;
        r.result = convert_(cd, nullptr, nullptr, &out, &outLeft);
        r.error = errno_();
        return r;
    }();
    EXPECT_EQ(none.result, static_cast<size_t>(-1));
    EXPECT_EQ(none.error, E2BIG);
    EXPECT_EQ(reset(cd), "\x1b(B");
    // A reset without output drops the state as well.
    step(cd, "日", 64);
    EXPECT_EQ(convert_(cd, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(step(cd, "日", 64).out, "\x1b$BF|");
    close_(cd);
}

bool moduleLoaded(const std::string& file) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.size() > file.size() + 1 &&
            line.compare(line.size() - file.size() - 1, std::string::npos, "/" + file) == 0) {
            return true;
        }
    }
    return false;
}

// The C library lets go of a converter module soon after its last
// descriptor closes, once other modules have been let go: without a held
// one, every conversion in a mix of charsets would load its module again.
TEST_F(VqiconvTest, ConverterModulesStayLoadedBetweenConversions) {
    EXPECT_EQ(convertAll("cp1252", "utf-8", "\x80", 64), "€");
    for (const char* other : {"koi8-r", "iso-8859-2", "iso-8859-5", "iso-8859-7", "big5"}) {
        EXPECT_EQ(convertAll("utf-8", other, "a", 64), "a") << other;
    }
    EXPECT_TRUE(moduleLoaded("CP1252.so"));
    EXPECT_TRUE(moduleLoaded("KOI8-R.so"));
}

// Past the names whose modules are held, conversions go on as before.
TEST_F(VqiconvTest, EveryNameConvertsPastTheHeldOnes) {
    std::string name = "utf-8";
    for (int i = 0; i < 100; ++i) {
        name = " " + name;  // another name of the same charset
        EXPECT_EQ(convertAll(name.c_str(), "iso-8859-1", "\xC3\xA9", 64), "\xE9") << i;
    }
}

TEST_F(VqiconvTest, ThreadsConvertAtOnce) {
    std::vector<std::string> encoded;
    for (const Codec& codec : kCodecs) {
        encoded.push_back(convertAll("utf-8", codec.iconvName, codec.sample, 4096));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const std::size_t k = (t + i) % encoded.size();
                if (convertAll(kCodecs[k].iconvName, "utf-8", encoded[k], 4096) !=
                    kCodecs[k].sample) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(VqiconvTest, UnknownCharsetsAreRefused) {
    for (auto [to, from] : {std::pair{"utf-8", "no-such-charset"},
                            {"no-such-charset", "utf-8"},
                            {"no-such//IGNORE", "utf-8"}}) {
        EXPECT_EQ(open_(to, from), reinterpret_cast<void*>(-1)) << from << " to " << to;
    }
    EXPECT_EQ(close_(reinterpret_cast<void*>(-1)), -1);
}

TEST_F(VqiconvTest, ErrorNumberIsKeptPerThread) {
    std::atomic<int> converted{0};
    int seen[2] = {0, 0};
    auto run = [&](int index, const char* in) {
        void* cd = open_("utf-16le", "utf-8");
        step(cd, in, 64);
        ++converted;
        while (converted < 2) std::this_thread::yield();
        seen[index] = errno_();
        close_(cd);
    };
    std::thread invalid(run, 0, "a\xFF");
    std::thread incomplete(run, 1, "a\xC3");
    invalid.join();
    incomplete.join();
    EXPECT_EQ(seen[0], EILSEQ);
    EXPECT_EQ(seen[1], EINVAL);
}

}  // namespace
}  // namespace lumvo::testsupport
