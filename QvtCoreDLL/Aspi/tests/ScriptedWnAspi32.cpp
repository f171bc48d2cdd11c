// A stand-in for the system's ASPI manager library of Windows 9x: its two
// entry points hand each call to the functions the test gave it through
// ScriptWnAspi32. Built without SendASPI32Command (QVT_WITHOUT_SEND) it is
// a library that lacks an entry point.
#include <cstdint>

namespace {

using SupportFn = uint32_t (*)();
using SendFn = uint32_t (*)(void*);

SupportFn gSupport = nullptr;
SendFn gSend = nullptr;

} // namespace

extern "C" {

__attribute__((visibility("default"))) void ScriptWnAspi32(SupportFn support, SendFn send)
{
    gSupport = support;
    gSend = send;
}

__attribute__((visibility("default"))) uint32_t GetASPI32SupportInfo()
{
    return gSupport != nullptr ? gSupport() : 0;
}

#ifndef QVT_WITHOUT_SEND
__attribute__((visibility("default"))) uint32_t SendASPI32Command(void* request)
{
    return gSend != nullptr ? gSend(request) : 0;
}
#endif

} // extern "C"
