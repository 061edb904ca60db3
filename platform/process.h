// Process-wide facts and child processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// The data root of both programs: $ZINT_DATA_DIR, else /var/lib/zint; ends with '/'.
// Built once per thread and value of the variable: the text stays valid on
// the calling thread until a later call finds the variable changed.
const std::string& DataRoot();
// Directory of the running executable (/proc/self/exe); ends with '/'.
std::string ExecutableDirectory();

// Hands heap memory that has been freed back to the system. Threads that
// allocate and free at different rates leave free pages inside the
// allocator's per-thread pools, which it keeps for reuse; a long-running
// program calls this now and then so its size follows what it really holds.
void ReleaseFreeMemory();

// Keeps freed heap memory with the allocator until ReleaseFreeMemory: no
// free hands pages back on its own, and blocks below 1 MB come from the
// pools rather than from a mapping of their own (larger ones, such as big
// request bodies, are mapped and handed back as they are freed). A server whose threads
// allocate and free request-sized buffers (tens of KB) would otherwise give
// the pages back and fault them in again on every request, which costs a
// TLB flush of every CPU each time. Call once at start, before the threads;
// the program then calls ReleaseFreeMemory now and then.
void KeepFreedMemory();

// Ends the process at once with code & 0xFF (-1 becomes 255).
[[noreturn]] void ExitProcess(int code);

struct SpawnResult {
  bool started = false;
  bool timed_out = false;   // the child was killed after the time limit
  int exit_code = -1;       // exit status, or -1 when killed by a signal
  std::string output;       // captured standard output (when asked)
  bool output_cut = false;  // stop_at_max: the child was killed at max_output
};

// Runs argv[0] (a path, or a name looked up in PATH) with posix_spawn, never
// through a shell. Waits up to timeout_ms (0 = no limit); a child that
// outlives the wait is killed and reaped. Standard output is captured into
// result.output (at most max_output bytes; the rest is read and dropped) when
// capture_output is set, else it is ours. The child gets /dev/null as input,
// our standard error, no other descriptors, an empty signal mask and default
// signal handling. started is false (errno set) when it cannot be started.
// With stdin_path the child reads that file instead of /dev/null (false,
// errno set, when it cannot be opened); with merge_stderr its standard error
// goes where its standard output goes (captured or ours). With stop_at_max,
// output past max_output is not read at all: the child is killed at once
// and output_cut set (exit_code -1). With fd3_input the child also gets
// descriptor 3, a pipe that holds that text and then ends: the way to hand
// a child a secret, which its argument vector would show every local user.
// The pipe is filled before the child starts, so the text must fit in it
// (a few KB always do); when it does not, started is false (EMSGSIZE).
SpawnResult RunProcess(const std::vector<std::string>& argv, uint32_t timeout_ms,
                       bool capture_output, size_t max_output = 1 << 20,
                       const std::string& stdin_path = {}, bool merge_stderr = false,
                       bool stop_at_max = false, const std::string* fd3_input = nullptr);

// The argument vector of the running process pid as the system shows it
// (/proc/<pid>/cmdline); empty when there is no such process, it has ended
// (a zombie shows none) or it cannot be read.
std::vector<std::string> ProcessArguments(int pid);

}  // namespace plat
