#include "Platform/Win32/ProfileApi.h"

#include <cstring>
#include <optional>
#include <string>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/HostPath.h"
#include "Platform/Win32/IniDocument.h"

namespace Qvt::Win32 {
namespace {

// The document of a Windows path; false with the Win32 error set.
bool LoadDocument(LPCSTR fileName, CIniDocument& document, std::string& hostPath)
{
    if (const DWORD error = HostPath(fileName, hostPath); error != ERROR_SUCCESS)
        return FailWith(error) != FALSE;
    return document.Load(hostPath);
}

std::optional<std::string> ReadValue(LPCSTR appName, LPCSTR keyName, LPCSTR fileName)
{
    CIniDocument document;
    std::string hostPath;
    if (!LoadDocument(fileName, document, hostPath))
        return std::nullopt;
    std::optional<std::string> value = document.Value(appName, keyName);
    if (!value)
        SetLastError(ERROR_FILE_NOT_FOUND);
    return value;
}

} // namespace

DWORD GetPrivateProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR defaultValue, LPSTR returnedString,
                               DWORD size, LPCSTR fileName)
{
    if (appName == nullptr || keyName == nullptr || returnedString == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (size == 0)
        return 0;
    const std::optional<std::string> value = ReadValue(appName, keyName, fileName);
    const std::string text = value ? *value : std::string(defaultValue != nullptr ? defaultValue : "");
    const size_t copied = std::min<size_t>(text.size(), size - 1);
    std::memcpy(returnedString, text.data(), copied);
    returnedString[copied] = '\0';
    return static_cast<DWORD>(copied);
}

UINT GetPrivateProfileIntA(LPCSTR appName, LPCSTR keyName, int defaultValue, LPCSTR fileName)
{
    if (appName == nullptr || keyName == nullptr)
        return static_cast<UINT>(defaultValue);
    const std::optional<std::string> value = ReadValue(appName, keyName, fileName);
    return value ? ProfileNumber(*value) : static_cast<UINT>(defaultValue);
}

UINT ProfileNumber(std::string_view value)
{
    size_t at = 0;
    const bool negative = !value.empty() && value[0] == '-';
    if (negative || (!value.empty() && value[0] == '+'))
        ++at;
    UINT number = 0;
    for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at)
        number = number * 10 + static_cast<UINT>(value[at] - '0');
    return negative ? 0 - number : number;
}

BOOL WritePrivateProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR string, LPCSTR fileName)
{
    if (appName == nullptr)
        return FailWith(ERROR_INVALID_PARAMETER);
    CIniDocument document;
    std::string hostPath;
    if (!LoadDocument(fileName, document, hostPath))
        return FALSE;
    if (keyName == nullptr)
        document.RemoveSection(appName);
    else if (string == nullptr)
        document.RemoveKey(appName, keyName);
    else
        document.SetValue(appName, keyName, string);
    return document.Save(hostPath) ? TRUE : FALSE;
}

} // namespace Qvt::Win32
