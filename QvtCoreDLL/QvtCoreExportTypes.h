// The types that the core library's exports take and return, as the export
// table (QvtCoreExports.table) names them. The generated QvtCoreExports.h
// includes this first; objects the exports only pass by pointer are declared
// here, not defined, so a caller includes the modules whose objects it uses.
#pragma once

#include <cstdint>
#include <type_traits>

#include "Base/ErrorState.h"
#include "Base/Win32Types.h"
#include "Platform/Messages/MessageTypes.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Compress/CompressFactory.h"

class QApplication;
class CQvtImageDatabase;
class CDynHalvornHelper;
struct SPubKeyInfo;

namespace Qvt {

class CDynHalvornCallback;
class IWnAspi32;
class IQvtDriverAPI;
class SharedMemory;
struct QvtSharedBlock;
class CQvtDeviceMountInfo;
class CQvtMainHeader;
class CQvtUser;

// The error pair crosses the library's boundary as the out record an
// export's first argument points to: two 32-bit words, code then system
// error, and nothing else.
static_assert(sizeof(CErrorState) == 8 && alignof(CErrorState) == 4);
static_assert(std::is_standard_layout_v<CErrorState> && std::is_trivially_copyable_v<CErrorState>);

namespace Core {

using Win32::HANDLE;
using Win32::HWND;

// A unit on the virtual SCSI bus or a device of the ASPI layer: byte 0 zero
// (or a drive letter where an export says so), then path id, target id and
// LUN.
using QvtUnitAddress = uint32_t;

using CipherInfo = CCipherFactory::CipherInfo;
using CipherModeInfo = CCipherFactory::CipherModeInfo;
using CompressInfo = CCompressFactory::CompressInfo;

// The work that QvtRunWithBusyDialog runs under its dialog: it fills and
// returns the pair its first argument points to.
using QvtBusyCallback = CErrorState* (*)(CErrorState* error, void* firstDatum, void* secondDatum);

} // namespace Core
} // namespace Qvt
