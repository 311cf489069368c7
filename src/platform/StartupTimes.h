// Start-up step times, for finding out where the time before the first frame goes. Off unless
// VQ_STARTUP_TIMES is set; then each Mark stores the time of a step's end and Report prints
// them all on one line to stderr (never to the log, whose lines stay as they are). The origin
// is the value of VQ_STARTUP_TIMES when it is a wall-clock time in nanoseconds since the epoch
// (`date +%s%N` just before the start), else the first Mark.
#pragma once

namespace platform::startup_times {

// True when VQ_STARTUP_TIMES is set (read once).
bool Enabled();
// Records the end of a step; step must be a literal. Main thread only; nothing when off.
void Mark(const char* step);
// Prints "startup-times: origin <exec|first mark>; <step> <ms> ..." once (ms since the origin,
// one decimal). Nothing when off or already printed.
void Report();

}  // namespace platform::startup_times
