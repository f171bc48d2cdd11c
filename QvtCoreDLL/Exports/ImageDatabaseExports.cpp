// The image database's exports: every one but open takes the database that
// QvtOpenImageDatabase made; all but open, load and close need it loaded.
#include "QvtCoreDLL/Exports/ExportGuard.h"
#include "QvtCoreDLL/ImageDatabase/QvtImageDatabase.h"
#include "QvtCoreDLL/QvtCoreExports.h"

namespace Qvt::Core {

// Load is the only call after open that does not assert IsLoaded; every later export in this file
// does.
CErrorState* QvtLoadImageDatabase(CErrorState* error, CQvtImageDatabase* database)
{
    QVT_ASSERT(database != nullptr);
    return AnswerPair(error, [&] { return database->Load(); });
}

CErrorState* QvtSaveImageDatabase(CErrorState* error, CQvtImageDatabase* database)
{
    QVT_ASSERT(database != nullptr);
    QVT_ASSERT(database->IsLoaded());
    return AnswerPair(error, [&] { return database->Save(); });
}

CErrorState* QvtGetImageDatabaseCount(CErrorState* error, CQvtImageDatabase* database, uint32_t* count)
{
    QVT_ASSERT(database != nullptr && count != nullptr);
    QVT_ASSERT(database->IsLoaded());
    *count = database->Count();
    error->ClearError();
    return error;
}

CErrorState* QvtGetImageDatabaseItem(CErrorState* error, CQvtImageDatabase* database, uint32_t index, char* buffer,
                                     uint32_t bufferSize)
{
    QVT_ASSERT(database != nullptr && buffer != nullptr);
    QVT_ASSERT(database->IsLoaded());
    *error = database->GetItem(index, buffer, bufferSize);
    return error;
}

bool QvtImageDatabaseContains(CQvtImageDatabase* database, const char* path)
{
    QVT_ASSERT(database != nullptr && path != nullptr);
    QVT_ASSERT(database->IsLoaded());
    // The answer is a plain bool with no error pair, so running out of memory inside Contains is
    // reported as "not contained".
    try {
        return database->Contains(path);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

CErrorState* QvtAddImageDatabaseItem(CErrorState* error, CQvtImageDatabase* database, const char* path)
{
    QVT_ASSERT(database != nullptr && path != nullptr);
    QVT_ASSERT(database->IsLoaded());
    // Adding needs both a loaded database and a path; the pair of Add is answered through
    // AnswerPair.
    return AnswerPair(error, [&] { return database->Add(path); });
}

CErrorState* QvtRemoveImageDatabaseItem(CErrorState* error, CQvtImageDatabase* database, const char* path)
{
    QVT_ASSERT(database != nullptr && path != nullptr);
    QVT_ASSERT(database->IsLoaded());
    // Removal follows the same rules as adding: the database must be loaded, the path non-null,
    // and Remove's pair is answered.
    return AnswerPair(error, [&] { return database->Remove(path); });
}

} // namespace Qvt::Core
