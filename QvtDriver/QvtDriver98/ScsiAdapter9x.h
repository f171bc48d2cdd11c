// CQvtScsiAdapter9x: the Windows 9x build's miniport glue. Its registration
// record is the Windows 9x port's (no adapter-control callback, interface
// type Internal), and filling it installs the file-system hook and the
// unload hook. It writes no "PnpInterface" key and, once found, starts no
// periodic node of its own: the port's timer runs while nodes are listed.
#pragma once

#include "QvtDriver/QvtDriverNT/ScsiAdapter.h"

namespace Qvt {

class CQvtScsiAdapter9x : public CQvtScsiAdapter {
public:
    // The portable values, sized as the Windows 9x record; then the
    // file-system hook (its context's error, -99990 from the real context)
    // and the unload hook (-99989, or -99995 when the build names none).
    CErrorState FillInitData(Nt::HW_INITIALIZATION_DATA& record) override;
    void StartTimer() override {}
};

} // namespace Qvt
