// qvtreg: the registry's admin command. It reads and writes the hives of the
// state root ($QVT_ROOT) as the running user, e.g. to install "QVTROOT":
//
//   qvtreg set 'HKLM\Software\Brennix\Qvtarken' QVTROOT REG_SZ 'Z:\opt\qvtarken'
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Registry/RegKey.h"

namespace {

using namespace Qvt::Registry;

// Printed with each usage problem; main's argument counts follow the forms listed here.
constexpr const char* kUsage = R"(usage:
  qvtreg query  KEY [NAME]              print one value, or every value of KEY
  qvtreg set    [--volatile] KEY NAME TYPE [DATA...]
                                        write a value, making KEY when missing
  qvtreg delete KEY [NAME]              delete a value, or KEY with everything below it
  qvtreg list   KEY                     print the names of KEY's sub-keys
  qvtreg dump   [KEY]                   print KEY and everything below it
                                        (without KEY: HKLM and HKCU)

KEY   HKLM\path, HKCU\path or HKCR\path (also HKEY_LOCAL_MACHINE\..., and so on),
      or the kernel's \Registry\Machine\path
NAME  a value name; '' is the key's default value
TYPE  REG_SZ TEXT | REG_EXPAND_SZ TEXT | REG_MULTI_SZ TEXT... |
      REG_DWORD NUMBER (decimal or 0x...) | REG_BINARY HEX | REG_NONE
)";

struct SRootName {
    const char* shortName;
    const char* longName;
    ERegRoot root;
};

// Root names match either column without regard to case, so hklm, HKLM and hkey_local_machine all
// name the same hive.
constexpr SRootName kRoots[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", ERegRoot::LocalMachine},
    {"HKCU", "HKEY_CURRENT_USER", ERegRoot::CurrentUser},
    {"HKCR", "HKEY_CLASSES_ROOT", ERegRoot::ClassesRoot},
};

struct STypeName {
    const char* name;
    uint32_t type;
};

// Serves both directions: TypeName prints these names and Set looks them up. ParseData builds data
// only for REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD and REG_MULTI_SZ.
constexpr STypeName kTypes[] = {
    {"REG_NONE", REG_NONE},         {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ},
    {"REG_BINARY", REG_BINARY},     {"REG_DWORD", REG_DWORD}, {"REG_DWORD_BIG_ENDIAN", REG_DWORD_BIG_ENDIAN},
    {"REG_LINK", REG_LINK},         {"REG_MULTI_SZ", REG_MULTI_SZ}, {"REG_QWORD", REG_QWORD},
};

// Folds ASCII letters only, which covers the root and type names it compares.
bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
        if (upper(a[i]) != upper(b[i]))
            return false;
    }
    return true;
}

// Exit status 1 marks a registry failure; a usage error gives 2.
int Fail(std::string_view what, ERegStatus status)
{
    std::fprintf(stderr, "qvtreg: %.*s: %s\n", static_cast<int>(what.size()), what.data(), RegStatusText(status));
    return 1;
}

int Usage(const char* problem)
{
    std::fprintf(stderr, "qvtreg: %s\n%s", problem, kUsage);
    return 2;
}

// path views the command-line text, which lives for the whole run.
struct SKeyName {
    ERegRoot root = ERegRoot::LocalMachine;
    std::string_view path;
};

// A leading backslash means a kernel path, which SplitKernelPath splits. Otherwise the text before
// the first backslash names the root, and the rest is the path, left for CRegKey to validate. For
// example, "hkcu\Software\X" gives CurrentUser and "Software\X", and a bare "HKLM" gives the
// machine hive's root.
bool ParseKey(std::string_view text, SKeyName& key)
{
    if (text.starts_with('\\'))
        return SplitKernelPath(text, key.root, key.path) == ERegStatus::Success;
    const size_t slash = text.find('\\');
    const std::string_view rootName = text.substr(0, slash);
    for (const SRootName& root : kRoots) {
        if (EqualIgnoringCase(rootName, root.shortName) || EqualIgnoringCase(rootName, root.longName)) {
            key.root = root.root;
            key.path = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
            return true;
        }
    }
    return false;
}

std::string TypeName(uint32_t type)
{
    for (const STypeName& name : kTypes) {
        if (name.type == type)
            return name.name;
    }
    char text[32];
    // A type without a name prints by number, e.g. 0x12345678 as REG_TYPE_0x12345678.
    std::snprintf(text, sizeof text, "REG_TYPE_0x%" PRIX32, type);
    return text;
}

// Lowercase, two digits per byte, no separators: {0x01, 0xab} gives "01ab".
std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char pair[3];
    for (uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// One value as a line: name, type and data, separated by tabs. A value whose
// stored form is malformed for its type shows its bytes.
void PrintValue(const SRegNamedValue& value)
{
    std::string data;
    std::string_view text;
    uint32_t number = 0;
    std::vector<std::string> texts;
    // The decoders are tried in turn, and each refuses any other type. A value falls through to
    // hex when its type is not decoded here (REG_BINARY, REG_QWORD) or when its bytes are
    // malformed, such as a three-byte REG_DWORD.
    if (DecodeText(value.value, text)) {
        data = text;
    } else if (DecodeDword(value.value, number)) {
        char formatted[32];
        std::snprintf(formatted, sizeof formatted, "0x%08" PRIx32 " (%" PRIu32 ")", number, number);
        data = formatted;
    } else if (DecodeMultiString(value.value, texts)) {
        for (size_t i = 0; i < texts.size(); ++i)
            data += (i ? "\\0" : "") + texts[i];
    } else {
        data = Hex(value.value.data);
    }
    std::printf("%s\t%s\t%s\n", value.name.empty() ? "(default)" : value.name.c_str(),
                TypeName(value.value.type).c_str(), data.c_str());
}

int Query(const SKeyName& name, std::string_view keyText, const char* valueName)
{
    CRegKey key;
    if (const ERegStatus status = CRegKey::Open(name.root, name.path, ERegAccess::Read, key);
        status != ERegStatus::Success)
        return Fail(keyText, status);
    // One slot holds the named value when NAME is given; without NAME the vector goes to
    // ListValues instead.
    std::vector<SRegNamedValue> values(1);
    ERegStatus status;
    if (valueName) {
        values[0].name = valueName;
        status = key.QueryValue(valueName, values[0].value);
    } else {
        status = key.ListValues(values);
    }
    if (status != ERegStatus::Success)
        return Fail(valueName ? valueName : keyText, status);
    for (const SRegNamedValue& value : values)
        PrintValue(value);
    return 0;
}

// Turns the words after TYPE into a stored value; false sends Set to the usage message.
bool ParseData(uint32_t type, const std::vector<std::string>& data, SRegValue& value)
{
    // Takes exactly one word; MakeTextValue refuses text that is not UTF-8.
    if (type == REG_SZ || type == REG_EXPAND_SZ)
        return data.size() == 1 && MakeTextValue(data[0], type, value) == ERegStatus::Success;
    if (type == REG_MULTI_SZ)
        return MakeMultiStringValue(data, value) == ERegStatus::Success;
    if (type == REG_DWORD) {
        if (data.size() != 1 || data[0].empty())
            return false;
        char* end = nullptr;
        errno = 0;
        // Base 0 takes decimal, 0x hex and, by strtoull's rules, leading-zero octal: "0x10" gives
        // 16 and "010" gives 8. "4294967296" is over UINT32_MAX and is refused.
        const unsigned long long number = std::strtoull(data[0].c_str(), &end, 0);
        // A leading '-' is refused because strtoull would negate the number into a huge unsigned
        // one instead of failing.
        if (errno != 0 || *end != '\0' || number > UINT32_MAX || data[0][0] == '-')
            return false;
        value = MakeDwordValue(static_cast<uint32_t>(number));
        return true;
    }
    if (type == REG_BINARY || type == REG_NONE) {
        if (data.size() > 1)
            return false;
        // No word at all gives empty data, e.g. a REG_NONE value with no bytes.
        const std::string hex = data.empty() ? "" : data[0];
        if (hex.size() % 2 != 0)
            return false;
        value.type = type;
        value.data.clear();
        for (size_t i = 0; i < hex.size(); i += 2) {
            char* end = nullptr;
            const std::string pair = hex.substr(i, 2);
            const unsigned long byte = std::strtoul(pair.c_str(), &end, 16);
            // The first-digit check is needed because strtoul skips leading spaces and accepts a
            // sign, so pairs such as " f" or "-1" would otherwise parse. With it, "01ab" gives
            // {0x01, 0xab}.
            if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0])))
                return false;
            value.data.push_back(static_cast<uint8_t>(byte));
        }
        return true;
    }
    // REG_LINK, REG_QWORD and REG_DWORD_BIG_ENDIAN have names but are not written by this command.
    return false;
}

int Set(const SKeyName& name, std::string_view keyText, const char* valueName, const char* typeText,
        const std::vector<std::string>& data, bool isVolatile)
{
    // UINT32_MAX marks a type name that matched nothing.
    uint32_t type = UINT32_MAX;
    for (const STypeName& known : kTypes) {
        if (EqualIgnoringCase(typeText, known.name))
            type = known.type;
    }
    SRegValue value;
    if (type == UINT32_MAX || !ParseData(type, data, value))
        return Usage("the type or its data is not one qvtreg writes");
    CRegKey key;
    // Create makes KEY and any missing parents with write access. --volatile makes every key this
    // call creates volatile, while an existing key opens as it is.
    if (const ERegStatus status = CRegKey::Create(name.root, name.path, {.isVolatile = isVolatile}, key);
        status != ERegStatus::Success)
        return Fail(keyText, status);
    if (const ERegStatus status = key.SetValue(valueName, value); status != ERegStatus::Success)
        return Fail(valueName, status);
    return 0;
}

int Delete(const SKeyName& name, std::string_view keyText, const char* valueName)
{
    CRegKey key;
    if (valueName) {
        ERegStatus status = CRegKey::Open(name.root, name.path, ERegAccess::ReadWrite, key);
        if (status == ERegStatus::Success)
            status = key.DeleteValue(valueName);
        return status == ERegStatus::Success ? 0 : Fail(valueName, status);
    }
    // The key goes through its parent, with everything below it.
    const size_t slash = name.path.rfind('\\');
    // The key is deleted through its parent: "A\B" opens "A" and deletes "B", while "A" opens the
    // hive root and deletes "A".
    const std::string_view parent = slash == std::string_view::npos ? std::string_view() : name.path.substr(0, slash);
    const std::string_view last = slash == std::string_view::npos ? name.path : name.path.substr(slash + 1);
    // An empty last part means the path named the hive's root itself, e.g. "HKCU" or
    // "\Registry\Machine".
    if (last.empty())
        return Fail(keyText, ERegStatus::AccessDenied); // a hive's root stays
    ERegStatus status = CRegKey::Open(name.root, parent, ERegAccess::Read, key);
    if (status == ERegStatus::Success)
        status = key.DeleteTree(last);
    return status == ERegStatus::Success ? 0 : Fail(keyText, status);
}

int List(const SKeyName& name, std::string_view keyText)
{
    CRegKey key;
    std::vector<std::string> names;
    ERegStatus status = CRegKey::Open(name.root, name.path, ERegAccess::Read, key);
    if (status == ERegStatus::Success)
        status = key.ListSubKeys(names);
    if (status != ERegStatus::Success)
        return Fail(keyText, status);
    for (const std::string& subKey : names)
        std::printf("%s\n", subKey.c_str());
    return 0;
}

// Prints the key's header line, its values and a blank line, then recurses into each sub-key in
// ListContents' order. Each child's path is the caller's spelling of KEY plus the child's own
// name.
ERegStatus DumpKey(const CRegKey& key, const std::string& path)
{
    std::vector<std::string> names;
    std::vector<SRegNamedValue> values;
    if (const ERegStatus status = key.ListContents(names, values); status != ERegStatus::Success)
        return status;
    std::printf("[%s]%s\n", path.c_str(), key.IsVolatile() ? " volatile" : "");
    for (const SRegNamedValue& value : values)
        PrintValue(value);
    std::printf("\n");
    for (const std::string& subKey : names) {
        CRegKey child;
        ERegStatus status = key.OpenSubKey(subKey, ERegAccess::Read, child);
        if (status == ERegStatus::Success)
            status = DumpKey(child, path + "\\" + subKey);
        // KeyNotFound is skipped whether it comes from this OpenSubKey or from a deeper level; any
        // other failure ends the whole dump.
        if (status != ERegStatus::Success && status != ERegStatus::KeyNotFound) // gone meanwhile
            return status;
    }
    return ERegStatus::Success;
}

int Dump(const SKeyName& name, const std::string& keyText)
{
    CRegKey key;
    ERegStatus status = CRegKey::Open(name.root, name.path, ERegAccess::Read, key);
    if (status == ERegStatus::Success)
        status = DumpKey(key, keyText);
    return status == ERegStatus::Success ? 0 : Fail(keyText, status);
}

} // namespace

int main(int argc, char** argv)
{
    // Drops the program name; the views point into argv, which outlives every use below.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty())
        return Usage("no command");
    const std::string_view command = args[0];
    if (command != "query" && command != "set" && command != "delete" && command != "list" && command != "dump")
        return Usage("unknown command");
    bool isVolatile = false;
    // --volatile is taken only directly after set and is removed, so the counts below are the same
    // with or without it.
    if (command == "set" && args.size() > 1 && args[1] == "--volatile") {
        isVolatile = true;
        args.erase(args.begin() + 1);
    }
    // Without a key, dump prints both hives; HKCR is not dumped separately, being a view inside
    // HKLM. HKCU is dumped even when HKLM failed, and HKLM's status wins.
    if (command == "dump" && args.size() == 1) {
        const int machine = Dump({ERegRoot::LocalMachine, {}}, "HKLM");
        const int user = Dump({ERegRoot::CurrentUser, {}}, "HKCU");
        return machine ? machine : user;
    }
    if (args.size() < 2)
        return Usage("no key");
    SKeyName key;
    if (!ParseKey(args[1], key))
        return Usage("the key does not start with a root qvtreg knows");
    const std::string keyText(args[1]);
    // rest owns copies of the words after KEY, so the c_str pointers passed below stay valid until
    // the command returns.
    const std::vector<std::string> rest(args.begin() + 2, args.end()); // after the key

    if (command == "query" && args.size() <= 3)
        return Query(key, keyText, args.size() == 3 ? rest[0].c_str() : nullptr);
    // Needs at least KEY, NAME and TYPE, followed by the data words. For example, "set HKLM\X N
    // REG_MULTI_SZ a b" passes {"a", "b"}, and no data words at all is allowed.
    if (command == "set" && args.size() >= 4) {
        const std::vector<std::string> data(rest.begin() + 2, rest.end());
        return Set(key, keyText, rest[0].c_str(), rest[1].c_str(), data, isVolatile);
    }
    if (command == "delete" && args.size() <= 3)
        return Delete(key, keyText, args.size() == 3 ? rest[0].c_str() : nullptr);
    if (command == "list" && args.size() == 2)
        return List(key, keyText);
    if (command == "dump" && args.size() == 2)
        return Dump(key, keyText);
    // Also reached for a known command with an argument count its form does not allow.
    return Usage("wrong number of arguments");
}
