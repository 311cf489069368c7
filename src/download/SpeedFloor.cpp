#include "download/SpeedFloor.h"

namespace {
// Milliseconds from `from` to `to` across the 32-bit wrap of the tick count.
int64_t Since(uint32_t from, uint32_t to) { return static_cast<int32_t>(to - from); }
}  // namespace

SpeedFloor::SpeedFloor(uint32_t windowMs, uint32_t floorBytesPerSec)
    : m_windowMs(windowMs), m_floor(floorBytesPerSec) {}

bool SpeedFloor::Below(uint32_t tick, int64_t bytes, int64_t* arrived) {
  if (m_floor == 0 || m_windowMs == 0) return false;
  if (m_samples.empty() || bytes != m_samples.back().bytes) m_samples.push_back({tick, bytes});
  // The window begins windowMs before tick; the sample in force then is the last one at or
  // before that moment, and every older one can go.
  while (m_samples.size() >= 2 && Since(m_samples[1].tick, tick) >= m_windowMs)
    m_samples.pop_front();
  if (Since(m_samples.front().tick, tick) < m_windowMs) return false;  // not a whole window yet
  const int64_t brought = bytes - m_samples.front().bytes;
  if (arrived != nullptr) *arrived = brought;
  return brought * 1000 < static_cast<int64_t>(m_floor) * m_windowMs;
}
