/*
 * Test helpers over SoftHSM2 tokens. The fixture rebuilds the tokens with a script and points
 * SOFTHSM2_CONF at them until it is destroyed. Run and Pkcs11Tool capture a command's output, and
 * ToolListedKeys parses pkcs11-tool's listing into the keys the library is expected to list. The
 * callback counts session openings and fails a test on any PIN prompt, and the rest are hex and
 * file helpers.
 */
#include "External/Halvorn/tests/TokenFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/wait.h>

#include "Platform/Text/WindowsPath.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"
#include "TestSupport/TestSupport.h"

namespace Halvorn::test {

std::vector<uint8_t> KeyId(const std::string& hex)
{
    // Reads two hex digits per byte into a 32-byte zeroed vector, so "07" gives 0x07 then 31
    // zeros. A trailing odd digit is ignored and digits past the 64th are dropped.
    std::vector<uint8_t> id(32, 0);
    for (size_t i = 0; i + 1 < hex.size() && i / 2 < id.size(); i += 2)
        id[i / 2] = static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16));
    return id;
}

std::vector<uint8_t> KeyA()
{
    return KeyId("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
}
std::vector<uint8_t> KeyB() { return KeyId("07"); }
std::vector<uint8_t> Shared2() { return KeyId("a1"); }
std::vector<uint8_t> Shared3() { return KeyId("a2"); }
std::vector<uint8_t> PublicOnly() { return KeyId("09"); }

CTokenFixture::CTokenFixture() : mFolder(Qvt::test::StateRootPath() + "/tokens")
{
    // The old folder is removed first, so the script always starts from an empty folder.
    std::filesystem::remove_all(mFolder);
    int status = 0;
    Run(std::string("'") + HALVORN_MAKE_TOKENS + "' '" + mFolder + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << "make_tokens.sh failed";
    ::setenv("SOFTHSM2_CONF", (mFolder + "/softhsm2.conf").c_str(), 1);
}

CTokenFixture::~CTokenFixture()
{
    ::unsetenv("SOFTHSM2_CONF");
}

// Standard error is not captured unless the command redirects it. If popen fails, a non-fatal
// failure is recorded, an empty string is returned and *status is left untouched.
std::string CTokenFixture::Run(const std::string& command, int* status)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    std::array<char, 4096> buffer;
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    // pclose comes only after all output is read. Its result becomes the exit code, or -1 when the
    // command did not exit normally.
    const int result = ::pclose(pipe);
    if (status != nullptr)
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

std::string CTokenFixture::Pkcs11Tool(const std::string& arguments, int* status)
{
    // pkcs11-tool's standard error is discarded, so only its listing reaches the caller.
    return Run(std::string("pkcs11-tool --module ") + kSoftHsmModule + " " + arguments + " 2>/dev/null", status);
}

std::set<SToolKey> ToolListedKeys()
{
    std::multimap<std::string, SToolKey> listed; // by identifier
    for (const char* token : {"卡一", "Card 2", "Card 3", "nopin"}) {
        std::istringstream lines(CTokenFixture::Pkcs11Tool(std::string("--token-label '") + token + "' -O"));
        std::string line, label;
        uint32_t bits = 0;
        while (std::getline(lines, line)) {
            // The prefix is 23 characters long, so for "Public Key Object; RSA 2048 bits" stoul
            // reads "2048 bits" and gives 2048.
            if (line.rfind("Public Key Object; RSA ", 0) == 0)
                bits = static_cast<uint32_t>(std::stoul(line.substr(23)));
            else if (line.find("label:") != std::string::npos)
                label = line.substr(line.find(':') + 1 + line.substr(line.find(':') + 1).find_first_not_of(' '));
            else if (line.find("ID:") != std::string::npos) {
                // Each ID line takes the bits and label last seen, and its identifier is the
                // line's last space-separated word. More than 64 hex digits means more than 32
                // bytes, so the key is skipped.
                const std::string id = line.substr(line.find_last_of(' ') + 1);
                if (id.size() <= 64)
                    listed.emplace(id, SToolKey{id, token, label, bits});
            }
        }
    }
    std::set<SToolKey> keys;
    for (const auto& [id, key] : listed) {
        // An identifier found on more than one token, such as Shared2 and Shared3 from the same
        // file, is left out entirely.
        if (listed.count(id) == 1)
            keys.insert(key);
    }
    return keys;
}

std::string RawIdHex(const uint8_t* id)
{
    size_t length = 32;
    // Trailing zero bytes are padding, so KeyB's record gives "07".
    while (length > 0 && id[length - 1] == 0)
        --length;
    return Hex(id, length);
}

int32_t CSoftHsmCallback::RefreshSession(CDynHalvornHelper* holder)
{
    // The count rises before the session is opened, so failed openings count too.
    ++searches;
    return CDynHalvorn::Call(holder->GetBinding()->HalvornOpenSession, holder->SessionSlot(),
                             WindowsPath(kSoftHsmModule).c_str());
}

int32_t CSoftHsmCallback::AskKeyPassphrase(CDynHalvornHelper*, uint8_t*, uint32_t*, uint32_t, const uint8_t*,
                                           SHalvornPromptOptions*)
{
    // The failure is non-fatal, and returning kHalvornPromptFailed lets the library go on as after
    // a refused prompt.
    ADD_FAILURE() << "a PIN was asked for";
    return kHalvornPromptFailed;
}

std::string WindowsPath(const std::string& hostPath)
{
    std::string path;
    // The default CErrorState stands for success, and the path is returned even if the conversion
    // failed.
    EXPECT_EQ(Qvt::Text::WindowsPathFromHost(hostPath, path), Qvt::CErrorState());
    return path;
}

std::string Hex(const uint8_t* bytes, size_t length)
{
    // Each byte becomes two lowercase digits, high nibble first, so 0xa1 gives "a1".
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // A missing or unreadable file gives an empty vector.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const uint8_t* bytes, size_t length)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
}

} // namespace Halvorn::test
