// The CDN request counter: how many downloads of the product failed because of the CDN. Kept as
// the string value "RequestTooMuchTimes" (decimal text) of the product's uninstall key in the
// machine store, HKEY_LOCAL_MACHINE "SoftWare\Microsoft\Windows\CurrentVersion\Uninstall\" +
// product name. Store failures are reported as false and otherwise ignored.
#pragma once

#include <string>

// Key of the counter for a product name; "" for a name that holds a "\" (it would name
// another key).
std::string RequestCounterKey(const std::string& softwareName);

// The stored text. False when the key or the value is missing (or the name is refused).
bool ReadRequestCounter(const std::string& softwareName, std::string& text);
// Stores the text, creating the key when needed. False on failure.
bool WriteRequestCounter(const std::string& softwareName, const std::string& text);
// True when the stored number is greater than 3; false when it cannot be read.
bool IsCdnForbidden(const std::string& softwareName);
// Stores the stored number plus 1, or 1 when none can be read or it is below 1.
bool IncreaseRequestCounter(const std::string& softwareName);
