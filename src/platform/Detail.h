// Small helpers shared by the files of the platform layer. Not part of its interface.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform::detail {

// Value of an environment variable; "" when unset.
std::string Env(const char* name);
// First non-empty value among the variables, "" when all are unset or empty.
std::string FirstEnv(std::initializer_list<const char*> names);

// Whole content of a file (at most max_bytes); nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path, size_t max_bytes = 64u << 20);

std::string ToLowerAscii(std::string_view text);
bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b);

// "dir" + "/" + "name" without doubling the "/".
std::string JoinPath(const std::string& dir, const std::string& name);
// Removes trailing "/" characters, keeping a lone "/".
std::string StripTrailingSlashes(std::string path);

// Result of readlink(2) as a string; "" on failure.
std::string ReadLink(const std::string& path);

// Home folder of a user id from the password database; "" when unknown.
std::string HomeOfUid(uid_t uid);

// Takes flock(LOCK_EX) on fd, trying again with short pauses for at most timeout_ms (0: one
// try). True when held; false when the time passed or the lock cannot be taken at all.
bool FlockWithin(int fd, int timeout_ms);

}  // namespace platform::detail
