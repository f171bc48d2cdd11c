// Output streams for the writer's tests: one that keeps the image in memory
// and records every write (and can throw at a chosen one), and one that
// writes a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "QvtCoreDLL/ImageWrite/IsoStream.h"

namespace Qvt::test {

class IsoMemorySink final : public CStream {
public:
    std::vector<uint8_t> image;
    std::vector<uint32_t> writes; // the length of each call
    // Runs before each write with its number (0 = the first); may throw.
    std::function<void(size_t call)> beforeWrite;

    int Status() override { return 0; }
    uint32_t Write(const uint8_t* buffer, uint32_t length) override
    {
        if (beforeWrite)
            beforeWrite(writes.size());
        writes.push_back(length);
        image.insert(image.end(), buffer, buffer + length);
        return length;
    }
};

class IsoFileSink final : public CStream {
public:
    explicit IsoFileSink(const std::string& path) : mFile(std::fopen(path.c_str(), "wb"))
    {
        if (mFile == nullptr)
            throw std::runtime_error("cannot create " + path);
    }
    ~IsoFileSink() override
    {
        if (mFile != nullptr)
            std::fclose(mFile);
    }
    IsoFileSink(const IsoFileSink&) = delete;
    IsoFileSink& operator=(const IsoFileSink&) = delete;

    int Status() override { return 0; }
    uint32_t Write(const uint8_t* buffer, uint32_t length) override
    {
        if (std::fwrite(buffer, 1, length, mFile) != length)
            throw std::runtime_error("short write");
        return length;
    }
    void Close()
    {
        if (std::fclose(mFile) != 0)
            throw std::runtime_error("close failed");
        mFile = nullptr;
    }

private:
    std::FILE* mFile;
};

} // namespace Qvt::test
