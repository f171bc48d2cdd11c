#include "Platform/Kernel/Process.h"

namespace Nt {
namespace {

thread_local ULONG tProcessId = kSystemProcessId;

} // namespace

HANDLE PsGetCurrentProcessId()
{
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(tProcessId));
}

} // namespace Nt

namespace Nt::Host {

CProcessScope::CProcessScope(ULONG processId) : mPrevious(CurrentProcessId())
{
    tProcessId = processId;
}

CProcessScope::~CProcessScope()
{
    tProcessId = mPrevious;
}

} // namespace Nt::Host
