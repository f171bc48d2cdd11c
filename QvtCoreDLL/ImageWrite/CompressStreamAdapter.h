// Lets the ISO 9660 builder write into a compress stream helper: the
// builder's sink cannot return an error pair, so a failed write leaves as a
// thrown CComboError carrying the helper's pair, which the code that runs
// the builder catches.
#pragma once

#include <cstdint>

#include "QvtCoreDLL/ImageWrite/IsoStream.h"

namespace Qvt {

class CQvCompressStreamHelper;

class CCompressStreamAdapter : public CStream {
public:
    // `streamHelper` is not owned.
    explicit CCompressStreamAdapter(CQvCompressStreamHelper* streamHelper)
        : mStreamHelper(streamHelper) {}

    // Always 0.
    int Status() override { return 0; }
    // Hands the bytes to the helper and returns `length`; throws CComboError
    // with the helper's pair when it fails.
    uint32_t Write(const uint8_t* buffer, uint32_t length) override;

private:
    CQvCompressStreamHelper* mStreamHelper;
};

} // namespace Qvt
