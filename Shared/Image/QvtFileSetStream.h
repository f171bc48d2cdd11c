// The bottom of an image's stream stack: one linear byte range spread over
// the image's data files by its data-file set. Its length is where the data
// end: 0 for a stack that writes a new image, the set's stream size for one
// that opens an existing image; writes past the end move it and the set's
// stream size with it.
#pragma once

#include <cstdint>

#include "Shared/Image/QvtStream.h"

namespace Qvt {

class CQvtFileDeviceMountInfo;
class CQvtFileInfoSet;

class CQvtFileSetStream : public CQvtStream {
public:
    // `mountInfo` must be a file disk or a file CD-ROM image; `length` is
    // where its data end.
    CQvtFileSetStream(CQvtFileDeviceMountInfo* mountInfo, uint64_t length);

    // Beyond Length(): -99949 and nothing read. A failure leaves the
    // position where it was.
    CErrorState Read(uint32_t length, void* buffer) override;
    // A position that no data file holds: -99949. A failure leaves the
    // position and the length where they were.
    CErrorState Write(uint32_t length, const void* buffer) override;
    CErrorState Flush() override;

private:
    CQvtFileInfoSet& FileInfoSet() const;
};

} // namespace Qvt
