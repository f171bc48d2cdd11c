// The cipher page's logic: the block cipher and the chaining mode that
// encrypt the new image's sectors. The cipher box lists the cipher
// factory's ciphers in its order: all of them, "no encryption" first, for a
// passphrase; for a public key only those whose key fits the size the
// library allows for the chosen key (none when the library cannot tell).
// The mode box lists the factory's modes and counts only for a real cipher.
// Defaults: the options "DefCipherAlgorithm" and "DefCipherMode", else AES
// and CFB; for a public key with nothing selected, IDEA.
//
// RC6 is keyed with 4 bytes here, so an RC6 image falls to a search of its
// key: its entry says so, and Next with RC6 selected asks the user first.
#pragma once

#include <cstdint>
#include <string>

#include "QvtCoreDLL/Wizard/Pages/ChoicePagePresenter.h"

namespace Qvt {

class IPkiPageAccess;
struct SWizardServices;

class CipherParamsPresenter final : public CChoicePagePresenter {
public:
    static constexpr uint32_t kHelpTopic = 0x8000000F;
    // The key-size limit where the library is not asked.
    static constexpr uint32_t kNoLimit = 0xFFFFFFFF;

    // The cipher box is the view's choice box, the mode box its parameter
    // box.
    CipherParamsPresenter(CWizardPage& page, IChoicePageView& view, const SWizardServices& services,
                          IPkiPageAccess& pki);

    // For a public key, asks the library for the key-size limit first.
    void InitializeThisPage() override;
    // The cipher entries that `limit` (bytes of key) allows.
    void FillCipherAlgorithms(IIdChoiceBox& box, uint32_t limit);
    void FillCipherModes(IIdChoiceBox& box);
    void LoadDefaultParams();
    // Stores the selected cipher and mode.
    bool SaveParams() override;
    // With RC6 selected, asks first; No keeps the page and the selection.
    void btnNextClick() override;

    // An entry's text: the factory's name and "加密算法"; "无算法(将不加密)"
    // for id 0; RC6 marked weak.
    static std::string CipherEntryText(int32_t id, const char* name);

private:
    uint32_t KeySizeLimit();
    // The RC6 question: true when the user keeps RC6.
    bool UserKeepsWeakCipher();

    const SWizardServices& mServices;
    IPkiPageAccess& mPki;
};

} // namespace Qvt
