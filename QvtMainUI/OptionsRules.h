// What the options dialog decides on its own values, without its controls:
// how a stored interval and port are shown and saved, and which proxy
// setting is missing when the proxy is to be used.
#pragma once

#include <cstdint>

namespace Qvt {

// The period list's items: "不检测", "每天", "每周", "每月".
inline constexpr int kCheckPeriodItems = 4;

// The item that shows a stored interval: 0 days never (as is any negative
// count, which the version check never waits out), up to 6 daily, 7 to 28
// weekly, more monthly.
int CheckPeriodItem(int32_t days);
// The days an item saves: 0, 1, 7, 30; 0 for no item.
int32_t CheckPeriodDays(int item);

// Ports run 1 to 65535; the port field shows 0 as empty, and so it shows a
// stored value outside 0 to 65535.
inline constexpr int32_t kMaxProxyPort = 65535;
int32_t ShownProxyPort(int32_t stored);

// The first proxy setting that a used proxy lacks, in the order the dialog
// asks for them.
enum class EMissingProxySetting { None, Type, Address, Port };
EMissingProxySetting FindMissingProxySetting(bool proxyUsed, int proxyType, bool addressEmpty, int32_t port);

} // namespace Qvt
