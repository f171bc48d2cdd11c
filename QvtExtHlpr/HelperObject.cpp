/*
 * Serves the ICoExtHlpr interface, one object per client connection. Each method first converts
 * its BSTR arguments to code page 936 through StoredText. It then either calls the process-wide
 * IHelperCore at once or posts a closure to the shared CHelperWork queue, setting the caller's
 * pair before that work runs. Archives live in a per-object map from a counter-issued handle to
 * the core's CFSImage pointer, and the destructor frees whatever the client left there. Queued
 * closures that touch the object hold a reference from Self, so the object outlives them.
 * SetHelperServices must run before the factory serves objects, because every method goes through
 * gServices' pointers.
 */
#include "QvtExtHlpr/HelperObject.h"

#include <map>
#include <memory>
#include <string>

#include "Platform/Text/Cp936.h"
#include "Platform/Ui/AppBusyForm.h"
#include "QvtExtHlpr/HelperCore.h"
#include "QvtExtHlpr/HelperWork.h"
#include "QvtExtHlpr/PassphraseDialog.h"

namespace Qvt {
namespace {

using namespace Qvt::Win32;
using Com::CComPtr;

// Process-wide and shared by every object; SetHelperServices replaces it as a whole.
SHelperServices gServices;

// A BSTR's text as the exports take it: code page 936. A text that is no
// valid UTF-16 or that the code page cannot hold fails.
CErrorState StoredText(BSTR text, std::string& cp936)
{
    std::string utf8;
    // A null BSTR is read as the empty text, since SysStringLen of null is 0.
    if (!Com::Utf8FromUtf16({text ? text : u"", SysStringLen(text)}, utf8))
        return {eQvtError_StringOperation, 1113};
    const CErrorState converted = Text::Cp936FromUtf8(utf8, cp936);
    // The UTF-8 copy may hold a passphrase, so it is overwritten whether or not the code page
    // conversion succeeded.
    WipeText(utf8);
    return converted;
}

class CHelperObject final : public Com::CObject<Com::DispatchSlots<ICoExtHlpr>> {
public:
    explicit CHelperObject(IUnknown* outer) : CObject(outer) {}

    // Frees each archive the client still held, discarding the core's results since a destructor
    // cannot report them, then wipes the stored passphrase and deletes the wait form if one
    // exists.
    ~CHelperObject() override
    {
        for (const auto& [token, image] : mArchives)
            static_cast<void>(gServices.core->FreeArchive(image));
        WipeText(mPassphrase);
        delete mBusy;
    }

    // Answers synchronously and always returns S_OK: on a conversion or core error the type is
    // reported as 0 and the error travels only in errorCode.
    HRESULT QueryImageType(BSTR path, LONG* type, LONG* errorCode) override
    {
        std::string stored;
        uint32_t found = 0;
        CErrorState result = StoredText(path, stored);
        if (result.IsntError())
            result = gServices.core->GetImageType(stored.c_str(), found);
        *type = static_cast<LONG>(found);
        *errorCode = result.ErrorCode();
        return S_OK;
    }

    // The drive calls are queued: the pair is zero now, and the core's code arrives later in the
    // done message to window, tagged with record.
    HRESULT MountImage(DWORD unit, BSTR path, CErrorState* pair, DWORD window, DWORD record) override
    {
        return QueuePath(path, pair, window, record,
                         [unit](const std::string& stored) { return gServices.core->MountImage(unit, stored.c_str()); });
    }
    HRESULT UnmountImage(DWORD unit, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Queue(pair, window, record, [unit] { return gServices.core->UnmountImage(unit); });
    }
    HRESULT EjectTray(DWORD unit, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Queue(pair, window, record, [unit] { return gServices.core->EjectTray(unit); });
    }
    HRESULT InsertTray(DWORD unit, CErrorState* pair, DWORD window, DWORD record) override
    {
        return Queue(pair, window, record, [unit] { return gServices.core->InsertTray(unit); });
    }

    // Handles start at 1 and only grow, so 0, written first, never names a live archive. For
    // example, the first archive gets 1 and the second 2, and a freed 1 is not handed out again.
    HRESULT CreateArchive(DWORD* handle, BSTR passphrase, CErrorState* pair) override
    {
        *handle = 0;
        std::string stored;
        *pair = StoredText(passphrase, stored);
        CFSImage* image = nullptr;
        if (pair->IsntError())
            *pair = gServices.core->CreateArchive(&image, stored.c_str());
        // The passphrase copy is wiped whether the core accepted it or not.
        WipeText(stored);
        if (pair->IsntError()) {
            *handle = mNextHandle++;
            mArchives[*handle] = image;
        }
        return S_OK;
    }

    HRESULT AddArchiveMember(DWORD handle, BSTR name, BSTR sourcePath, DWORD dosDateTime, DWORD attributes,
                             CErrorState* pair) override
    {
        // Each step runs only if all earlier ones succeeded, so an unknown handle leaves
        // InvalidArgument in the pair and the core is never called.
        CFSImage* image = Archive(handle, *pair);
        std::string storedName, storedSource;
        if (pair->IsntError())
            *pair = StoredText(name, storedName);
        if (pair->IsntError())
            *pair = StoredText(sourcePath, storedSource);
        if (pair->IsntError())
            *pair = gServices.core->AddArchiveMember(image, storedName.c_str(), storedSource.c_str(), dosDateTime,
                                                      attributes);
        return S_OK;
    }

    HRESULT BuildArchive(DWORD handle, BSTR targetPath, BYTE append, CErrorState* pair, DWORD window,
                         DWORD record) override
    {
        // The handle is checked now, so a bad one is refused in the pair and nothing is posted.
        CFSImage* image = Archive(handle, *pair);
        if (pair->IsError())
            return S_OK;
        // The archive stays this connection's: a client that goes meanwhile
        // frees it only after the build, as the object lives until then.
        std::shared_ptr<IUnknown> self = Self();
        return QueuePath(targetPath, pair, window, record, [image, append, self](const std::string& stored) {
            return gServices.core->BuildArchive(image, stored.c_str(), append != 0);
        });
    }

    // The handle leaves the map before the core frees the image, so it is gone even if the free
    // fails, and a second FreeArchive on it gives InvalidArgument.
    HRESULT FreeArchive(DWORD handle, CErrorState* pair) override
    {
        CFSImage* image = Archive(handle, *pair);
        if (pair->IsntError()) {
            mArchives.erase(handle);
            *pair = gServices.core->FreeArchive(image);
        }
        return S_OK;
    }

    HRESULT WipeImage(BSTR path, CErrorState* pair, DWORD window, DWORD record) override
    {
        return QueuePath(path, pair, window, record,
                         [](const std::string& stored) { return gServices.core->WipeImage(stored.c_str()); });
    }
    HRESULT RepairImage(BSTR path, CErrorState* pair, DWORD window, DWORD record) override
    {
        return QueuePath(path, pair, window, record,
                         [](const std::string& stored) { return gServices.core->RepairImage(stored.c_str()); });
    }

    HRESULT GetPassphrase(LONG mode, BSTR* text, LONG maximumLength, CErrorState* pair, DWORD window,
                          DWORD record) override
    {
        // Mode 1 hands out the passphrase a previous mode 0 prompt stored, replacing any string in
        // *text. It then wipes and empties the stored copy, so a later mode 1 has nothing left to
        // hand out.
        if (mode == 1) {
            SysFreeString(*text);
            *text = Com::AllocBstrFromUtf8(mPassphrase);
            WipeText(mPassphrase);
            mPassphrase.clear();
            *pair = *text ? CErrorState() : CErrorState(eQvtError_OutOfMemory, 0);
            return S_OK;
        }
        // Mode 0 needs room for at least one byte plus the NUL; shorter lengths and any other mode
        // are refused without queueing.
        if (mode != 0 || maximumLength < 2) {
            *pair = {eQvtError_InvalidArgument, 0};
            return S_OK;
        }
        // The dialog takes at most maximum - 1 bytes, so the text and its
        // NUL fit the caller's buffer.
        const uint32_t bytes = static_cast<uint32_t>(maximumLength) - 1;
        std::shared_ptr<IUnknown> self = Self();
        // The closure uses this, so it carries Self's reference; the old passphrase is wiped
        // before the prompt writes the new one into the same member.
        return Queue(pair, window, record, [this, bytes, self] {
            WipeText(mPassphrase);
            mPassphrase.clear();
            return gServices.askNewPassphrase(bytes, mPassphrase);
        });
    }

    HRESULT ShowWaitMessage(LONG mode, BSTR text, CErrorState* pair, DWORD window, DWORD record) override
    {
        // Mode 1 works at once, without the queue, and leaves *pair as the caller passed it.
        if (mode == 1) {
            // The caller's work is done: the message goes, its pair stays.
            delete mBusy;
            mBusy = nullptr;
            return S_OK;
        }
        // Converted now, while the BSTR is the caller's; the closure keeps its own UTF-8 copy.
        std::string utf8;
        if (!Com::Utf8FromUtf16({text ? text : u"", SysStringLen(text)}, utf8)) {
            *pair = {eQvtError_StringOperation, 1113};
            return S_OK;
        }
        std::shared_ptr<IUnknown> self = Self();
        return Queue(pair, window, record, [this, utf8, self] {
            // The form is created by the first queued show and reused by later ones, which only
            // change its message.
            if (!mBusy)
                mBusy = new TfrmAppBusy;
            mBusy->SetMessage(utf8);
            mBusy->Show();
            return CErrorState();
        });
    }

    HRESULT Unused() override { return E_NOTIMPL; }
    HRESULT Ping() override { return S_OK; }

private:
    // A count on this object for queued work that uses it, so that the
    // object outlives a client that goes meanwhile.
    std::shared_ptr<IUnknown> Self()
    {
        // The AddRef is balanced by the deleter's Release, which runs when the last copy of the
        // pointer, held by a queued closure, is destroyed.
        AddRef();
        return std::shared_ptr<IUnknown>(static_cast<ICoExtHlpr*>(this), [](IUnknown* self) { self->Release(); });
    }

    CFSImage* Archive(DWORD handle, CErrorState& pair)
    {
        // Sets pair to InvalidArgument and returns null for an unknown handle; otherwise sets a
        // zero pair and returns the image.
        const auto found = mArchives.find(handle);
        pair = found == mArchives.end() ? CErrorState(eQvtError_InvalidArgument, 0) : CErrorState();
        return found == mArchives.end() ? nullptr : found->second;
    }

    template <class Work>
    HRESULT Queue(CErrorState* pair, DWORD window, DWORD record, Work work)
    {
        *pair = {};
        // Only the work's error code is kept, as that is all the done message carries; the zero
        // pair above means only that the work was queued.
        gServices.work->Post([work = std::move(work)]() mutable { return work().ErrorCode(); }, window, record);
        return S_OK;
    }

    template <class Work>
    HRESULT QueuePath(BSTR path, CErrorState* pair, DWORD window, DWORD record, Work work)
    {
        // A path that fails to convert is refused in the pair and nothing is posted; the closure
        // owns a copy of the converted text.
        std::string stored;
        *pair = StoredText(path, stored);
        if (pair->IsError())
            return S_OK;
        return Queue(pair, window, record, [stored, work = std::move(work)] { return work(stored); });
    }

    // Entries are removed by FreeArchive; the rest are freed in the destructor.
    std::map<DWORD, CFSImage*> mArchives;
    DWORD mNextHandle = 1;
    std::string mPassphrase; // the last one entered, until mode 1 takes it
    // Created by the first queued ShowWaitMessage, deleted by mode 1 or the destructor.
    TfrmAppBusy* mBusy = nullptr;
};

} // namespace

void SetHelperServices(SHelperServices services)
{
    // Members the caller left unset keep their defaults, so askNewPassphrase stays
    // AskNewPassphrase unless a script replaces it.
    gServices = services;
}

HRESULT CreateHelperFactory(IClassFactory** factory)
{
    // The factory itself has no outer object and is returned through IID_IClassFactory.
    return Com::CreateObject<Com::CClassFactory<CHelperObject>>(nullptr, IID_IClassFactory,
                                                                reinterpret_cast<void**>(factory));
}

} // namespace Qvt
