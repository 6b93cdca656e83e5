// Processor time of the process.
#pragma once

// User plus system time of the process so far, in microseconds.
long process_run_time();
