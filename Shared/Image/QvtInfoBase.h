// The base of every mount-info record. A record tree (device record, data-file
// set, CD sessions, compress indexes) is kept as objects and serialised into
// one flat little-endian buffer; this class fixes the protocol of the whole
// tree: import, export, exact export size, validation and clearing. Callers
// use the non-virtual operations; each record overrides the Do* hooks, and a
// record hands its nested records to their own Import and Export.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtMemory.h"

namespace Qvt {

class CQvtInfoBase : public CErrorState, public CHeapObject {
public:
    virtual ~CQvtInfoBase() = default;
    CQvtInfoBase(const CQvtInfoBase&) = delete;
    CQvtInfoBase& operator=(const CQvtInfoBase&) = delete;

    // Reads this record and the records nested in it from `buffer`, starting
    // at `used`, then validates the whole subtree. On success `used` lies just
    // behind the last byte read and never beyond `bufferLength`. A failed
    // import leaves the object half filled: clear or delete it.
    CErrorState Import(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used);
    // Writes this record and its nested records at `used` and moves `used`
    // behind them; a buffer too small for them gives -99980.
    CErrorState Export(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const;
    // The exact number of bytes Export writes.
    uint32_t GetSizeForExport() const { return DoGetSizeForExport(); }
    CErrorState Validate() const { return DoValidate(); }
    // Back to the values of a new record, nested records released.
    void Clear() { DoClear(); }

protected:
    CQvtInfoBase() = default;

    // Defaults for a record without fields: nothing read or written, size 0,
    // always valid, nothing to clear.
    virtual CErrorState DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used);
    virtual CErrorState DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const;
    virtual uint32_t DoGetSizeForExport() const { return 0; }
    virtual CErrorState DoValidate() const { return {}; }
    virtual void DoClear() {}
};

} // namespace Qvt
