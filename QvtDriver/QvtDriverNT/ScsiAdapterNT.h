// CQvtScsiAdapterNT: the NT build's adapter. It registers the adapter-control
// callback and the Isa interface type with the port, writes the volatile
// "PnpInterface" key that names the interface type, and, once the port has
// found it, remembers the port device whose control requests the hook takes.
#pragma once

#include "QvtDriver/QvtDriverNT/ScsiAdapter.h"

namespace Qvt {

class CQvtScsiAdapterNT : public CQvtScsiAdapter {
public:
    CErrorState FillInitData(Nt::HW_INITIALIZATION_DATA& record) override;
    // "PnpInterface" under the Parameters key, volatile, with a DWORD 1
    // named after the type in decimal: -99976 with the status on a registry
    // failure.
    CErrorState RegisterPnpInterface(Nt::INTERFACE_TYPE interfaceType) override;
    Nt::ULONG FindAdapter(Nt::PVOID deviceExtension, Nt::PVOID context, Nt::PVOID busInformation,
                          Nt::PCHAR argumentString, Nt::PPORT_CONFIGURATION_INFORMATION config,
                          Nt::PBOOLEAN again) override;
};

} // namespace Qvt
