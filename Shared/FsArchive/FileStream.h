// A stream over a file of the platform layer: the archive's output file when
// building, the extractor's own program file when reading, and each member's
// source file. Its high-water position starts at the file's size.
#pragma once

#include <cstdint>

#include "Shared/Common/QvtFile.h"
#include "Shared/FsArchive/Stream.h"

namespace Qvt {

class CFileStream : public CStream {
public:
    // The platform file's construction error stays in the pair.
    CFileStream();
    // Closes a file still open.
    ~CFileStream() override;

    // Opens `path` with the CFile open flags; the position becomes 0 and the
    // high-water position the file's size (0 when the size cannot be read).
    // -99993 with the system error when the file does not open.
    CErrorState Open(const char* path, uint32_t openFlags);
    CErrorState Close();
    bool IsOpened() const { return mFile.IsOpened(); }

    // Straight through the file at the position; -99975 when no file is
    // open, -99992 / -99991 with the system error when the transfer fails.
    CErrorState Read(uint32_t count, void* buffer, uint32_t& moved) override;
    CErrorState Write(uint32_t count, const void* buffer) override;
    CErrorState Flush() override;

private:
    CFile mFile;
};

} // namespace Qvt
