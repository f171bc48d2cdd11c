/*
 * Keeps the build's chosen parts, copied in by SetDriverParts and read back by DriverParts.
 */
#include "QvtDriver/QvtDriverNT/DriverParts.h"

namespace Qvt {
namespace {

SQvtDriverParts gParts;

} // namespace

const SQvtDriverParts& DriverParts()
{
    return gParts;
}

void SetDriverParts(const SQvtDriverParts& parts)
{
    gParts = parts;
}

} // namespace Qvt
