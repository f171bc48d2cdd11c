/*
 * Defines the table of every option value the options dialog handles, and loads or saves an
 * SUserOptions by walking that table. LoadUserOptions opens each of the three keys in turn and
 * applies only the rows of that key that are marked for loading. SaveUserOptions walks the rows in
 * table order and opens a writable key each time the row's key changes. Because the table keeps
 * the rows of each key together, each key is opened once. Each row is dispatched on the pointer
 * type held in its field variant, to a DWORD, REG_SZ or proxy-password reader or writer.
 */
#include "QvtMainUI/UserOptionsTable.h"

#include <optional>

#include "Base/Win32Error.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtCoreDLL/Settings/UserOptions.h"
#include "QvtCoreDLL/Update/AutoUpdateSettings.h"
#include "Shared/Common/ProxyPassword.h"

namespace Qvt {

using namespace Win32;

namespace {

// Short aliases keep the table's columns aligned.
constexpr EOptionKey kUser = EOptionKey::UserOptions;
constexpr EOptionKey kMachine = EOptionKey::MachineOptions;
constexpr EOptionKey kUpdate = EOptionKey::AutoUpdate;
// A kBoth row is both loaded and saved. The HKCU "ActionWhenSysSuspend" row has only kOptionSave,
// so the loaded value comes from the HKLM row.
constexpr uint8_t kBoth = kOptionLoad | kOptionSave;

} // namespace

// clang-format off
const SUserOptionRow kUserOptionRows[] = {
    {kUser,    "TrueIfSingleInstance",     &SUserOptions::singleInstance,          1,  kBoth},
    {kUser,    "TrueIfAddAllImageToImgDB", &SUserOptions::addAllImagesToDatabase,  1,  kBoth},
    {kUser,    "ActionWhenSysSuspend",     &SUserOptions::actionWhenSysSuspend,    1,  kOptionSave},
    {kUser,    "ActionAfterCloseMainWin",  &SUserOptions::actionAfterCloseMainWin, 1,  kBoth},
    {kUser,    "DefCompressAlgorithm",     &SUserOptions::defCompressAlgorithm,    1,  kBoth},
    {kUser,    "DefCompressLevel",         &SUserOptions::defCompressLevel,        3,  kBoth},
    {kUser,    "DefCipherAlgorithm",       &SUserOptions::defCipherAlgorithm,      3,  kBoth},
    {kUser,    "DefCipherMode",            &SUserOptions::defCipherMode,           2,  kBoth},
    {kMachine, "ActionWhenSysSuspend",     &SUserOptions::actionWhenSysSuspend,    1,  kBoth},
    {kUpdate,  "AutoUpdateInterval",       &SUserOptions::autoUpdateInterval,      kDefaultAutoUpdateInterval, kBoth},
    {kUpdate,  "ProxyEnabled",             &SUserOptions::proxyEnabled,            0,  kBoth},
    {kUpdate,  "ProxyType",                &SUserOptions::proxyType,               -1, kBoth},
    {kUpdate,  "ProxyAddr",                &SUserOptions::proxyAddr,               0,  kBoth},
    {kUpdate,  "ProxyPort",                &SUserOptions::proxyPort,               0,  kBoth},
    {kUpdate,  "UserName",                 &SUserOptions::userName,                0,  kBoth},
    {kUpdate,  kProxyPasswordValueName,    &SUserOptions::userPasswd,              0,  kBoth},
};
// clang-format on
const size_t kUserOptionRowCount = sizeof(kUserOptionRows) / sizeof(kUserOptionRows[0]);

namespace {

// One handler per type of a row's field.
template <class... Handlers>
struct SOverloaded : Handlers... {
    using Handlers::operator()...;
};
// This deduction guide lets SOverloaded{lambda, ...} deduce its handler types from the lambdas
// passed to std::visit.
template <class... Handlers>
SOverloaded(Handlers...) -> SOverloaded<Handlers...>;

// Only the machine copy of the options lives under HKLM. The user options and the update key are
// both under HKCU.
HKEY RootOf(EOptionKey key)
{
    return key == EOptionKey::MachineOptions ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// The HKLM copy uses the same path as the HKCU options. Only the update rows go to kAutoUpdateKey.
const char* PathOf(EOptionKey key)
{
    return key == EOptionKey::AutoUpdate ? kAutoUpdateKey : kQvtOptionsKey;
}

// Fills the field a row points to from `key`. The field's type chooses how the value is read.
void LoadRow(HKEY key, const SUserOptionRow& row, SUserOptions& options)
{
    // number starts as the row's default and keeps it unless ReadDwordValue stores another value.
    // For proxyType's -1 this is 0xFFFFFFFF, and the int32_t cast below turns it back into -1.
    uint32_t number = static_cast<uint32_t>(row.defaultValue);
    std::visit(SOverloaded{
                   [&](bool SUserOptions::*field) {
                       ReadDwordValue(key, row.name, number);
                       options.*field = number != 0;
                   },
                   [&](int32_t SUserOptions::*field) {
                       ReadDwordValue(key, row.name, number);
                       options.*field = static_cast<int32_t>(number);
                   },
                   [&](std::string SUserOptions::*field) {
                       // A text that cannot be read ends up empty, whatever ReadTextValue left in
                       // the string.
                       if (!ReadTextValue(key, row.name, options.*field))
                           (options.*field).clear();
                   },
                   // A password that cannot be recovered is the empty one.
                   [&](CSecretText SUserOptions::*field) {
                       // The key is null when it could not be opened. The password is then left as
                       // the default-constructed value, and the read's result is dropped.
                       if (key != nullptr)
                           (void)ReadProxyPassword(key, options.*field);
                   },
               },
               row.field);
}

// Writes one row's field under `key` and answers whether the write succeeded. Integers go out as
// their unsigned bit pattern, so -1 is stored as 0xFFFFFFFF.
bool SaveRow(HKEY key, const SUserOptionRow& row, const SUserOptions& options)
{
    const auto writeDword = [&](uint32_t value) { return WriteDwordValue(key, row.name, value); };
    return std::visit(SOverloaded{
                          [&](bool SUserOptions::*field) { return writeDword(options.*field ? 1 : 0); },
                          [&](int32_t SUserOptions::*field) {
                              return writeDword(static_cast<uint32_t>(options.*field));
                          },
                          [&](std::string SUserOptions::*field) {
                              const std::string& text = options.*field;
                              // The REG_SZ size counts the terminating NUL: "proxy" is written as
                              // 6 bytes.
                              return RegSetValueExA(key, row.name, 0, REG_SZ,
                                                    reinterpret_cast<const BYTE*>(text.c_str()),
                                                    static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
                          },
                          [&](CSecretText SUserOptions::*field) {
                              // The password is written in its protected form. IsntError turns the
                              // result into the bool this visitor returns.
                              return WriteProxyPassword(key, (options.*field).View()).IsntError();
                          },
                      },
                      row.field);
}

} // namespace

SUserOptions LoadUserOptions()
{
    SUserOptions options;
    // The keys are visited in this fixed order. A key that does not exist only leaves its rows at
    // their defaults.
    for (const EOptionKey which : {EOptionKey::UserOptions, EOptionKey::MachineOptions, EOptionKey::AutoUpdate}) {
        // The key is opened without the flag that SaveUserOptions passes, so loading never creates
        // a key.
        const CSettingsKey key(RootOf(which), PathOf(which), false);
        for (const SUserOptionRow& row : kUserOptionRows) {
            if (row.key == which && (row.use & kOptionLoad) != 0)
                LoadRow(key.Get(), row, options);
        }
    }
    return options;
}

// Saves in table order and returns false at the first key that cannot be opened or value that
// cannot be written. Rows written before that point stay written.
bool SaveUserOptions(const SUserOptions& options)
{
    // opened starts empty, so the first saved row always opens its key.
    std::optional<CSettingsKey> key;
    std::optional<EOptionKey> opened;
    for (const SUserOptionRow& row : kUserOptionRows) {
        if ((row.use & kOptionSave) == 0)
            continue;
        if (opened != row.key) {
            // The previous key is released before the next one is opened.
            key.reset();
            key.emplace(RootOf(row.key), PathOf(row.key), true);
            opened = row.key;
        }
        // A null handle means the key could not be opened or created.
        if (key->Get() == nullptr || !SaveRow(key->Get(), row, options))
            return false;
    }
    return true;
}

} // namespace Qvt
