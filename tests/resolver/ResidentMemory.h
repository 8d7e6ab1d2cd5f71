// This process's resident memory, for the tests that watch it grow.
#pragma once

#include <unistd.h>

#include <cstdio>

namespace vintrel {

// In KiB; -1 when /proc cannot tell.
inline long resident_kib() {
    long total_pages = 0;
    long resident_pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    const int read = std::fscanf(statm, "%ld %ld", &total_pages, &resident_pages);
    std::fclose(statm);
    return read == 2 ? resident_pages * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

}  // namespace vintrel
