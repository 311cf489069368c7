// Window messages of the kit. The numbers follow the values window code already uses
// (a timer is 275), so message handlers read the same on every host.
#pragma once

#include <cstdint>

namespace kit {

using WindowHandle = uint64_t;  // 0: no window

constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_USER = 0x0400;
// WM_SYSCOMMAND commands.
constexpr uintptr_t SC_MINIMIZE = 0xF020;
constexpr uintptr_t SC_CLOSE = 0xF060;
constexpr uintptr_t SC_RESTORE = 0xF120;
// Kit-internal: a click on the control whose name travels with the message.
constexpr uint32_t KM_CLICK = 0x7F01;

// Where a window's skin comes from.
enum class ResourceType : int {
  File = 1,         // a folder on disk (development)
  ZipResource = 4,  // a ZIP archive registered under a resource id (the shipped form)
};

}  // namespace kit
