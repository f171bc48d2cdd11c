// One interface method's frames derived from its signature: given the method
// and the direction of each argument, SWireCall makes both the proxy's call
// (write the request, send it, read the reply into the caller's outputs) and
// the stub's (read the request, call the object, write the reply).
//
//     SWireCall<eSlot_Thing, &IThing::Thing, In, Out, InOut>
//
// A request carries the In and InOut arguments in order, a reply what the
// Out and InOut pointers point at, in order. Numbers cross as their
// little-endian bytes (BYTE one, DWORD and LONG four), texts as a count of
// UTF-16 units and the units, pairs as the signed code and the unsigned
// system error. The proxy's frames are wiped after use, as some carry a
// passphrase; so are the texts it read.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Base/ErrorState.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Marshal.h"

namespace Qvt::WireCall {

using Com::CChannel;
using Com::CWireReader;
using Com::CWireWriter;
using Win32::BSTR;
using Win32::HRESULT;

// How each type of argument crosses: Put writes a value, Take reads one
// (false when it cannot be made). Any other type is refused at compile time.
template <class T>
void Put(CWireWriter& out, T value) = delete;
template <class T>
bool Take(CWireReader& in, T& value) = delete;

inline void Put(CWireWriter& out, Win32::BYTE value) { out.U8(value); }
inline void Put(CWireWriter& out, Win32::DWORD value) { out.U32(value); }
inline void Put(CWireWriter& out, Win32::LONG value) { out.I32(value); }
inline void Put(CWireWriter& out, BSTR text) { out.String({text ? text : u"", Win32::SysStringLen(text)}); }
inline void Put(CWireWriter& out, const CErrorState& pair)
{
    out.I32(pair.ErrorCode());
    out.U32(pair.SystemError());
}

inline bool Take(CWireReader& in, Win32::BYTE& value) { return value = in.U8(), true; }
inline bool Take(CWireReader& in, Win32::DWORD& value) { return value = in.U32(), true; }
inline bool Take(CWireReader& in, Win32::LONG& value) { return value = in.I32(), true; }
inline bool Take(CWireReader& in, CErrorState& pair)
{
    const int32_t code = in.I32();
    pair = {code, in.U32()};
    return true;
}
// The text replaces the one held; the units read are wiped.
inline bool Take(CWireReader& in, BSTR& text)
{
    std::u16string units = in.String();
    Win32::SysFreeString(text);
    text = in.Failed() ? nullptr : Win32::SysAllocStringLen(units.data(), static_cast<Win32::UINT>(units.size()));
    volatile char16_t* unit = units.data();
    for (size_t i = 0; i < units.size(); ++i)
        unit[i] = 0;
    return text != nullptr;
}

// What a side holds of an argument while the call crosses; a text is freed
// (and wiped) when it goes.
template <class T>
struct SHeld {
    T value{};
};

template <>
struct SHeld<BSTR> {
    BSTR value = nullptr;

    SHeld() = default;
    SHeld(const SHeld&) = delete;
    SHeld& operator=(const SHeld&) = delete;
    ~SHeld() { Win32::SysFreeString(value); }
};

// Which way an argument crosses: a value goes in; what a pointer points at
// comes back, or goes in and comes back. A BSTR is a text given in.
enum class EPass { In, Out, InOut };

template <class Param>
inline constexpr bool kPointsOut = std::is_pointer_v<Param> && !std::is_same_v<Param, BSTR>;

template <EPass Pass, class Param>
using PassedType = std::conditional_t<Pass == EPass::In, Param, std::remove_pointer_t<Param>>;

// An argument as the proxy has it: the caller's value or pointer, and what
// the reply says of the pointer until the whole reply is read.
template <EPass Pass, class Param>
class CProxyArg {
    static_assert((Pass == EPass::In) != kPointsOut<Param>, "values go in, pointers come back");
    using Type = PassedType<Pass, Param>;

public:
    explicit CProxyArg(Param arg) : mArg(arg) {}

    bool Given() const
    {
        if constexpr (Pass == EPass::In)
            return true;
        else
            return mArg != nullptr;
    }
    void Send(CWireWriter& out) const
    {
        if constexpr (Pass == EPass::In)
            Put(out, mArg);
        else if constexpr (Pass == EPass::InOut)
            Put(out, *mArg);
    }
    void Receive(CWireReader& in)
    {
        if constexpr (Pass != EPass::In)
            Take(in, mReceived.value);
    }
    // A text the caller held gives way to the one received.
    void Hand()
    {
        if constexpr (Pass != EPass::In) {
            if constexpr (std::is_same_v<Type, BSTR>)
                Win32::SysFreeString(*mArg);
            *mArg = std::exchange(mReceived.value, Type{});
        }
    }

private:
    Param mArg;
    SHeld<Type> mReceived;
};

// An argument as the stub has it: read from the request, or made empty for
// an output; handed to the call (an output by its address, so the object
// may replace a text); what an output holds goes back.
template <EPass Pass, class Param>
class CStubArg {
    static_assert((Pass == EPass::In) != kPointsOut<Param>, "values go in, pointers come back");
    using Type = PassedType<Pass, Param>;

public:
    bool Receive(CWireReader& in) { return Pass == EPass::Out || Take(in, mHeld.value); }
    Param Arg()
    {
        if constexpr (Pass == EPass::In)
            return mHeld.value;
        else
            return &mHeld.value;
    }
    void Send(CWireWriter& out) const
    {
        if constexpr (Pass != EPass::In)
            Put(out, mHeld.value);
    }

private:
    SHeld<Type> mHeld;
};

template <uint16_t Slot, auto Method, EPass... Passes>
struct SWireCall;

template <uint16_t Slot, class Interface, class... Params, HRESULT (Interface::*Method)(Params...),
          EPass... Passes>
struct SWireCall<Slot, Method, Passes...> {
    static_assert(sizeof...(Params) == sizeof...(Passes), "a direction for every argument");
    static constexpr uint16_t kSlot = Slot;
    using Arguments = std::tuple<Params...>;

    // The proxy's call: E_POINTER for a missing output, before anything is
    // sent. The outputs change only when the reply was S_OK and whole;
    // RPC_E_INVALID_DATAPACKET when it was S_OK but not whole.
    static HRESULT Forward(CChannel& channel, Params... values)
    {
        std::tuple<CProxyArg<Passes, Params>...> args{values...};
        return std::apply([&](auto&... arg) { return Exchange(channel, arg...); }, args);
    }

    // The stub's call: false when the request breaks the protocol; else the
    // object's answer in `result` and its outputs in `out`, whatever the
    // answer.
    static bool Serve(Interface& object, CWireReader& in, CWireWriter& out, HRESULT& result)
    {
        std::tuple<CStubArg<Passes, Params>...> args;
        return std::apply([&](auto&... arg) { return Answer(object, in, out, result, arg...); }, args);
    }

private:
    template <class... Args>
    static HRESULT Exchange(CChannel& channel, Args&... args)
    {
        if (!(args.Given() && ...))
            return Win32::E_POINTER;
        CWireWriter request;
        (args.Send(request), ...);
        std::vector<uint8_t> reply;
        HRESULT result = channel.Call(kSlot, request, reply);
        request.Wipe();
        if (result == Win32::S_OK) {
            CWireReader reader(reply);
            (args.Receive(reader), ...);
            if (reader.Finish())
                (args.Hand(), ...);
            else
                result = Win32::RPC_E_INVALID_DATAPACKET;
        }
        volatile uint8_t* byte = reply.data();
        for (size_t i = 0; i < reply.size(); ++i)
            byte[i] = 0;
        return result;
    }

    template <class... Args>
    static bool Answer(Interface& object, CWireReader& in, CWireWriter& out, HRESULT& result, Args&... args)
    {
        if (!(args.Receive(in) && ...) || !in.Finish())
            return false;
        result = (object.*Method)(args.Arg()...);
        (args.Send(out), ...);
        return true;
    }
};

} // namespace Qvt::WireCall
