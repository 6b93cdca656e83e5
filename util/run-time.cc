/*
 * Asks the kernel for the process's own usage, children excluded.
 */
#include "util/run-time.h"

#include <sys/resource.h>

long process_run_time() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // For example, 1.5 s user plus 0.7 s system gives 2200000.
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L + usage.ru_utime.tv_usec +
         usage.ru_stime.tv_usec;
}

long process_peak_resident_size() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss * 1024L;  // kilobytes
}
