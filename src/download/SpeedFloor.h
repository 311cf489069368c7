// The trickle rule of the driver's watch: a download that brings fewer than a floor of bytes
// per second over a whole window (the stall limit) counts as stalled, also when some byte keeps
// arriving now and then. Pure: the caller passes the ticks and byte counts it reads.
#pragma once

#include <cstdint>
#include <deque>

class SpeedFloor {
 public:
  // floorBytesPerSec 0 switches the rule off.
  SpeedFloor(uint32_t windowMs, uint32_t floorBytesPerSec);

  // Takes the bytes counted at tick (GetTickCount milliseconds; the count never falls). True
  // once a whole window lies behind the first sample and the last window brought fewer than
  // floor x window bytes; *arrived then holds what it brought.
  bool Below(uint32_t tick, int64_t bytes, int64_t* arrived = nullptr);

 private:
  struct Sample {
    uint32_t tick;
    int64_t bytes;
  };
  uint32_t m_windowMs;
  uint32_t m_floor;
  // The counts where they changed, oldest first; the first one was in force when the window
  // began.
  std::deque<Sample> m_samples;
};
