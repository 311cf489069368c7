// How long a range waits after a failed request before it is handed out again, so that a server
// in trouble is not asked again at once by every worker: an exponential back-off per range with
// jitter, and the wait a 429 or 503 answer asks for.
#pragma once

#include <cstdint>

// The wait after a range's failedInARow-th failed request in a row (1 for the first): base,
// doubled with each further failure up to cap, then spread by jitter (a number in [0, 1)) over
// 80 % ... 120 % of that value and never beyond cap, so ranges that failed together come back
// apart. retryAfterSec (> 0: the server's Retry-After) lengthens the wait to that many seconds,
// but never beyond cap either.
uint32_t RangeRetryDelayMs(int failedInARow, int64_t retryAfterSec, uint32_t baseMs, uint32_t capMs,
                           double jitter);

// The same with the engine's limits (EngineLimits) and a random jitter of this thread.
uint32_t RangeRetryDelayMs(int failedInARow, int64_t retryAfterSec);

// Milliseconds of a monotonic clock: the time base of the waits.
int64_t MonotonicMs();
