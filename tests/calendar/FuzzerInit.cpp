// Every calendar fuzzer runs in UTC: the local machine's zone is read once
// per process, and a fixed zone keeps findings reproducible. The content-
// line lexers recode through the iconv library, loaded as the program does.
#include <cstdlib>
#include <ctime>

#include "charset/KIconv.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "UTC0", 1);
    tzset();
    if (!lumvo::utils::KIconv::init("", LUMVO_ICONV_DIR)) std::abort();
    return 0;
}
