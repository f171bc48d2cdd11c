// Whole images from the input: a tree of folders and files with sizes and
// dates, laid out and written into memory, then read back by the tests' ISO
// 9660 reader, which must accept it; every file's data must lie where the
// layout put it, followed by zeros to its sector's end.
//
// Input: lines, each an operation and its text:
//   D path            a folder /s/path
//   F size time path  a file /s/path of `size` bytes (at most 8192) dated
//                     `time` (seconds since 1970, may be negative)
//   A image|source    IsoAddPath(image, /s/source)
//   V text            the volume identifier
//   Z hours           the zone, hours east of UTC (-12 to 14)
//   T time            the clock
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Ui/UiExceptions.h"
#include "QvtCoreDLL/IsoBuilder/ISOException.h"
#include "QvtCoreDLL/IsoBuilder/IsoBuilder.h"
#include "QvtCoreDLL/IsoBuilder/IsoLayout.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoMemoryFileSource.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoTestReader.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoTestStreams.h"

namespace {

using namespace Qvt;

// What one input may make: files of a few sectors, 64 KiB of data in all,
// and few enough additions of it that an image stays small. Every layout
// rule shows on files of a few sectors; larger ones only make a run slow.
constexpr uint64_t kLargestFile = 8192;
constexpr uint64_t kLargestData = 1u << 16;
constexpr size_t kMostAdds = 8;

void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// A signed decimal number at the front of `text`, which then loses it and
// one separator.
int64_t TakeNumber(std::string_view& text)
{
    const std::string digits(text.substr(0, std::min<size_t>(text.find(' '), 20)));
    text.remove_prefix(std::min(text.size(), digits.size() + 1));
    return std::strtoll(digits.c_str(), nullptr, 10);
}

std::string Content(const std::string& path, uint64_t size)
{
    std::string bytes(size, '\0');
    for (uint64_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(path[i % path.size()] + i / path.size());
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    test::IsoMemoryFileSource files;
    int64_t now = 1700000000;
    int zone = 0;
    struct Add {
        std::string image;
        std::string source;
    };
    std::vector<Add> adds;
    std::string volumeIdentifier = "CDROM";
    uint64_t totalBytes = 0;

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    int lines = 0;
    for (size_t start = 0; start < input.size() && lines < 64; ++lines) {
        size_t end = input.find('\n', start);
        if (end == std::string_view::npos)
            end = input.size();
        const std::string_view line = input.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        std::string_view text = line.substr(1);
        switch (line[0]) {
        case 'D':
            files.AddFolder("/s/" + std::string(text), static_cast<int64_t>(text.size()) * 1000003);
            break;
        case 'F': {
            const uint64_t bytes = static_cast<uint64_t>(TakeNumber(text)) % (kLargestFile + 1);
            const int64_t time = TakeNumber(text);
            if (totalBytes + bytes > kLargestData)
                break;
            totalBytes += bytes;
            const std::string path = "/s/" + std::string(text);
            files.AddFile(path, bytes, time, Content(path, bytes));
            break;
        }
        case 'A': {
            if (adds.size() == kMostAdds)
                break;
            const size_t bar = text.find('|');
            adds.push_back({std::string(text.substr(0, bar)),
                            bar == std::string_view::npos ? "/s" : "/s/" + std::string(text.substr(bar + 1))});
            break;
        }
        case 'V':
            volumeIdentifier = text;
            break;
        case 'Z':
            zone = static_cast<int>(TakeNumber(text) % 15);
            break;
        case 'T':
            now = TakeNumber(text);
            break;
        default:
            break;
        }
    }

    IsoBuilderSeams seams{&files, [now] { return now; }, [zone](int64_t time, std::tm& local) {
                              if (time > INT64_MAX / 2 || time < INT64_MIN / 2)
                                  return false;
                              local = IsoUtcTime(time + int64_t{zone} * 3600);
                              return true;
                          }};
    IsoBuilder* builder = new IsoBuilder(seams);
    Require(builder != nullptr && builder->IsntError());
    IsoLayout* layout = nullptr;
    test::IsoMemorySink sink;
    std::vector<IsoWriteItem> items;
    try {
        builder->SetVolumeIdentifier(volumeIdentifier);
        for (const Add& add : adds)
            builder->AddPath(add.image, add.source);
        builder->FinishTree();
        layout = new IsoLayout(*builder);
        Require(layout != nullptr);
        layout->Build();
        items = layout->FilesToWrite();
        layout->Write(sink);
    } catch (const Ui::Exception&) {
        delete layout;
        delete builder;
        return 0;
    } catch (const ISOException&) {
        delete layout;
        delete builder;
        return 0;
    }

    Require(sink.image.size() == uint64_t{layout->TotalSectors()} * 2048);
    for (uint32_t length : sink.writes)
        Require(length % 2048 == 0);
    std::vector<std::string> problems;
    const test::IsoReadVolume volume = test::IsoReadImage(sink.image, problems);
    Require(problems.empty());

    std::set<std::pair<uint32_t, uint32_t>> laidOut;
    for (const IsoWriteItem& item : items) {
        laidOut.insert({item.firstSector, item.size});
        int error = 0;
        const std::unique_ptr<IsoSourceFile> file = files.Open(item.sourcePath, error);
        Require(file != nullptr);
        std::string expected(item.size, '\0');
        Require(file->Read(expected.data(), expected.size(), error) == static_cast<int64_t>(item.size));
        const uint64_t at = uint64_t{item.firstSector} * 2048;
        const uint64_t end = (at + item.size + 2047) / 2048 * 2048;
        Require(end <= sink.image.size());
        Require(std::memcmp(&sink.image[at], expected.data(), item.size) == 0);
        for (uint64_t i = at + item.size; i < end; ++i)
            Require(sink.image[i] == 0);
    }
    std::set<std::pair<uint32_t, uint32_t>> read;
    for (const auto* hierarchy : {&volume.iso, &volume.joliet}) {
        for (const test::IsoReadRecord& file : hierarchy->files) {
            if (file.size != 0)
                read.insert({file.extent, file.size});
        }
    }
    Require(read == laidOut);
    delete layout;
    delete builder;
    return 0;
}
