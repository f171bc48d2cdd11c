// A public-key library with only some of the ordinals: it opens session 41,
// counts the closes of each session, and has no texts.
#include <cstdint>

namespace {
uint32_t gCloses = 0;
uint32_t gLastClosed = 0;
} // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t Halvorn_Ordinal_3(uint32_t* session, const char*)
{
    *session = 41;
    return 0;
}

__attribute__((visibility("default"))) int32_t Halvorn_Ordinal_6(uint32_t session)
{
    ++gCloses;
    gLastClosed = session;
    return -1;
}

__attribute__((visibility("default"))) int32_t Halvorn_Ordinal_37(uint32_t, const uint8_t*, void*)
{
    return 0;
}

// The stub's own record, read by name.
__attribute__((visibility("default"))) uint32_t StubCloseCount(uint32_t* lastClosed)
{
    *lastClosed = gLastClosed;
    return gCloses;
}
}
