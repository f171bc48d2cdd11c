// Small exports every program shares: the liveness ping of another
// program's window, the text of a byte size, the lists of ciphers, modes and
// compressors for choice lists, and the conversion of an image's data-file
// names between their stored and their mounted form.
#include "Base/LastError.h"
#include "Platform/Messages/WindowApi.h"
#include "QvtCoreDLL/Analyst/DataFilePaths.h"
#include "QvtCoreDLL/DLLInitHelper.h"
#include "QvtCoreDLL/Exports/ByteSizeText.h"
#include "QvtCoreDLL/Exports/ExportGuard.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"

namespace Qvt::Core {
namespace {

// The factories, or null when the library's start failed to make them: the
// lists are then empty.
const CCipherFactory* Ciphers()
{
    return gDLLInitHelper.IsError() ? nullptr : CCipherFactory::Instance();
}

const CCompressFactory* Compressors()
{
    return gDLLInitHelper.IsError() ? nullptr : CCompressFactory::Instance();
}

// How long a ping waits for the window's answer.
constexpr uint32_t kPingTimeout = 10000;

} // namespace

CErrorState* QvtPingWindow(CErrorState* error, HWND window)
{
    QVT_ASSERT(error != nullptr);
    Win32::DWORD_PTR answer = 0;
    if (Win32::SendMessageTimeoutA(window, WM_QVT_PING, 0, 0, Win32::SMTO_NORMAL, kPingTimeout, &answer) == 0)
        error->SetError(0, Win32::GetLastError());
    else if (answer == 0) // a window that does not know the message
        error->SetError(eQvtError_InvalidArgument);
    else
        error->ClearError();
    return error;
}

void QvtFormatByteSize(uint64_t byteCount, char* buffer, uint32_t bufferSize)
{
    FormatByteSize(byteCount, buffer, bufferSize);
}

uint32_t QvtGetCipherCount()
{
    const CCipherFactory* ciphers = Ciphers();
    return ciphers != nullptr ? ciphers->GetCipherCount() : 0;
}

bool QvtGetCipherInfo(uint32_t index, CipherInfo* info)
{
    const CCipherFactory* ciphers = Ciphers();
    return ciphers != nullptr && ciphers->GetCipherInfo(index, info);
}

bool QvtFindCipherInfo(uint32_t id, CipherInfo* info)
{
    const CCipherFactory* ciphers = Ciphers();
    return ciphers != nullptr && ciphers->FindCipherInfo(static_cast<int32_t>(id), info);
}

uint32_t QvtGetCipherModeCount()
{
    const CCipherFactory* ciphers = Ciphers();
    return ciphers != nullptr ? ciphers->GetModeCount() : 0;
}

bool QvtGetCipherModeInfo(uint32_t index, CipherModeInfo* info)
{
    const CCipherFactory* ciphers = Ciphers();
    return ciphers != nullptr && ciphers->GetModeInfo(index, info);
}

bool QvtFindCipherModeInfo(uint32_t id, CipherModeInfo* info)
{
    const CCipherFactory* ciphers = Ciphers();
    return ciphers != nullptr && ciphers->FindModeInfo(static_cast<int32_t>(id), info);
}

uint32_t QvtGetCompressCount()
{
    const CCompressFactory* compressors = Compressors();
    return compressors != nullptr ? compressors->GetCompressCount() : 0;
}

bool QvtGetCompressInfo(uint32_t index, CompressInfo* info)
{
    QVT_ASSERT(info != nullptr);
    const CCompressFactory* compressors = Compressors();
    // The factory takes an index past its rows for a programming error; a
    // caller's index is checked here, as for the ciphers.
    return compressors != nullptr && index < compressors->GetCompressCount() &&
           compressors->GetCompressInfo(index, *info);
}

bool QvtFindCompressInfo(uint32_t id, CompressInfo* info)
{
    QVT_ASSERT(info != nullptr);
    const CCompressFactory* compressors = Compressors();
    return compressors != nullptr && compressors->FindCompressInfo(static_cast<int32_t>(id), *info);
}

CErrorState* QvtMakeDataFilePathsAbsolute(CErrorState* error, const char* controlFilePath,
                                          CQvtDeviceMountInfo* mountInfo)
{
    QVT_ASSERT(controlFilePath && mountInfo);
    return AnswerPair(error, [&] { return MakeDataFilePathsAbsolute(controlFilePath, *mountInfo); });
}

CErrorState* QvtMakeDataFilePathsRelative(CErrorState* error, const char* controlFilePath,
                                          CQvtDeviceMountInfo* mountInfo)
{
    QVT_ASSERT(controlFilePath && mountInfo);
    return AnswerPair(error, [&] { return MakeDataFilePathsRelative(controlFilePath, *mountInfo); });
}

} // namespace Qvt::Core
