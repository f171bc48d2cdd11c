#include "QvtCoreDLL/Ui/SkinEngineForm.h"

#include <QVariant>

#include "Base/QvtAssert.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Ui/ThemeEngine.h"
#include "Platform/Win32/ResourceApi.h"
#include "QvtCoreDLL/SharedBlock/QvtSyncHelpers.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"

namespace Qvt {
namespace {

using namespace Win32;

constexpr int32_t kDefaultSkinId = 20000;
constexpr int32_t kFirstSkinId = 20000;
constexpr int32_t kLastSkinId = 20005;

// Opens the skin's resource and hands it to the theme engine; false when
// the library has no such resource or the engine rejects it.
bool LoadSkinResource(HMODULE library, int32_t id)
{
    const HRSRC resource = FindResourceA(library, MAKEINTRESOURCEA(static_cast<WORD>(id)), RT_RCDATA);
    if (resource == nullptr)
        return false;
    const void* data = LockResource(LoadResource(library, resource));
    return data != nullptr && Ui::LoadSkinTheme(data, SizeofResource(library, resource));
}

} // namespace

TfrmSkinEngine::TfrmSkinEngine(ISharedBlockCalls& sharedBlock, HMODULE skinLibrary)
    : QWidget(nullptr), mSharedBlock(sharedBlock), mSkinLibrary(skinLibrary), mWindow(this)
{
    setObjectName(QStringLiteral("frmSkinEngine"));
    setWindowTitle(QStringLiteral("ThemeEngine"));
    resize(189, 100);
    // Never shown: it only has to exist while its module does.
    setAttribute(Qt::WA_DontShowOnScreen);
    SetSkinId(kDefaultSkinId);
    FormCreate();
}

TfrmSkinEngine::~TfrmSkinEngine() = default;

void TfrmSkinEngine::FormCreate()
{
    mQvtRegisterWindowMessage = RegisterWindowMessageA(kQvtRegisteredMessageName);
    mOrgFormWinProc = mWindow.WindowProc();
    mWindow.SetWindowProc([this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        return FormWindowProc(window, message, wParam, lParam);
    });
    mWindow.Handle();
    ApplySkin(ReadSharedSkinId());
}

LRESULT TfrmSkinEngine::FormWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    QVT_ASSERT(mOrgFormWinProc && "mOrgFormWinProc");
    if (message != mQvtRegisterWindowMessage || mQvtRegisterWindowMessage == 0)
        return mOrgFormWinProc(window, message, wParam, lParam);
    if (wParam == QVT_NOTIFY_SKIN_CHANGED)
        ApplySkin(static_cast<int32_t>(lParam));
    return 0;
}

int32_t TfrmSkinEngine::ReadSharedSkinId()
{
    try {
        CQvtShareMemoryHelper access(mSharedBlock);
        if (access.IsntError())
            return static_cast<int32_t>(access.Block()->SkinId);
    } catch (...) {
        // A block that cannot be reached, however it fails, gives the default.
    }
    return kDefaultSkinId;
}

void TfrmSkinEngine::ApplySkin(int32_t id)
{
    if (id != kBuiltInSkinId) {
        if (id < kFirstSkinId || id > kLastSkinId)
            id = kDefaultSkinId;
        bool loaded = false;
        try {
            loaded = LoadSkinResource(mSkinLibrary, id);
        } catch (...) {
            // A look the engine cannot take leaves the built-in one.
        }
        if (!loaded)
            id = kBuiltInSkinId;
    }
    if (id == kBuiltInSkinId) {
        try {
            Ui::SelectBuiltInTheme();
        } catch (...) {
            // Nothing is left to fall back to; the look stays as it was.
        }
    }
    SetSkinId(id);
}

void TfrmSkinEngine::SetSkinId(int32_t id)
{
    mSkinId = id;
    setProperty("qvtSkinId", id);
}

} // namespace Qvt
