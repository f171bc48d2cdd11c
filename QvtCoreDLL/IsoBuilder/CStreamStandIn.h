// TEMPORARY: the ISO builder's output interface until the image streams
// land with the real one; removed then.
#pragma once

#include <cstdint>

class CStream {
public:
    virtual ~CStream() = default;
    virtual int Status() = 0;
    virtual uint32_t Write(const uint8_t* buffer, uint32_t length) = 0;
};
