/*
 * Maps the options dialog's stored values to what it shows and back: an interval in days to a
 * period item, an item back to days, a stored port to its shown value, and the proxy fields to the
 * first one still missing.
 */
#include "QvtMainUI/OptionsRules.h"

namespace Qvt {

int CheckPeriodItem(int32_t days)
{
    if (days <= 0)
        return 0;
    if (days <= 6)
        return 1;
    // A stored 29 days shows as monthly, and monthly saves 30 when the dialog writes it back.
    return days <= 28 ? 2 : 3;
}

int32_t CheckPeriodDays(int item)
{
    constexpr int32_t kDays[kCheckPeriodItems] = {0, 1, 7, 30};
    return item >= 0 && item < kCheckPeriodItems ? kDays[item] : 0;
}

int32_t ShownProxyPort(int32_t stored)
{
    return stored >= 0 && stored <= kMaxProxyPort ? stored : 0;
}

EMissingProxySetting FindMissingProxySetting(bool proxyUsed, int proxyType, bool addressEmpty, int32_t port)
{
    if (!proxyUsed)
        return EMissingProxySetting::None;
    if (proxyType < 0)
        return EMissingProxySetting::Type;
    if (addressEmpty)
        return EMissingProxySetting::Address;
    if (port < 1 || port > kMaxProxyPort)
        return EMissingProxySetting::Port;
    return EMissingProxySetting::None;
}

} // namespace Qvt
