/*
 * Builds a key-check block from a 16-byte modulus and a three-byte exponent and checks it against
 * a fixed hex vector. It then checks that leading zero bytes on either input give the same block.
 */
#include "External/Halvorn/KeyCheck.h"

#include <gtest/gtest.h>

#include <vector>

#include "External/Halvorn/tests/TokenFixture.h"

namespace Halvorn {
namespace {

// The vector of DESIGN.md.
constexpr char kVector[] = "54a853f113516335d3b796a2645db567666bb786356950964b1365b3ec1378ed"
                           "6bd8438304509e9c78e1cf030449f480acc55bc5e22f9a962d5c32d786b29b5d"
                           "ba52b25b439eec617cb01b9bbeecd664f13712aadfda80ac3dd2d9d55ab66c5c"
                           "a08d2da86ec5bba559e5cbc0991104a4c0f79c086d6a006b5cb52cf681fd01b0";

TEST(KeyCheckBlock, MatchesTheDesignVectorWhateverTheLeadingZeros)
{
    std::vector<uint8_t> modulus;
    // The modulus is the bytes 1 to 16 in order, and the exponent bytes 1, 0, 1 are 65537 read
    // big-endian.
    for (uint8_t b = 1; b <= 16; ++b)
        modulus.push_back(b);
    const std::vector<uint8_t> exponent = {1, 0, 1};
    const auto block = MakeKeyCheckBlock(modulus, exponent);
    EXPECT_EQ(test::Hex(block.data(), block.size()), kVector);

    // Two zero bytes before the modulus and one before the exponent must give a block equal to the
    // unpadded one.
    std::vector<uint8_t> paddedModulus = {0, 0};
    paddedModulus.insert(paddedModulus.end(), modulus.begin(), modulus.end());
    const std::vector<uint8_t> paddedExponent = {0, 1, 0, 1};
    EXPECT_EQ(MakeKeyCheckBlock(paddedModulus, paddedExponent), block);
}

} // namespace
} // namespace Halvorn
