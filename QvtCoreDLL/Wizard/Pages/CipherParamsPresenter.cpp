/*
 * Fills the cipher page's boxes from the cipher factory, selects the stored or default cipher and
 * mode, and stores the selection into the context's FileDevice fields. For a public-key image it
 * first asks the PKI access for the largest key the chosen key pair allows, and lists only ciphers
 * whose key fits. The limit becomes 0 when no helper exists or the query fails, which drops every
 * cipher with a nonzero key size. Next with RC6 selected goes through a warning box first.
 */
#include "QvtCoreDLL/Wizard/Pages/CipherParamsPresenter.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "Base/QvtAssert.h"
#include "Platform/Ui/MessageBox.h"
#include "QvtCoreDLL/Wizard/Pages/PkiPageAccess.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPage.h"
#include "QvtCoreDLL/Wizard/Frame/WizardSeams.h"
#include "Shared/Cipher/CipherFactory.h"

namespace Qvt {
namespace {

constexpr const char* kNoCipherText = "无算法(将不加密)";
constexpr const char* kWeakRc6Text = "RC6加密算法(弱: 32位密钥)";
constexpr const char* kWeakRc6Question =
    "RC6在本系统中只使用32位有效密钥，可被穷举破解，新建的镜像不安全。建议使用AES。是否仍然使用RC6?";
constexpr const char* kWarningCaption = "警告";

bool IsFileDeviceContext(uint8_t type)
{
    // The page serves only the file-device wizards, whose cipher fields live in
    // context.FileDevice.
    return type == FILE_DISK_IMAGE_CONTEXT || type == FILE_CDROM_IMAGE_CONTEXT ||
           type == FILE_CDROM_IMAGE_FROM_CDROM_CONTEXT;
}

const CCipherFactory& Factory()
{
    const CCipherFactory* factory = CCipherFactory::Instance();
    QVT_ASSERT(factory != nullptr);
    return *factory;
}

// Whether a cipher of `info` can be made and its key is at most `limit`
// bytes.
bool KeyFits(const CCipherFactory::CipherInfo& info, uint32_t limit)
{
    // Each check builds a temporary cipher only to read its key size. A factory entry that cannot
    // make an instance is not listed for a public key.
    const std::unique_ptr<CCipher> cipher(info.newInstanceFunc());
    return cipher != nullptr && cipher->GetKeySize() <= limit;
}

} // namespace

CipherParamsPresenter::CipherParamsPresenter(CWizardPage& page, IChoicePageView& view,
                                             const SWizardServices& services, IPkiPageAccess& pki)
    : CChoicePagePresenter(page, view), mServices(services), mPki(pki)
{
}

std::string CipherParamsPresenter::CipherEntryText(int32_t id, const char* name)
{
    if (id == NO_ALGORITHM)
        return kNoCipherText;
    if (id == RC6_ALGORITHM)
        return kWeakRc6Text;
    // Other ciphers show the factory's name followed by the cipher suffix.
    return std::string(name) + "加密算法";
}

void CipherParamsPresenter::InitializeThisPage()
{
    WizardContext& context = mPage.Context();
    QVT_ASSERT(IsFileDeviceContext(context.contextType));
    // kNoLimit keeps every cipher for a passphrase; KeySizeLimit is queried only for a public key.
    FillCipherAlgorithms(mView.ChoiceBox(), context.trueIfUsePubKey ? KeySizeLimit() : kNoLimit);
    FillCipherModes(mView.ParameterBox());
    // A stored NO_ALGORITHM counts as nothing stored, so revisiting the page after choosing "none"
    // shows the defaults again.
    if (context.FileDevice.cipherAlgorithm != NO_ALGORITHM)
        SelectIds(context.FileDevice.cipherAlgorithm, context.FileDevice.cipherMode);
    else
        LoadDefaultParams();
    // For a public key, "none" is not listed, so a default of NO_ALGORITHM or of a filtered-out
    // cipher leaves no selection. IDEA is then tried, and the box stays empty if IDEA did not fit
    // either.
    if (context.trueIfUsePubKey && !mView.ChoiceBox().SelectedId().has_value())
        mView.ChoiceBox().Select(IDEA_ALGORITHM);
    UpdateButtons();
}

uint32_t CipherParamsPresenter::KeySizeLimit()
{
    WizardContext& context = mPage.Context();
    if (context.pkiHelper == nullptr)
        return 0;
    // The library takes both key ids in one buffer, the first id followed directly by the second.
    std::array<uint8_t, 2 * kPublicKeyIdSize> keyIds;
    const auto second = std::copy(context.publicKeyId.begin(), context.publicKeyId.end(), keyIds.begin());
    std::copy(context.secondPublicKeyId.begin(), context.secondPublicKeyId.end(), second);
    uint32_t limit = 0;
    // Any error from the library yields 0, just as a missing helper does.
    return mPki.GetKeySizeLimit(*context.pkiHelper, keyIds.data(), limit).IsntError() ? limit : 0;
}

void CipherParamsPresenter::FillCipherAlgorithms(IIdChoiceBox& box, uint32_t limit)
{
    const bool publicKey = mPage.Context().trueIfUsePubKey;
    const CCipherFactory& factory = Factory();
    std::vector<SIdEntry> entries;
    for (uint32_t i = 0; i < factory.GetCipherCount(); ++i) {
        CCipherFactory::CipherInfo info;
        if (!factory.GetCipherInfo(i, &info))
            continue;
        // "No encryption" is offered for a passphrase only; every other
        // cipher for a public key only when its key fits the limit.
        const bool listed = info.id == NO_ALGORITHM ? !publicKey : !publicKey || KeyFits(info, limit);
        if (listed)
            entries.push_back({info.id, CipherEntryText(info.id, info.name)});
    }
    box.Fill(entries);
}

void CipherParamsPresenter::FillCipherModes(IIdChoiceBox& box)
{
    const CCipherFactory& factory = Factory();
    std::vector<SIdEntry> entries;
    for (uint32_t i = 0; i < factory.GetModeCount(); ++i) {
        CCipherFactory::CipherModeInfo info;
        if (factory.GetModeInfo(i, &info))
            entries.push_back({info.id, std::string(info.name) + "加密模式"});
    }
    box.Fill(entries);
}

void CipherParamsPresenter::LoadDefaultParams()
{
    SelectDefaults({"DefCipherAlgorithm", AES_ALGORITHM}, {"DefCipherMode", CFB_MODE});
}

bool CipherParamsPresenter::SaveParams()
{
    WizardContext& context = mPage.Context();
    return Save(context.FileDevice.cipherAlgorithm, context.FileDevice.cipherMode);
}

void CipherParamsPresenter::btnNextClick()
{
    // Comparing the optional with RC6_ALGORITHM is false when nothing is selected, so only an
    // actual RC6 pick raises the question.
    if (mView.ChoiceBox().SelectedId() == RC6_ALGORITHM && !UserKeepsWeakCipher())
        return;
    CChoicePagePresenter::btnNextClick();
}

bool CipherParamsPresenter::UserKeepsWeakCipher()
{
    // MB_DEFBUTTON2 makes No the default, so pressing Enter keeps the page instead of accepting
    // RC6.
    return mServices.messageBoxes.MessageBox(kWeakRc6Question, kWarningCaption,
                                             Ui::MB_YESNO | Ui::MB_ICONWARNING | Ui::MB_DEFBUTTON2) == Ui::IDYES;
}

} // namespace Qvt
