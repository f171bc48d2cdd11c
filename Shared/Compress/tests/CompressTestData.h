// Inputs and a stream driver shared by the compression tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Base/ErrorState.h"

namespace Qvt::test {

// Bytes that do not compress: a linear congruential generator's high bits.
inline std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed)
{
    std::vector<uint8_t> data(size);
    for (auto& byte : data) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 23);
    }
    return data;
}

// Text-like bytes that compress well but not trivially: words drawn from a
// small vocabulary, with the odd random digit run.
inline std::vector<uint8_t> TextBytes(size_t size, uint32_t seed)
{
    static const char* const words[] = {"sector ", "image ", "cipher ", "block ", "stream ",
                                        "volume ", "index ", "\r\n", "data ", "key "};
    std::vector<uint8_t> data;
    data.reserve(size);
    while (data.size() < size) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t pick = seed >> 16;
        if (pick % 17 == 0) {
            for (int i = 0; i < 6; ++i)
                data.push_back(static_cast<uint8_t>('0' + (pick >> i) % 10));
        } else {
            for (const char* c = words[pick % 10]; *c != 0; ++c)
                data.push_back(static_cast<uint8_t>(*c));
        }
    }
    data.resize(size);
    return data;
}

struct StreamRun {
    CErrorState error;
    std::vector<uint8_t> output;
};

// Drives a stream call as the archive code does: the input goes in pieces of
// `piece` bytes, the finish flag with the last piece, each call into a fresh
// output buffer of exactly `outCapacity` bytes, until the stream ends or a
// call fails. `call` is (dest, capacity, written, source, left, finish) ->
// CErrorState; `ended` () -> bool is the stream-end flag.
template <typename Call, typename Ended>
StreamRun DriveStream(Call call, Ended ended, const std::vector<uint8_t>& input, size_t piece,
                      size_t outCapacity)
{
    StreamRun run;
    size_t fed = 0;
    const uint8_t* source = input.data();
    uint32_t left = 0;
    do {
        if (left == 0 && fed < input.size()) {
            source = input.data() + fed;
            left = static_cast<uint32_t>(std::min(piece, input.size() - fed));
            fed += left;
        }
        std::vector<uint8_t> out(outCapacity);
        uint32_t written = 0;
        run.error = call(out.data(), static_cast<uint32_t>(outCapacity), written, source, left,
                         fed == input.size());
        if (run.error.IsError())
            break;
        run.output.insert(run.output.end(), out.begin(), out.begin() + written);
    } while (!ended());
    return run;
}

} // namespace Qvt::test
