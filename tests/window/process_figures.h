// What a hardening test measures of its own process: resident memory, its peak, elapsed
// time on a steady clock, and a watchdog that ends a test that hangs instead of letting
// it wait for ever.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

// The resident set now, in bytes (the second field of /proc/self/statm, in pages).
inline int64_t ResidentBytes() {
  long total = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &total, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

// The largest resident set the process has had, in bytes.
inline int64_t PeakResidentBytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

constexpr double BytesPerMiB = 1024.0 * 1024.0;

// Seconds since the stopwatch was made, on the steady clock.
struct Stopwatch {
  std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  }
};

// While it lives, a hang longer than the given seconds ends the process with SIGALRM, so
// that a blocked read fails the test run instead of stalling it.
struct HangWatchdog {
  explicit HangWatchdog(unsigned seconds) { alarm(seconds); }
  ~HangWatchdog() { alarm(0); }
};

// Whether this build runs under AddressSanitizer, whose checks make everything slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool UnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UnderAddressSanitizer = true;
#else
constexpr bool UnderAddressSanitizer = false;
#endif
#else
constexpr bool UnderAddressSanitizer = false;
#endif
