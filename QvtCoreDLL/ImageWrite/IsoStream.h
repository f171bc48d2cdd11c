// The byte sink the ISO 9660 builder writes its image into. The builder
// knows nothing else of where the bytes go; a sink reports a failure by
// throwing, and the builder lets every exception pass to its caller.
#pragma once

#include <cstdint>

class CStream {
public:
    virtual ~CStream() = default;
    // The sink's state; the builder does not ask for it.
    virtual int Status() = 0;
    // Takes `length` bytes (the builder always passes whole 2048-byte
    // sectors) and returns how many it took; the builder ignores the value.
    virtual uint32_t Write(const uint8_t* buffer, uint32_t length) = 0;
};
