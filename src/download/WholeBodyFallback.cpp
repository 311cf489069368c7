#include "download/WholeBodyFallback.h"

#include "download/RetryDelay.h"
#include "logging/Logging.h"

bool WholeBodyFallback::noteWholeAnswer() {
  if (m_active.load()) return true;
  if (m_partialSeen.load()) return false;
  const int before = m_wholeAnswers.fetch_add(1);
  if (m_rangesOffered.load() && before == 0) return false;
  if (!m_active.exchange(true)) {
    VQ_LOG << " Server ignores Range, downloading the whole file from byte 0";
  }
  return true;
}

int64_t WholeBodyFallback::noteFailure(bool broughtBytes, int64_t now) {
  const int inARow = broughtBytes ? 1 : m_failedInARow.load() + 1;
  m_failedInARow.store(inARow);
  const int64_t at = now + RangeRetryDelayMs(inARow, 0);
  m_retryAt.store(at);
  return at;
}
