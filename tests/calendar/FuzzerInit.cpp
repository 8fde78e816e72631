// Every calendar fuzzer runs in UTC: the local machine's zone is read once
// per process, and a fixed zone keeps findings reproducible.
#include <cstdlib>
#include <ctime>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "UTC0", 1);
    tzset();
    return 0;
}
