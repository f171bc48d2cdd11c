// What the device tree asks of the image list: the kind of the image at a
// path as its row knows it, and a refresh of the rows of a path, after a
// unit's image changed. Paths are UTF-8 Windows paths, compared exactly.
#pragma once

#include <cstdint>
#include <string>

namespace Qvt {

class IImageRows {
public:
    virtual ~IImageRows() = default;
    // The device type of the image at `path` (MEM_DISK_IMAGE_TYPE, ...) as
    // its row knows it; false when no row has the path or its image cannot
    // be read.
    virtual bool RowImageType(const std::string& path, uint32_t& imageType) = 0;
    // Reads again the image of every row whose path is `path` (never empty).
    virtual void RefreshImageRows(const std::string& path) = 0;
    // Reads every row again: the units were listed anew.
    virtual void RefreshAllImageRows() = 0;
};

// An image list without rows.
class CNoImageRows final : public IImageRows {
public:
    bool RowImageType(const std::string&, uint32_t&) override { return false; }
    void RefreshImageRows(const std::string&) override {}
    void RefreshAllImageRows() override {}
};

} // namespace Qvt
