// One hive: a SQLite database file under the state root's "registry" folder
// (machine.db for HKEY_LOCAL_MACHINE, users/<uid>/user.db for a user's
// HKEY_CURRENT_USER). Every registry call is one transaction on it; writers
// take the file's write lock at once (BEGIN IMMEDIATE) and wait up to 10 s
// for another writer, so a killed writer leaves the old value or the new one.
// Opening a key and reading a value may instead be answered from what the
// process read before, as long as no commit by any process reached the hive
// since (see ERegRun::Recall).
//
// A process keeps one connection per hive, opened at first use, replaced in
// a forked child, and serialised by a mutex, so registry handles may be used
// from any thread. Keys are rows of reg_keys (the root is row 1), values rows
// of reg_values; names are compared through their folded form (RegName.h).
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Platform/Registry/RegReadMemo.h"
#include "Platform/Registry/RegValue.h"
#include "Platform/Registry/RegistryTypes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace Qvt::Registry {

class CRegStore;

enum class ERegRun : uint8_t {
    Read,
    // A read whose answers may come from what this process read of the hive
    // before, when no commit has reached the hive since. Its body reads keys
    // and values (FindKey, FindChild, QueryValue) and may run twice, so it
    // starts afresh each time.
    Recall,
    Write,
};

// The statements of one transaction. Its methods are only called inside
// CRegStore::Run; a failing statement ends the transaction (rolled back) with
// the outcome its SQLite code maps to.
class CRegTransaction {
public:
    static constexpr int64_t kRootKey = 1;

    using SKeyRow = SRegKeyRow;

    // The key's row, false when it no longer exists.
    bool FindKey(int64_t id, SKeyRow& key);
    bool FindChild(int64_t parent, std::string_view folded, SKeyRow& child);
    int64_t InsertKey(int64_t parent, std::string_view name, std::string_view folded, bool isVolatile);
    bool HasSubKeys(int64_t key);
    void ListSubKeys(int64_t key, std::vector<std::string>& names);
    bool SubKeyAt(int64_t key, uint32_t index, std::string& name);

    bool QueryValue(int64_t key, std::string_view folded, SRegValue& value);
    // In a recall, the memo's answer for the value of a key whose row was
    // found in the same state of the hive (QueryValue is asked only then):
    // the key stands, and whether the value exists is the answer. Empty when
    // the memo does not know it, or outside a recall.
    std::optional<bool> RecallValueOfFoundKey(int64_t key, std::string_view folded, SRegValue& value);
    void SetValue(int64_t key, std::string_view folded, std::string_view name, const SRegValue& value);
    bool DeleteValue(int64_t key, std::string_view folded);
    void ListValues(int64_t key, std::vector<SRegNamedValue>& values);

    // The key, its values and everything below it.
    void DeleteTree(int64_t key);
    // Everything below the key and its values; the key stays.
    void DeleteContents(int64_t key);
    // Every volatile key with everything below it.
    void ClearVolatile();

private:
    friend class CRegStore;
    CRegTransaction(CRegStore& store, ERegRun run) : mStore(store), mRun(run) {}
    // Begins the transaction, at its first statement.
    void Begin();
    // The memo's answer, when this is a recall and the memo has one.
    template <class T>
    const std::optional<T>* Recalled(const std::optional<T>* known);

    CRegStore& mStore;
    const ERegRun mRun;
    bool mBegun = false;
    // Some answer came from the memo.
    bool mRecalled = false;
};

class CRegStore {
public:
    enum class EKind : uint8_t { Machine, User };

    // Nothing is opened until the first transaction.
    CRegStore(EKind kind, std::string stateRoot, uid_t user);
    ~CRegStore();
    CRegStore(const CRegStore&) = delete;
    CRegStore& operator=(const CRegStore&) = delete;

    // Opens the hive when needed and answers whether this process may write
    // it; AccessDenied, BadStore or IoFailure when it cannot be used at all.
    ERegStatus Prepare(bool& writable);

    // Runs `body` (ERegStatus(CRegTransaction&)) as one transaction: a read,
    // a recall or a write. The body's outcome is the answer; a write is
    // committed only on Success.
    template <class F>
    ERegStatus Run(ERegRun run, F&& body)
    {
        using Body = std::remove_reference_t<F>;
        return RunBody(run, [](void* f, CRegTransaction& txn) { return (*static_cast<Body*>(f))(txn); },
                       const_cast<void*>(static_cast<const void*>(&body)));
    }

private:
    friend class CRegTransaction;
    enum EStatement : uint8_t;
    class CUse;

    using CBodyCall = ERegStatus (*)(void*, CRegTransaction&);
    ERegStatus RunBody(ERegRun run, CBodyCall call, void* body);
    ERegStatus RunRecall(CBodyCall call, void* body);
    ERegStatus RunTransaction(CRegTransaction& transaction, CBodyCall call, void* body);
    ERegStatus OpenLocked();
    ERegStatus OpenFile();
    ERegStatus OpenEmptyView();
    ERegStatus MakeHiveFile(mode_t mode, uid_t owner);
    int SingleAnswer(const char* sql, std::string& answer);
    ERegStatus CheckFormat();
    void CloseConnection();
    void ForgetConnection();
    void ForgetReads();
    sqlite3_stmt* Statement(EStatement which);
    // Inside a transaction: a number that changes with every commit to the
    // hive, by this connection or another.
    uint32_t DataVersion();

    // Outside transactions: a stamp that changes with every commit to the
    // hive, by any process. Empty when the connection has no shared log
    // index to read it from, or a commit is writing it right now.
    using SCommitStamp = std::array<uint32_t, 12>;
    std::optional<SCommitStamp> CommitStamp() const;
    void MapLogIndex();

    const EKind mKind;
    const std::string mStateRoot;
    const uid_t mUser;
    std::string mPath;

    std::mutex mMutex;
    sqlite3* mDb = nullptr;
    uint64_t mForkGeneration = 0;
    bool mWritable = false;
    // The file does not exist and this process cannot make it: an empty,
    // read-only view stands in until the file appears.
    bool mEmptyView = false;
    // Sticky outcome of the last open: BadStore and AccessDenied stay for
    // the life of the object (the file is never touched again).
    ERegStatus mFault = ERegStatus::Success;
    std::array<sqlite3_stmt*, 32> mStatements{};

    // Where the last SubKeyAt answer lay: the index-th sub-key of `key` was
    // `folded`, in the hive as it was at `dataVersion`.
    struct SSubKeyCursor {
        bool valid = false;
        int64_t key = 0;
        uint32_t index = 0;
        uint32_t dataVersion = 0;
        std::string folded;
    };
    SSubKeyCursor mSubKeyCursor;

    // The log index SQLite shares between the processes that have the hive
    // open, where the stamp is read; mapped for as long as the connection.
    const volatile uint32_t* mLogIndex = nullptr;
    // The answers of recent recalls, all of the hive as it was at mMemoStamp.
    CRegReadMemo mMemo;
    std::optional<SCommitStamp> mMemoStamp;

    friend class CRegStoreLocator;
};

// The hives of the current state root and user. A changed QVT_ROOT gives
// new hive objects, and so does a fork: a child that drops its rights gets
// the hives of its new effective uid. Handles keep the hive they were opened
// on.
std::shared_ptr<CRegStore> MachineStore();
std::shared_ptr<CRegStore> UserStore();

} // namespace Qvt::Registry
