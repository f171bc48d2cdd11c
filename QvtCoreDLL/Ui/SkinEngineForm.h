// The skin form: the hidden form of a module that holds the theme engine and
// gives the module's themed windows the current skin. The skin is
// system-wide: its id lies in the shared block (20000 to 20005, a skin of
// the skin library, or -1, the built-in look), and a change is announced by
// the registered message with wParam QVT_NOTIFY_SKIN_CHANGED and the new id
// as lParam, which the form's window, a hidden top-level window, receives
// with every other top-level window.
//
// Every module that shows themed windows makes one: the console with its
// main form, the core library at the hand-over of the host's application,
// each on its own calls to the shared block (the core's own, the console's
// through its core interface). Nothing of its work lets an exception out.
#pragma once

#include <QWidget>

#include <cstdint>

#include "Base/Win32Types.h"
#include "Platform/Messages/Qt/FormWindow.h"

namespace Qvt {

class ISharedBlockCalls;

inline constexpr int32_t kBuiltInSkinId = -1;

class TfrmSkinEngine : public QWidget {
public:
    // Runs FormCreate. `sharedBlock` must outlive the form; `skinLibrary` is
    // the skin library's module handle (GetSkinDLLHandle).
    TfrmSkinEngine(ISharedBlockCalls& sharedBlock, Win32::HMODULE skinLibrary);
    ~TfrmSkinEngine() override;

    // Loads skin `id` (one outside 20000 to 20005 counts as 20000), or the
    // built-in look for -1 or a skin that does not load; the id in use
    // becomes the current one.
    void ApplySkin(int32_t id);
    // The shared block's skin id; 20000 when the block cannot be reached.
    int32_t ReadSharedSkinId();

    // The current skin id, also readable from any module as the form's
    // property "qvtSkinId".
    int32_t SkinId() const { return mSkinId; }
    // The form's window handle; null when it could not be made.
    Win32::HWND Handle() { return mWindow.Handle(); }

private:
    void FormCreate();
    Win32::LRESULT FormWindowProc(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                                  Win32::LPARAM lParam) noexcept;
    void SetSkinId(int32_t id);

    ISharedBlockCalls& mSharedBlock;
    Win32::HMODULE mSkinLibrary;
    int32_t mSkinId = 20000;
    Messages::CFormWindow mWindow;
    Messages::WindowProcedure mOrgFormWinProc;
    Win32::UINT mQvtRegisterWindowMessage = 0;
};

} // namespace Qvt
