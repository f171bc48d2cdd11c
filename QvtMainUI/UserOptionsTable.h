// The user's options as the options dialog edits them: one table of every
// value it loads and saves (key, name, type, default), in the order the
// dialog saves them. Integers and booleans are REG_DWORD (a boolean reads
// true when non-zero), texts REG_SZ in code page 936; a value that is
// missing or of another type reads as its default, and a key that is
// missing leaves all of its values missing.
//
// Other values under the same keys belong to other parts of the system:
// "Skin" to the console's skin menu, "LastUpdateDate" and
// "DisableAutoUpdateMsgBox" to the version check.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "Shared/Common/SecretText.h"

namespace Qvt {

// The values as stored; loading gives each missing one its row's default.
struct SUserOptions {
    bool singleInstance = false;
    bool addAllImagesToDatabase = false;
    int32_t actionAfterCloseMainWin = 0;
    int32_t actionWhenSysSuspend = 0;
    int32_t defCompressAlgorithm = 0;
    int32_t defCompressLevel = 0;
    int32_t defCipherAlgorithm = 0;
    int32_t defCipherMode = 0;
    int32_t autoUpdateInterval = 0; // days; 0 never
    bool proxyEnabled = false;
    int32_t proxyType = 0; // 0 HTTP, 1 SOCKS4, 2 SOCKS4A, 3 SOCKS5; -1 none chosen
    std::string proxyAddr; // code page 936
    int32_t proxyPort = 0;
    std::string userName; // code page 936
    CSecretText userPasswd; // code page 936; stored protected
};

// The keys: HKCU "...\Options", its copy in HKLM, HKCU "...\AutoUpdate".
enum class EOptionKey : uint8_t { UserOptions, MachineOptions, AutoUpdate };

// What the dialog does with a row: the HKCU copy of "ActionWhenSysSuspend"
// is only written; the dialog reads the machine's copy, which the service
// reads too.
inline constexpr uint8_t kOptionLoad = 0x1;
inline constexpr uint8_t kOptionSave = 0x2;

struct SUserOptionRow {
    EOptionKey key;
    const char* name;
    // The value's type is its field's: bool, int32_t, a text, a password.
    std::variant<bool SUserOptions::*, int32_t SUserOptions::*, std::string SUserOptions::*,
                 CSecretText SUserOptions::*>
        field;
    int32_t defaultValue; // numbers and booleans; texts default to empty
    uint8_t use;
};

extern const SUserOptionRow kUserOptionRows[];
extern const size_t kUserOptionRowCount;

// Every loaded row's value, or its default.
SUserOptions LoadUserOptions();

// Writes every saved row in table order, each key opened for writing (made
// when missing) when its first row comes. Stops at the first key that
// cannot be opened or value that cannot be written and answers false; what
// was written stays written. The password goes in its protected form, which
// needs the module's cipher factory.
bool SaveUserOptions(const SUserOptions& options);

} // namespace Qvt
