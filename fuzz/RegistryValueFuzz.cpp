// Arbitrary stored values through the decoder behind RegQueryValueExA and the
// typed readers: nothing crashes; a value that the Win32 calls can hand over
// comes back to the same value when written through them again; one they
// cannot hand over is a text with no code page 936 form.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Win32Error.h"
#include "Platform/Registry/RegValue.h"
#include "Platform/Win32/RegistryApi.h"

namespace {

using namespace Qvt::Registry;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The first byte picks the type: the kinds that are decoded, and others.
constexpr uint32_t kTypes[] = {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD, 0x4000};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const SRegValue stored{kTypes[data[0] % std::size(kTypes)], std::vector<uint8_t>(data + 1, data + size)};

    std::string_view text;
    uint32_t number = 0;
    std::vector<std::string> texts;
    const bool isText = DecodeText(stored, text);
    const bool isDword = DecodeDword(stored, number);
    const bool isList = DecodeMultiString(stored, texts);
    Check(isText + isDword + isList <= 1);
    Check((CheckStoredValue(stored) == ERegStatus::Success) == (!IsTextType(stored.type) || isText || isList));

    std::vector<uint8_t> ansi;
    const Qvt::Win32::LONG answer = Qvt::Win32::AnsiValueFromStored(stored, ansi);
    if (answer != 0) {
        Check(IsTextType(stored.type) &&
              answer == static_cast<Qvt::Win32::LONG>(Qvt::Win32::ERROR_NO_UNICODE_TRANSLATION));
        return 0;
    }
    if (IsTextType(stored.type))
        Check(!ansi.empty() && ansi.back() == 0);
    SRegValue back;
    Check(Qvt::Win32::StoredValueFromAnsi(stored.type, ansi.data(), static_cast<Qvt::Win32::DWORD>(ansi.size()),
                                          back) == 0);
    std::string_view backText;
    std::vector<std::string> backTexts;
    if (isText)
        Check(DecodeText(back, backText) && backText == text);
    else if (isList)
        Check(DecodeMultiString(back, backTexts) && backTexts == texts);
    else
        Check(back == stored);
    return 0;
}
