#include "base/ThreadStop.h"

#include <utility>

namespace base {

namespace {
thread_local std::stop_token t_token;
}  // namespace

const std::stop_token& ThreadStopToken() { return t_token; }

ScopedThreadStopToken::ScopedThreadStopToken(std::stop_token token)
    : m_previous(std::exchange(t_token, std::move(token))) {}

ScopedThreadStopToken::~ScopedThreadStopToken() { t_token = std::move(m_previous); }

}  // namespace base
