// Failures that tests plant in the kernel's file, registry and thread calls:
// the nth matching call from now, or every call whose object name matches a
// predicate, answers a chosen status; reads and writes may instead succeed
// having moved fewer bytes than asked (a short transfer). Pool failures are
// planted through Pool.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "Platform/Kernel/NtStatus.h"
#include "Platform/Kernel/NtTypes.h"

namespace Nt::Host {

enum class ECall : uint8_t {
    CreateFile,
    ReadFile,
    WriteFile,
    FlushBuffersFile,
    QueryInformationFile,
    OpenKey, // ZwOpenKey and ZwCreateKey
    QueryValueKey,
    SetValueKey,
    DeleteKey,
    CreateSystemThread,
};

// The nth call of `call` from now (1: the next one) answers `status`.
void FailNthCall(ECall call, uint32_t nth, NTSTATUS status);

// Every call of `call` about an object whose name matches answers `status`.
// The name is the object name in UTF-8 ("\??\Z:\...", "\Registry\Machine\...")
// of the file or key the call is about; a thread has none ("").
void FailCallsWhere(ECall call, std::function<bool(std::string_view name)> where, NTSTATUS status);

// The nth read or write (ECall::ReadFile, ECall::WriteFile) from now
// succeeds having moved only `transferred` bytes.
void ShortenNthTransfer(ECall call, uint32_t nth, ULONG transferred);

void ClearCallFaults();

} // namespace Nt::Host

namespace Nt::detail {

struct SFaultHit {
    NTSTATUS status;
    std::optional<ULONG> transferred;
};

// The kernel's side: whether this call is to fail, and how. A fault that
// fired for its nth call is gone.
std::optional<SFaultHit> TakeCallFault(Host::ECall call, std::string_view name);

} // namespace Nt::detail
