#pragma once
// Starts the program from its binary the way the session benchmarks do: its profile folders
// (XDG data, config and runtime) under a home of the benchmark's, its output on a pipe.
#include <sys/types.h>

#include <string>

namespace velto_bench {

struct SpawnedProgram {
  pid_t pid = 0;  // 0 when it did not start
  int out = -1;   // the read end of its standard output and error
};

// `program` unless VELTO_BENCH_PROGRAM names another build (an earlier one, to compare at the
// same load). The caller makes the folders and reads and closes `out`.
SpawnedProgram spawn_program(const char* program, const std::string& home);

}  // namespace velto_bench
