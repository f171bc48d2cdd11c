// Test helpers for checking our cipher primitives against Crypto++: reading
// its known-answer files and the word byte-reversal some comparisons need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Qvt::test {

using Bytes = std::vector<uint8_t>;

// Folder of the known-answer files of Debian's libcrypto++-utils.
inline std::string CryptoppTestData(const std::string& file)
{
    return "/usr/share/crypto++/TestData/" + file;
}

inline Bytes FromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The whitespace-separated hexadecimal tokens of a known-answer file, grouped
// `arity` at a time in file order (key, plaintext, ciphertext, ...). The files
// differ in line layout but all list their fields in a fixed order.
inline std::vector<std::vector<Bytes>> ReadKnownAnswers(const std::string& path, size_t arity)
{
    std::ifstream in(path);
    std::vector<std::vector<Bytes>> rows;
    std::vector<Bytes> row;
    std::string token;
    while (in >> token) {
        row.push_back(FromHex(token));
        if (row.size() == arity) {
            rows.push_back(std::move(row));
            row.clear();
        }
    }
    return rows;
}

// Reverses the bytes inside every 32-bit word (the buffer's size is a
// multiple of 4).
inline Bytes Rev32(Bytes b)
{
    for (size_t i = 0; i + 3 < b.size(); i += 4) {
        std::swap(b[i], b[i + 3]);
        std::swap(b[i + 1], b[i + 2]);
    }
    return b;
}

} // namespace Qvt::test
