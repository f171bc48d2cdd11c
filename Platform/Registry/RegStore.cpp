#include "Platform/Registry/RegStore.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <new>
#include <optional>
#include <utility>

#include "Platform/StateRoot/StateRoot.h"

namespace Qvt::Registry {
namespace {

// "QvtR": what marks a SQLite file as a hive, and the format it holds.
constexpr int32_t kApplicationId = 0x51767452;
constexpr int32_t kFormatVersion = 1;
constexpr int kBusyMilliseconds = 10000;

constexpr const char* kSchema = R"sql(
CREATE TABLE reg_keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL,
    folded TEXT NOT NULL,
    volatile INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX reg_keys_by_parent ON reg_keys(parent, folded);
CREATE INDEX reg_keys_listing ON reg_keys(parent, folded, name);
CREATE TABLE reg_values(
    key INTEGER NOT NULL,
    folded TEXT NOT NULL,
    name TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    PRIMARY KEY(key, folded)
) WITHOUT ROWID;
INSERT INTO reg_keys(id, parent, name, folded) VALUES(1, 0, '', '');
PRAGMA application_id = 1366717522;
PRAGMA user_version = 1;
)sql";
static_assert(kApplicationId == 1366717522 && kFormatVersion == 1, "kSchema states both numbers");
constexpr const char* kListingIndex =
    "CREATE INDEX IF NOT EXISTS reg_keys_listing ON reg_keys(parent, folded, name)";

// A failed statement; caught by RunBody, never outside this file.
struct SSqliteFailure {
    int code;
};

// Bumped in every forked child: connections made before the fork belong to
// the parent and are left alone.
std::atomic<uint64_t> gForkGeneration{0};

ERegStatus StatusFromSqlite(int code)
{
    switch (code & 0xFF) {
    case SQLITE_NOMEM:
        return ERegStatus::OutOfMemory;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
        return ERegStatus::BadStore;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERegStatus::AccessDenied;
    default: // busy past the time-out, full, I/O errors, a file that vanished
        return ERegStatus::IoFailure;
    }
}

// The "registry" folder's pieces are owned by the state root's owner, also
// when root makes them, so that the owner can write the machine hive later.
bool MustGiveAway(uid_t owner)
{
    return ::geteuid() == 0 && owner != 0;
}

enum class EFolder : uint8_t { Ready, CannotMake, Foreign };

// Makes the folder when missing (exact mode, umask aside). A folder that
// exists must be a real folder, and with `requireOwner` set, owned by
// `owner`.
EFolder EnsureFolder(const std::string& path, mode_t mode, uid_t owner, bool requireOwner)
{
    if (::mkdir(path.c_str(), mode) == 0) {
        (void)::chmod(path.c_str(), mode);
        if (MustGiveAway(owner))
            (void)::lchown(path.c_str(), owner, static_cast<gid_t>(-1));
    } else if (errno != EEXIST) {
        return EFolder::CannotMake;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return EFolder::CannotMake;
    if (!S_ISDIR(st.st_mode) || (requireOwner && st.st_uid != owner))
        return EFolder::Foreign;
    return EFolder::Ready;
}

// The state-root setting that takes the write right on HKEY_LOCAL_MACHINE
// from everyone, its owner and root included (tests run as root use it).
bool MachineHiveReadOnlyBySetting(const std::string& stateRoot)
{
    std::ifstream setting(stateRoot + "/config/machine-registry");
    std::string word;
    return setting >> word && word == "read-only";
}

uid_t OwnerOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_uid : ::geteuid();
}

} // namespace

// ---------------------------------------------------------------------------
// Statements

enum CRegStore::EStatement : uint8_t {
    eBeginRead,
    eBeginWrite,
    eCommit,
    eRollback,
    eFindKey,
    eFindChild,
    eInsertKey,
    eHasSubKeys,
    eListSubKeys,
    eSubKeyAt,
    eQueryValue,
    eUpsertValue,
    eDeleteValue,
    eListValues,
    eDeleteTreeValues,
    eDeleteTreeKeys,
    eDeleteContentsKeys,
    eClearVolatileValues,
    eClearVolatileKeys,
    eStatementCount
};

namespace {

// The keys from `start` down. UNION, not UNION ALL: a loop of parents that
// another tool wrote ends the walk instead of running it forever.
#define QVT_SUBTREE(start)                                                                       \
    "WITH RECURSIVE tree(id) AS (" start                                                         \
    " UNION SELECT k.id FROM reg_keys k JOIN tree t ON k.parent = t.id) "

#define QVT_VOLATILE_KEYS "SELECT id FROM reg_keys WHERE volatile <> 0"

constexpr const char* kStatementSql[] = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SELECT volatile FROM reg_keys WHERE id = ?1",
    "SELECT id, volatile FROM reg_keys WHERE parent = ?1 AND folded = ?2",
    "INSERT INTO reg_keys(parent, name, folded, volatile) VALUES(?1, ?2, ?3, ?4)",
    "SELECT 1 FROM reg_keys WHERE parent = ?1 LIMIT 1",
    "SELECT name FROM reg_keys WHERE parent = ?1 ORDER BY folded",
    "SELECT name, folded FROM reg_keys WHERE parent = ?1 AND folded >= ?2 ORDER BY folded LIMIT 1 OFFSET ?3",
    "SELECT type, data FROM reg_values WHERE key = ?1 AND folded = ?2",
    "INSERT INTO reg_values(key, folded, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
    " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data",
    "DELETE FROM reg_values WHERE key = ?1 AND folded = ?2",
    "SELECT name, type, data FROM reg_values WHERE key = ?1 ORDER BY folded",
    QVT_SUBTREE("SELECT ?1") "DELETE FROM reg_values WHERE key IN (SELECT id FROM tree)",
    QVT_SUBTREE("SELECT ?1") "DELETE FROM reg_keys WHERE id IN (SELECT id FROM tree)",
    QVT_SUBTREE("SELECT id FROM reg_keys WHERE parent = ?1") "DELETE FROM reg_keys WHERE id IN (SELECT id FROM tree)",
    QVT_SUBTREE(QVT_VOLATILE_KEYS) "DELETE FROM reg_values WHERE key IN (SELECT id FROM tree)",
    QVT_SUBTREE(QVT_VOLATILE_KEYS) "DELETE FROM reg_keys WHERE id IN (SELECT id FROM tree)",
};
#undef QVT_VOLATILE_KEYS
#undef QVT_SUBTREE

} // namespace

// One use of a prepared statement: bound, stepped, reset at scope end.
class CRegStore::CUse {
public:
    CUse(CRegStore& store, EStatement which) : mStatement(store.Statement(which)) {}
    CUse(CRegTransaction& txn, EStatement which)
    {
        txn.Begin();
        mStatement = txn.mStore.Statement(which);
    }
    ~CUse() { sqlite3_reset(mStatement); }
    CUse(const CUse&) = delete;
    CUse& operator=(const CUse&) = delete;

    CUse& Bind(int index, int64_t number)
    {
        Check(sqlite3_bind_int64(mStatement, index, number));
        return *this;
    }
    CUse& Bind(int index, std::string_view text)
    {
        // A null pointer would bind NULL, not an empty text.
        Check(sqlite3_bind_text(mStatement, index, text.data() ? text.data() : "", static_cast<int>(text.size()),
                                SQLITE_STATIC));
        return *this;
    }
    CUse& BindBlob(int index, const std::vector<uint8_t>& bytes)
    {
        // A zero-length blob with a null pointer would bind NULL.
        static const uint8_t kEmpty = 0;
        Check(sqlite3_bind_blob(mStatement, index, bytes.empty() ? &kEmpty : bytes.data(),
                                static_cast<int>(bytes.size()), SQLITE_STATIC));
        return *this;
    }

    // True while there is a row.
    bool Step()
    {
        const int code = sqlite3_step(mStatement);
        if (code == SQLITE_ROW)
            return true;
        if (code != SQLITE_DONE)
            throw SSqliteFailure{code};
        return false;
    }
    void Run()
    {
        while (Step()) {
        }
    }

    int64_t Int(int column) const { return sqlite3_column_int64(mStatement, column); }
    std::string_view Text(int column) const
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(mStatement, column));
        return {text ? text : "", static_cast<size_t>(sqlite3_column_bytes(mStatement, column))};
    }
    void Bytes(int column, std::vector<uint8_t>& bytes) const
    {
        const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(mStatement, column));
        bytes.assign(data, data + sqlite3_column_bytes(mStatement, column));
    }

private:
    static void Check(int code)
    {
        if (code != SQLITE_OK)
            throw SSqliteFailure{code};
    }

    sqlite3_stmt* mStatement = nullptr;
};

uint32_t CRegStore::DataVersion()
{
    unsigned int version = 0;
    sqlite3_file_control(mDb, "main", SQLITE_FCNTL_DATA_VERSION, &version);
    return version;
}

sqlite3_stmt* CRegStore::Statement(EStatement which)
{
    static_assert(std::size(kStatementSql) == eStatementCount);
    static_assert(std::tuple_size_v<decltype(mStatements)> >= eStatementCount);
    sqlite3_stmt*& statement = mStatements[which];
    if (statement == nullptr) {
        const int code =
            sqlite3_prepare_v3(mDb, kStatementSql[which], -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        if (code != SQLITE_OK)
            throw SSqliteFailure{code};
    }
    return statement;
}

// ---------------------------------------------------------------------------
// Transactions

namespace {

template <class T>
bool Answer(std::optional<T> answer, T& out)
{
    if (answer)
        out = std::move(*answer);
    return answer.has_value();
}

} // namespace

void CRegTransaction::Begin()
{
    if (mBegun)
        return;
    CRegStore::CUse(mStore, mRun == ERegRun::Write ? CRegStore::eBeginWrite : CRegStore::eBeginRead).Run();
    mBegun = true;
}

template <class T>
const std::optional<T>* CRegTransaction::Recalled(const std::optional<T>* known)
{
    if (mRun != ERegRun::Recall || known == nullptr)
        return nullptr;
    mRecalled = true;
    return known;
}

bool CRegTransaction::FindKey(int64_t id, SKeyRow& key)
{
    if (const std::optional<SKeyRow>* known = Recalled(mStore.mMemo.Key(id)))
        return Answer(*known, key);
    CRegStore::CUse use(*this, CRegStore::eFindKey);
    std::optional<SKeyRow> row;
    if (use.Bind(1, id).Step())
        row = SKeyRow{id, use.Int(0) != 0};
    if (mRun == ERegRun::Recall)
        mStore.mMemo.RememberKey(id, row);
    return Answer(row, key);
}

bool CRegTransaction::FindChild(int64_t parent, std::string_view folded, SKeyRow& child)
{
    if (const std::optional<SKeyRow>* known = Recalled(mStore.mMemo.Child(parent, folded)))
        return Answer(*known, child);
    CRegStore::CUse use(*this, CRegStore::eFindChild);
    std::optional<SKeyRow> row;
    if (use.Bind(1, parent).Bind(2, folded).Step())
        row = SKeyRow{use.Int(0), use.Int(1) != 0};
    if (mRun == ERegRun::Recall)
        mStore.mMemo.RememberChild(parent, folded, row);
    return Answer(row, child);
}

int64_t CRegTransaction::InsertKey(int64_t parent, std::string_view name, std::string_view folded, bool isVolatile)
{
    CRegStore::CUse use(*this, CRegStore::eInsertKey);
    use.Bind(1, parent).Bind(2, name).Bind(3, folded).Bind(4, isVolatile ? 1 : 0).Run();
    return sqlite3_last_insert_rowid(mStore.mDb);
}

bool CRegTransaction::HasSubKeys(int64_t key)
{
    CRegStore::CUse use(*this, CRegStore::eHasSubKeys);
    return use.Bind(1, key).Step();
}

void CRegTransaction::ListSubKeys(int64_t key, std::vector<std::string>& names)
{
    names.clear();
    CRegStore::CUse use(*this, CRegStore::eListSubKeys);
    use.Bind(1, key);
    while (use.Step())
        names.emplace_back(use.Text(0));
}

// An enumeration asks for index 0, 1, 2 and so on, one transaction each.
// Counting every time from the first sub-key would make it quadratic, so the
// store remembers where the last answer lay and walks on from there, as long
// as the hive has not changed since (its data version counts every commit,
// by this connection or any other). Otherwise it counts from the start.
bool CRegTransaction::SubKeyAt(int64_t key, uint32_t index, std::string& name)
{
    CRegStore::SSubKeyCursor& cursor = mStore.mSubKeyCursor;
    const uint32_t version = mStore.DataVersion();
    const bool resume = cursor.valid && cursor.key == key && cursor.dataVersion == version && cursor.index <= index;
    CRegStore::CUse use(*this, CRegStore::eSubKeyAt);
    use.Bind(1, key).Bind(2, resume ? std::string_view(cursor.folded) : std::string_view());
    use.Bind(3, int64_t{resume ? index - cursor.index : index});
    cursor.valid = false;
    if (!use.Step())
        return false;
    name = use.Text(0);
    cursor.folded = use.Text(1);
    cursor.key = key;
    cursor.index = index;
    cursor.dataVersion = version;
    cursor.valid = true;
    return true;
}

bool CRegTransaction::QueryValue(int64_t key, std::string_view folded, SRegValue& value)
{
    if (const std::optional<SRegValue>* known = Recalled(mStore.mMemo.Value(key, folded)))
        return Answer(*known, value);
    CRegStore::CUse use(*this, CRegStore::eQueryValue);
    std::optional<SRegValue> found;
    if (use.Bind(1, key).Bind(2, folded).Step()) {
        // A type outside 32 bits can only come from another writer; it is
        // kept as some other type, which no typed reader accepts.
        found.emplace().type = static_cast<uint32_t>(use.Int(0));
        use.Bytes(1, found->data);
    }
    if (mRun == ERegRun::Recall)
        mStore.mMemo.RememberValue(key, folded, found);
    return Answer(std::move(found), value);
}

std::optional<bool> CRegTransaction::RecallValueOfFoundKey(int64_t key, std::string_view folded, SRegValue& value)
{
    if (const std::optional<SRegValue>* known = Recalled(mStore.mMemo.Value(key, folded)))
        return Answer(*known, value);
    return std::nullopt;
}

void CRegTransaction::SetValue(int64_t key, std::string_view folded, std::string_view name, const SRegValue& value)
{
    CRegStore::CUse use(*this, CRegStore::eUpsertValue);
    use.Bind(1, key).Bind(2, folded).Bind(3, name).Bind(4, int64_t{value.type});
    // Texts are stored as SQLite text, so that other tools show them.
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ)
        use.Bind(5, std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size()));
    else
        use.BindBlob(5, value.data);
    use.Run();
}

bool CRegTransaction::DeleteValue(int64_t key, std::string_view folded)
{
    CRegStore::CUse use(*this, CRegStore::eDeleteValue);
    use.Bind(1, key).Bind(2, folded).Run();
    return sqlite3_changes(mStore.mDb) > 0;
}

void CRegTransaction::ListValues(int64_t key, std::vector<SRegNamedValue>& values)
{
    values.clear();
    CRegStore::CUse use(*this, CRegStore::eListValues);
    use.Bind(1, key);
    while (use.Step()) {
        SRegNamedValue& value = values.emplace_back();
        value.name = use.Text(0);
        value.value.type = static_cast<uint32_t>(use.Int(1));
        use.Bytes(2, value.value.data);
    }
}

void CRegTransaction::DeleteTree(int64_t key)
{
    CRegStore::CUse(*this, CRegStore::eDeleteTreeValues).Bind(1, key).Run();
    CRegStore::CUse(*this, CRegStore::eDeleteTreeKeys).Bind(1, key).Run();
}

void CRegTransaction::DeleteContents(int64_t key)
{
    CRegStore::CUse(*this, CRegStore::eDeleteTreeValues).Bind(1, key).Run();
    CRegStore::CUse(*this, CRegStore::eDeleteContentsKeys).Bind(1, key).Run();
}

void CRegTransaction::ClearVolatile()
{
    CRegStore::CUse(*this, CRegStore::eClearVolatileValues).Run();
    CRegStore::CUse(*this, CRegStore::eClearVolatileKeys).Run();
}

// ---------------------------------------------------------------------------
// The hive file

CRegStore::CRegStore(EKind kind, std::string stateRoot, uid_t user)
    : mKind(kind), mStateRoot(std::move(stateRoot)), mUser(user)
{
    mPath = mStateRoot + "/registry/";
    mPath += kind == EKind::Machine ? "machine.db" : "users/" + std::to_string(user) + "/user.db";
}

CRegStore::~CRegStore()
{
    if (mForkGeneration != gForkGeneration.load())
        ForgetConnection();
    CloseConnection();
}

// What the store keeps of a connection's reads, which ends with it.
void CRegStore::ForgetReads()
{
    mSubKeyCursor.valid = false;
    mLogIndex = nullptr;
    mMemo.Clear();
    mMemoStamp.reset();
}

void CRegStore::CloseConnection()
{
    ForgetReads();
    for (sqlite3_stmt*& statement : mStatements)
        sqlite3_finalize(std::exchange(statement, nullptr));
    sqlite3_close_v2(std::exchange(mDb, nullptr));
}

void CRegStore::ForgetConnection()
{
    ForgetReads();
    // A connection inherited through fork is the parent's: closing it here
    // could disturb the parent's locks and files, so it is dropped unused.
    mDb = nullptr;
    mStatements.fill(nullptr);
}

ERegStatus CRegStore::Prepare(bool& writable)
{
    std::lock_guard guard(mMutex);
    const ERegStatus status = OpenLocked();
    writable = mWritable;
    return status;
}

ERegStatus CRegStore::OpenLocked()
{
    if (mFault != ERegStatus::Success)
        return mFault;
    if (mDb != nullptr && mForkGeneration != gForkGeneration.load())
        ForgetConnection();
    if (mDb != nullptr && !(mEmptyView && ::access(mPath.c_str(), F_OK) == 0))
        return ERegStatus::Success;
    CloseConnection(); // the empty view, when the file has appeared
    mForkGeneration = gForkGeneration.load();
    mEmptyView = false;
    const ERegStatus status = OpenFile();
    if (status == ERegStatus::BadStore || status == ERegStatus::AccessDenied)
        mFault = status;
    return status;
}

ERegStatus CRegStore::OpenFile()
{
    const std::string registry = mStateRoot + "/registry";
    const uid_t rootOwner = OwnerOf(mStateRoot);
    if (EnsureFolder(registry, 0755, rootOwner, false) != EFolder::Ready)
        return OpenEmptyView();
    // The users' folder is shared like /tmp, and made by whoever may, so that
    // users who cannot write "registry" find it; each user's own is private.
    const bool haveUsers = EnsureFolder(registry + "/users", 01777, rootOwner, false) == EFolder::Ready;
    uid_t fileOwner = rootOwner;
    mode_t fileMode = 0644;
    if (mKind == EKind::User) {
        if (!haveUsers)
            return OpenEmptyView();
        switch (EnsureFolder(registry + "/users/" + std::to_string(mUser), 0700, mUser, true)) {
        case EFolder::Ready:
            break;
        case EFolder::CannotMake:
            return OpenEmptyView();
        case EFolder::Foreign:
            return ERegStatus::AccessDenied;
        }
        fileOwner = mUser;
        fileMode = 0600;
    }

    struct stat st {};
    if (::lstat(mPath.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return ERegStatus::IoFailure;
        // Absent: made here when this process may, else an empty hive.
        const ERegStatus made = MakeHiveFile(fileMode, fileOwner);
        if (made == ERegStatus::AccessDenied)
            return OpenEmptyView();
        if (made != ERegStatus::Success || ::lstat(mPath.c_str(), &st) != 0)
            return made != ERegStatus::Success ? made : ERegStatus::IoFailure;
    }
    if (!S_ISREG(st.st_mode))
        return ERegStatus::BadStore;
    if (mKind == EKind::User && st.st_uid != mUser)
        return ERegStatus::AccessDenied;

    mWritable = ::faccessat(AT_FDCWD, mPath.c_str(), W_OK, AT_EACCESS) == 0 &&
                !(mKind == EKind::Machine && MachineHiveReadOnlyBySetting(mStateRoot));
    const int flags = (mWritable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX |
                      SQLITE_OPEN_NOFOLLOW;
    ERegStatus status = ERegStatus::Success;
    if (const int code = sqlite3_open_v2(mPath.c_str(), &mDb, flags, nullptr); code != SQLITE_OK)
        status = StatusFromSqlite(code);
    if (status == ERegStatus::Success) {
        sqlite3_extended_result_codes(mDb, 1);
        sqlite3_busy_timeout(mDb, kBusyMilliseconds);
        if (mWritable) {
            // Writers leave the -wal and -shm files in place when they
            // close, so that openers without write rights always find them.
            int persist = 1;
            sqlite3_file_control(mDb, nullptr, SQLITE_FCNTL_PERSIST_WAL, &persist);
        }
        status = CheckFormat();
    }
    if (status == ERegStatus::Success && mWritable) {
        // Hives are kept in WAL mode, also after another tool changed that.
        std::string journal;
        int code = SingleAnswer("PRAGMA journal_mode", journal);
        if (code == SQLITE_OK && journal != "wal")
            code = SingleAnswer("PRAGMA journal_mode = WAL", journal);
        if (code == SQLITE_OK)
            code = sqlite3_exec(mDb, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
        // Hives made before sub-key listings read from an index of their
        // own get it here; without it they list the same, only slower.
        if (code == SQLITE_OK)
            code = sqlite3_exec(mDb, kListingIndex, nullptr, nullptr, nullptr);
        status = code == SQLITE_OK ? ERegStatus::Success : StatusFromSqlite(code);
    }
    if (status == ERegStatus::Success)
        MapLogIndex();
    else
        CloseConnection();
    return status;
}

// Builds a new hive whole in a private file and puts it in place only if no
// other process did meanwhile, so that nobody ever opens a half-made hive.
// AccessDenied when this process cannot make files in the hive's folder.
ERegStatus CRegStore::MakeHiveFile(mode_t mode, uid_t owner)
{
    const size_t slash = mPath.rfind('/');
    std::string temporary = mPath.substr(0, slash + 1) + ".new-" + mPath.substr(slash + 1) + "-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES || errno == EPERM || errno == EROFS ? ERegStatus::AccessDenied : ERegStatus::IoFailure;
    (void)::fchmod(fd, mode);
    if (MustGiveAway(owner))
        (void)::fchown(fd, owner, static_cast<gid_t>(-1));
    ::close(fd);

    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(temporary.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (code == SQLITE_OK)
        code = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    if (code == SQLITE_OK)
        code = sqlite3_exec(db, (std::string("BEGIN;") + kSchema + "COMMIT;").c_str(), nullptr, nullptr, nullptr);
    // Closing folds the private file's log into it; its header keeps WAL mode.
    if (sqlite3_close(db) != SQLITE_OK && code == SQLITE_OK)
        code = SQLITE_IOERR;
    ERegStatus status = code == SQLITE_OK ? ERegStatus::Success : StatusFromSqlite(code);
    if (status == ERegStatus::Success &&
        ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, mPath.c_str(), RENAME_NOREPLACE) != 0 && errno != EEXIST)
        status = ERegStatus::IoFailure;
    ::unlink(temporary.c_str()); // gone already after a successful rename
    return status;
}

ERegStatus CRegStore::OpenEmptyView()
{
    if (sqlite3_open_v2(":memory:", &mDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
        sqlite3_exec(mDb, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        CloseConnection();
        return ERegStatus::OutOfMemory;
    }
    mWritable = false;
    mEmptyView = true;
    return ERegStatus::Success;
}

// A hive in WAL mode has a log index that SQLite maps from the "-shm" file
// into every process that has the hive open. Its header holds the log's
// length, salts and checksums and a counter of changes, and every commit
// rewrites it, the second of its two copies first; readers read the first,
// then the second, and trust them when they agree. Two agreeing copies are
// therefore a stamp of the hive's committed state.
//
// The index is asked of the connection's file itself (the region SQLite has
// mapped since the connection's first transaction), so no file is opened or
// locked beside SQLite's own. A connection without it (the empty view, a
// hive not in WAL mode, a reader that could not map the index) has no stamp
// and reads the hive every time.
void CRegStore::MapLogIndex()
{
    constexpr int kRegionBytes = 32768; // SQLite's unit of the index
    std::string journal;
    if (SingleAnswer("PRAGMA journal_mode", journal) != SQLITE_OK || journal != "wal")
        return;
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(mDb, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
        file->pMethods == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr)
        return;
    volatile void* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, kRegionBytes, 0, &region) == SQLITE_OK && region != nullptr)
        mLogIndex = static_cast<const volatile uint32_t*>(region);
}

std::optional<CRegStore::SCommitStamp> CRegStore::CommitStamp() const
{
    if (mLogIndex == nullptr)
        return std::nullopt;
    // The first copy is read with acquire loads, so that no read of the
    // second copy moves before it.
    SCommitStamp first, second;
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = __atomic_load_n(&mLogIndex[i], __ATOMIC_ACQUIRE);
    for (size_t i = 0; i < second.size(); ++i)
        second[i] = __atomic_load_n(&mLogIndex[second.size() + i], __ATOMIC_RELAXED);
    if (first != second)
        return std::nullopt;
    return first;
}

// Runs one statement and keeps the first column of its first row.
int CRegStore::SingleAnswer(const char* sql, std::string& answer)
{
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v2(mDb, sql, -1, &statement, nullptr);
    if (code == SQLITE_OK) {
        code = sqlite3_step(statement);
        if (code == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            answer = text ? text : "";
            code = SQLITE_OK;
        } else if (code == SQLITE_DONE) {
            answer.clear();
            code = SQLITE_OK;
        }
    }
    sqlite3_finalize(statement);
    return code;
}

// Checks in one read transaction, so that every answer comes from one
// state, that the file is a hive of this format and undamaged.
ERegStatus CRegStore::CheckFormat()
{
    if (const int code = sqlite3_exec(mDb, "BEGIN", nullptr, nullptr, nullptr); code != SQLITE_OK)
        return StatusFromSqlite(code);
    ERegStatus status = ERegStatus::Success;
    std::string applicationId, version, check, root;
    for (auto [sql, answer] : {std::pair{"PRAGMA application_id", &applicationId},
                               std::pair{"PRAGMA user_version", &version}, std::pair{"PRAGMA quick_check", &check},
                               std::pair{"SELECT count(*) FROM reg_keys WHERE id = 1 AND parent = 0", &root}}) {
        if (const int code = SingleAnswer(sql, *answer); code != SQLITE_OK) {
            status = StatusFromSqlite(code);
            break;
        }
        // A file of another kind is not looked at any further.
        if (answer == &version &&
            (applicationId != std::to_string(kApplicationId) || version != std::to_string(kFormatVersion))) {
            status = ERegStatus::BadStore;
            break;
        }
    }
    sqlite3_exec(mDb, "COMMIT", nullptr, nullptr, nullptr);
    if (status == ERegStatus::Success && (check != "ok" || root != "1"))
        status = ERegStatus::BadStore;
    return status;
}

ERegStatus CRegStore::RunBody(ERegRun run, CBodyCall call, void* body)
{
    std::lock_guard guard(mMutex);
    if (const ERegStatus status = OpenLocked(); status != ERegStatus::Success)
        return status;
    if (run == ERegRun::Write && !mWritable)
        return ERegStatus::AccessDenied;
    if (run == ERegRun::Recall)
        return RunRecall(call, body);
    CRegTransaction transaction(*this, run);
    return RunTransaction(transaction, call, body);
}

// A recall first asks the memo, and the hive for what the memo lacks. The
// memo holds the hive as it was at mMemoStamp, so it is emptied first if the
// hive's stamp differs. If the stamp still reads the same once the body is
// done, no commit came between, and the answers from both sides (and those
// the memo keeps now) are of one state. If it changed, the memo is emptied
// again, and a body that had answers from both sides runs again on the hive
// alone.
ERegStatus CRegStore::RunRecall(CBodyCall call, void* body)
{
    const std::optional<SCommitStamp> stamp = CommitStamp();
    if (!stamp) {
        CRegTransaction read(*this, ERegRun::Read);
        return RunTransaction(read, call, body);
    }
    if (stamp != mMemoStamp) {
        mMemo.Clear();
        mMemoStamp = stamp;
    }
    CRegTransaction recall(*this, ERegRun::Recall);
    const ERegStatus status = RunTransaction(recall, call, body);
    if (!recall.mBegun || CommitStamp() == stamp)
        return status;
    mMemo.Clear();
    mMemoStamp.reset();
    if (!recall.mRecalled)
        return status;
    CRegTransaction read(*this, ERegRun::Read);
    return RunTransaction(read, call, body);
}

ERegStatus CRegStore::RunTransaction(CRegTransaction& transaction, CBodyCall call, void* body)
{
    const bool write = transaction.mRun == ERegRun::Write;
    ERegStatus status;
    try {
        status = call(body, transaction);
        if (transaction.mBegun)
            CUse(*this, status == ERegStatus::Success || !write ? eCommit : eRollback).Run();
        return status;
    } catch (const SSqliteFailure& failure) {
        status = StatusFromSqlite(failure.code);
    } catch (const std::bad_alloc&) {
        status = ERegStatus::OutOfMemory;
    }
    if (mDb != nullptr && !sqlite3_get_autocommit(mDb))
        sqlite3_exec(mDb, "ROLLBACK", nullptr, nullptr, nullptr);
    if (status == ERegStatus::BadStore)
        mFault = status; // damaged: never touched again by this process
    return status;
}

// ---------------------------------------------------------------------------
// The process's hives

class CRegStoreLocator {
public:
    static CRegStoreLocator& Instance()
    {
        static CRegStoreLocator* const locator = new CRegStoreLocator; // lives past static destruction
        return *locator;
    }

    std::shared_ptr<CRegStore> Store(CRegStore::EKind kind)
    {
        std::lock_guard guard(mMutex);
        const char* setting = std::getenv("QVT_ROOT");
        // The effective uid is read only when the hives are looked up afresh
        // (a system call on every key opened would cost more than the rest
        // of a read): a forked child, which may drop its rights before its
        // first registry call, looks them up afresh too.
        if (!mKnown || mHaveSetting != (setting != nullptr) || (setting && mSetting != setting) ||
            mGeneration != gForkGeneration.load()) {
            mKnown = true;
            mHaveSetting = setting != nullptr;
            mSetting = setting ? setting : "";
            mUser = ::geteuid();
            mGeneration = gForkGeneration.load();
            mStateRoot = Win32::StateRoot();
            mMachine.reset();
            mUserHive.reset();
        }
        std::shared_ptr<CRegStore>& store = kind == CRegStore::EKind::Machine ? mMachine : mUserHive;
        if (!store) {
            store = std::make_shared<CRegStore>(kind, mStateRoot, mUser);
            std::erase_if(mAll, [](const std::weak_ptr<CRegStore>& known) { return known.expired(); });
            mAll.push_back(store);
        }
        return store;
    }

private:
    CRegStoreLocator() { ::pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild); }

    // A fork must not catch a hive in the middle of a transaction, or the
    // child would inherit its mutex locked for good.
    static void BeforeFork()
    {
        CRegStoreLocator& self = Instance();
        self.mMutex.lock();
        for (const std::weak_ptr<CRegStore>& known : self.mAll) {
            if (std::shared_ptr<CRegStore> store = known.lock()) {
                store->mMutex.lock();
                self.mHeldForFork.push_back(std::move(store));
            }
        }
    }
    static void ReleaseAfterFork()
    {
        CRegStoreLocator& self = Instance();
        for (const std::shared_ptr<CRegStore>& store : self.mHeldForFork)
            store->mMutex.unlock();
        self.mHeldForFork.clear();
        self.mMutex.unlock();
    }
    static void AfterForkInParent() { ReleaseAfterFork(); }
    static void AfterForkInChild()
    {
        gForkGeneration.fetch_add(1);
        ReleaseAfterFork();
    }

    std::mutex mMutex;
    bool mKnown = false;
    bool mHaveSetting = false;
    std::string mSetting;
    uid_t mUser = 0;
    uint64_t mGeneration = 0;
    std::string mStateRoot;
    std::shared_ptr<CRegStore> mMachine;
    std::shared_ptr<CRegStore> mUserHive;
    std::vector<std::weak_ptr<CRegStore>> mAll;
    std::vector<std::shared_ptr<CRegStore>> mHeldForFork;
};

std::shared_ptr<CRegStore> MachineStore()
{
    return CRegStoreLocator::Instance().Store(CRegStore::EKind::Machine);
}

std::shared_ptr<CRegStore> UserStore()
{
    return CRegStoreLocator::Instance().Store(CRegStore::EKind::User);
}

} // namespace Qvt::Registry
