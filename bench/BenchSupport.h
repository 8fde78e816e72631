// Shared pieces of the benchmarks: this process's peak resident memory, from
// the kernel's own count, and a wall clock.
#pragma once

#include <chrono>
#include <fstream>
#include <string>

namespace lumvo::bench {

// Peak resident memory since the last reset, in KiB.
inline long peakResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

inline void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace lumvo::bench
