// The DirectSound subset the CD-audio player calls, over a sink of our own
// (AudioSink.h): the sound object of the default device, one kind of
// secondary buffer that plays its memory as a ring, looping or once, and the
// buffer's position notifications, which signal Win32 events
// (Platform/Win32/EventApi.h) as the play position reaches their offsets.
//
// The interfaces keep the platform's reference counts: what a creator or
// QueryInterface hands out is released with Release, and an object goes when
// its last reference does. A buffer keeps its sound object's output open.
#pragma once

#include <cstdint>

#include "Base/Win32Types.h"
#include "Platform/Messages/MessageTypes.h"

namespace Qvt::Audio {

using Win32::DWORD;
using Win32::HANDLE;
using Win32::HWND;
using Win32::LPVOID;
using Win32::WORD;
using HRESULT = int32_t;

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
    friend bool operator==(const GUID&, const GUID&) = default;
};

// {B0210783-89CD-11D0-AF08-00A0C925CD16}
inline constexpr GUID IID_IDirectSoundNotify = {
    0xB0210783, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};

inline constexpr HRESULT DS_OK = 0;
inline constexpr auto DSERR_ALLOCATED = static_cast<HRESULT>(0x8878000A);
inline constexpr auto DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032);
inline constexpr auto DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064);
inline constexpr auto DSERR_NODRIVER = static_cast<HRESULT>(0x88780078);
inline constexpr auto DSERR_BUFFERLOST = static_cast<HRESULT>(0x88780096);
inline constexpr auto DSERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057);
inline constexpr auto DSERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr auto DSERR_NOINTERFACE = static_cast<HRESULT>(0x80004002);

inline constexpr DWORD DSSCL_NORMAL = 1;
inline constexpr DWORD DSSCL_PRIORITY = 2;
inline constexpr DWORD DSSCL_EXCLUSIVE = 3;
inline constexpr DWORD DSSCL_WRITEPRIMARY = 4;

inline constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x00000001;
inline constexpr DWORD DSBCAPS_CTRLPAN = 0x00000040;
inline constexpr DWORD DSBCAPS_CTRLPOSITIONNOTIFY = 0x00000100;
inline constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x00008000;
inline constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;

inline constexpr DWORD DSBPLAY_LOOPING = 0x00000001;
inline constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x00000002;

inline constexpr WORD WAVE_FORMAT_PCM = 1;

#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

// dwSize is the platform's 32-bit record size, 36 (kDsBufferDescSize), which
// the callers write; the pointer is wider here.
struct DSBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    WAVEFORMATEX* lpwfxFormat;
    GUID guid3DAlgorithm;
};
inline constexpr DWORD kDsBufferDescSize = 36;

struct DSBPOSITIONNOTIFY {
    DWORD dwOffset;
    HANDLE hEventNotify;
};

class IDirectSoundBuffer;

class IUnknownLike {
public:
    virtual DWORD AddRef() = 0;
    virtual DWORD Release() = 0;

protected:
    virtual ~IUnknownLike() = default;
};

class IDirectSound : public IUnknownLike {
public:
    // Any level is taken; the output is shared with nobody here.
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
    // A secondary buffer: PCM of 1 or 2 channels and 8 or 16 bits, a size
    // that holds whole blocks (at least 4 bytes, at most 16 MiB). A primary
    // buffer is not made (DSERR_INVALIDCALL); a bad record DSERR_INVALIDPARAM,
    // a format other than that DSERR_BADFORMAT. `outer` must be null.
    virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* description, IDirectSoundBuffer** buffer,
                                      void* outer) = 0;
};

// A buffer starts stopped at position 0, its memory silence.
class IDirectSoundBuffer : public IUnknownLike {
public:
    // IID_IDirectSoundNotify, for a buffer made with
    // DSBCAPS_CTRLPOSITIONNOTIFY; DSERR_NOINTERFACE otherwise.
    virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
    // The range [offset, offset + bytes) of the ring, in two parts when it
    // wraps (the second part null and 0 when it does not).
    // DSBLOCK_ENTIREBUFFER locks the whole ring. DSERR_BUFFERLOST while the
    // output is lost.
    virtual HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* part1, DWORD* bytes1, LPVOID* part2, DWORD* bytes2,
                         DWORD flags) = 0;
    // Hands written parts back; their bytes count as filled.
    virtual HRESULT Unlock(LPVOID part1, DWORD bytes1, LPVOID part2, DWORD bytes2) = 0;
    // Starts playing at the current position, looping with DSBPLAY_LOOPING,
    // else up to the ring's end. DSERR_BUFFERLOST while the output is lost.
    virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
    // Stops where the play position stands.
    virtual HRESULT Stop() = 0;
    // A block-aligned offset inside the ring.
    virtual HRESULT SetCurrentPosition(DWORD position) = 0;
    // The play position, and the write position a little ahead of it.
    virtual HRESULT GetCurrentPosition(DWORD* play, DWORD* write) = 0;
    // Takes a lost output back (DS_OK when it was not lost); the output's
    // answer when it cannot be had.
    virtual HRESULT Restore() = 0;
};

class IDirectSoundNotify : public IUnknownLike {
public:
    // Each offset's event is signalled when the play position reaches it
    // while the buffer plays; Play at an offset reaches it at once. Offsets
    // inside the ring, events not null; only while the buffer is stopped
    // (DSERR_INVALIDCALL otherwise). A new call replaces the old list.
    virtual HRESULT SetNotificationPositions(DWORD count, const DSBPOSITIONNOTIFY* positions) = 0;
};

// The sound object of the default device (`device` null), over the sink the
// process's sink maker gives (AudioSink.h): the sink's open answer, e.g.
// DSERR_ALLOCATED while another program holds the device or DSERR_NODRIVER
// without one. Other devices: DSERR_NODRIVER.
HRESULT DirectSoundCreate(const GUID* device, IDirectSound** directSound, void* outer);

} // namespace Qvt::Audio
