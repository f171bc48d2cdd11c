// Arbitrary bytes as an image list file: the import reads them without a
// crash or a hang, takes only non-empty paths, at most one per key below
// the count and no more than the file has lines, and what it took, written
// into a new list, reads back the same.
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Win32/IniDocument.h"
#include "QvtMainUI/ImageListFile.h"

namespace {

using Qvt::Win32::CIniDocument;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Whether the ini reader gives `path` back as written: a value loses its
// surrounding spaces and one pair of matching quotes, double or single.
bool KeptAsWritten(const std::string& path)
{
    return path.front() != ' ' && path.front() != '\t' && path.back() != ' ' && path.back() != '\t' &&
           !(path.size() >= 2 && (path.front() == '"' || path.front() == '\'') && path.back() == path.front()) &&
           path.find_first_of("\r\n") == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<Qvt::CUtf8Text> paths = Qvt::ReadImageList(CIniDocument(bytes));
    size_t lines = 1;
    for (const char c : bytes)
        lines += c == '\n' || c == '\r';
    Check(paths.size() <= lines);
    for (const Qvt::CUtf8Text& path : paths)
        Check(!path.Empty());

    std::vector<Qvt::CUtf8Text> kept;
    for (const Qvt::CUtf8Text& path : paths)
        if (KeptAsWritten(path.Bytes()))
            kept.push_back(path);
    CIniDocument written;
    Check(Qvt::WriteImageList(written, kept).IsntError()); // read paths all have a stored form
    Check(Qvt::ReadImageList(CIniDocument(written.Bytes())) == kept);
    return 0;
}
