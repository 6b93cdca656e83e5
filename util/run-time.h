// Processor time of the process.
#pragma once

// User plus system time of the process so far, in microseconds.
long process_run_time();

// The largest resident size the process has had, in bytes.
long process_peak_resident_size();
