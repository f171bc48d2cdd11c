// The drive folder's operations. Names go through unchanged (UTF-8) and are
// looked up by the file system's own rules; errors come back as the file
// system gives them. The files show the unit's owner, mode 0700 for folders
// and 0600 for files (0400 when read-only).
#include "Platform/DriveView/FolderView.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace Qvt::DriveView {
namespace {

// How long the kernel may keep what it was told. Attributes a second: a
// file changes only through the folder, which answers for it as one file,
// or under the volume file, which tells the kernel. Names a second where
// no spelling of one can outlive a change made through another: every name
// of a file system that cannot change, and a folder's, which the kernel
// keeps under one spelling at a time (the last looked up). A file of a
// writable one has a name per spelling in the kernel's cache, and the one
// a rename or removal came through is all the kernel moves or drops: its
// names are looked up each time.
constexpr double kAttributeSeconds = 1.0;
constexpr double kNameSeconds = 1.0;

bool NameKept(const Fs::IFileSystem& fs, const Fs::SFileAttributes& attributes)
{
    return attributes.folder || fs.IsReadOnly();
}

// Further opens a handle makes for reads side by side.
constexpr size_t kReadersPerFile = 3;

// A time the file system does not keep (0) shows as the view's start.
timespec TimeOf(const CViewSession& session, const Fs::STime& time)
{
    if (time.seconds == 0 && time.nanoseconds == 0)
        return session.Started();
    timespec converted{};
    converted.tv_sec = static_cast<time_t>(time.seconds);
    converted.tv_nsec = static_cast<long>(time.nanoseconds);
    return converted;
}

// `removed`: the file's name is gone while it is still open.
void FillStat(CViewSession& session, const Fs::SFileAttributes& attributes, bool removed, struct stat* st)
{
    std::memset(st, 0, sizeof *st);
    const bool readOnly = attributes.readOnly || (session.FileSystem() && session.FileSystem()->IsReadOnly());
    st->st_ino = attributes.id;
    st->st_mode = attributes.folder ? (S_IFDIR | 0700) : (S_IFREG | (readOnly ? 0400 : 0600));
    st->st_nlink = attributes.folder ? 2 : removed ? 0 : 1;
    st->st_uid = session.Owner().uid;
    st->st_gid = session.Owner().gid;
    st->st_size = static_cast<off_t>(attributes.size);
    st->st_blksize = 65536;
    st->st_blocks = static_cast<blkcnt_t>((attributes.size + 511) / 512);
    st->st_mtim = TimeOf(session, attributes.modified);
    st->st_atim = TimeOf(session, attributes.accessed);
    st->st_ctim = TimeOf(session, attributes.modified);
}

// Runs `call` on the file system while the view has it; EIO once detached,
// or while the volume file has the volume. Each call puts off the flush
// that follows the folder's quiet.
template <class Call>
int OnFileSystem(CViewSession& session, Call call)
{
    session.FolderCalled();
    CViewSession::CEntry entry(session);
    if (!entry || session.FileSystem() == nullptr)
        return EIO;
    return call(*session.FileSystem());
}

SFolderFile& FileOf(const fuse_file_info* fi)
{
    return *reinterpret_cast<SFolderFile*>(fi->fh);
}

// A time of a setattr call: the moment now, left as it is (null), or given.
Fs::STime* TimeFrom(bool set, bool now, const timespec& given, Fs::STime& time)
{
    if (!set && !now)
        return nullptr;
    timespec moment = given;
    if (now)
        clock_gettime(CLOCK_REALTIME, &moment);
    time.seconds = moment.tv_sec;
    time.nanoseconds = static_cast<uint32_t>(moment.tv_nsec);
    return &time;
}

// A folder's entries as one listing, from its first read on, and the
// folder's count of changes when it was made.
struct SListing {
    std::mutex mutex;
    std::vector<Fs::SFolderEntry> entries;
    uint64_t changes = 0;
};

} // namespace

struct CFolderView::SCalls {
    static CFolderView& Of(fuse_req_t req) { return *static_cast<CFolderView*>(fuse_req_userdata(req)); }

    static fuse_entry_param EntryOf(CFolderView& view, const Fs::IFileSystem& fs, uint64_t node,
                                    const Fs::SFileAttributes& attributes)
    {
        fuse_entry_param entry{};
        entry.ino = node;
        entry.attr_timeout = kAttributeSeconds;
        entry.entry_timeout = NameKept(fs, attributes) ? kNameSeconds : 0;
        FillStat(view.mSession, attributes, false, &entry.attr);
        return entry;
    }

    // Tells the kernel to forget `names`, which it may hold files by that
    // are no longer theirs. Called once the call that made them stale has
    // been answered: the kernel holds their folders until then.
    static void Unname(CFolderView& view, const KernelNames& names)
    {
        fuse_session* session = view.mMount.Session();
        if (session == nullptr)
            return;
        for (const auto& [parent, name] : names)
            (void)fuse_lowlevel_notify_inval_entry(session, parent, name.c_str(), name.size());
    }

    // The attributes of `node`: by its path, or (removed while open)
    // through its open files. The names lock is held.
    static int AttributesOf(CFolderView& view, Fs::IFileSystem& fs, uint64_t node, Fs::SFileAttributes& attributes,
                            bool& removed)
    {
        std::string path;
        removed = !view.mNodes.PathOf(node, path);
        if (!removed)
            return fs.Stat(path, attributes);
        return view.mNodes.OnOpenFiles(node, [&](Fs::IOpenFile& file) { return file.Attributes(attributes); });
    }

    // `open` in use (again): counted until a descriptor of it is closed. A
    // file the volume file took the volume from after its program closed a
    // descriptor of it (a duplicate or a mapping of it lived on) is opened
    // again by its path, where it has one.
    static void InUse(CFolderView& view, Fs::IFileSystem& fs, SFolderFile& open)
    {
        if (!open.inUse.exchange(true))
            view.mSession.FolderFileOpened();
        if (!open.letGo)
            return;
        std::unique_ptr<Fs::IOpenFile> file;
        {
            std::shared_lock names(view.mNodes.Names());
            std::string path;
            if (!view.mNodes.PathOf(open.node, path) || fs.Open(path, open.write, file) != 0)
                return;
        }
        std::lock_guard lock(open.mutex);
        if (open.letGo.exchange(false))
            open.file = std::move(file);
    }

    static void NotInUse(CFolderView& view, SFolderFile& open)
    {
        if (open.inUse.exchange(false))
            view.mSession.FolderFileClosed();
    }

    // Hands a file the file system opened to the kernel as the handle of
    // `node`; the caller replies.
    static void Keep(CFolderView& view, uint64_t node, std::unique_ptr<Fs::IOpenFile> file, fuse_file_info* fi)
    {
        auto open = std::make_shared<SFolderFile>();
        open->node = node;
        open->write = (fi->flags & O_ACCMODE) != O_RDONLY;
        open->file = std::move(file);
        view.mNodes.Opened(open);
        view.mSession.FolderFileOpened();
        fi->fh = reinterpret_cast<uint64_t>(open.get());
    }

    // The file of `fi` closed for good: also when the kernel never got the
    // reply that opened it.
    static void Drop(CFolderView& view, fuse_file_info* fi)
    {
        SFolderFile& open = FileOf(fi);
        NotInUse(view, open);
        view.mSession.FolderCalled();
        // Its file of the file system closes here (the last hold is the
        // node's), which a detach must not meet half-way.
        CViewSession::CEntry entry(view.mSession);
        const bool written = open.write;
        view.mNodes.Closed(open);
        if (written)
            view.Changed();
        fi->fh = 0;
    }

    static void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name)
    {
        CFolderView& view = Of(req);
        fuse_entry_param entry{};
        const int error = OnFileSystem(view.mSession, [&](Fs::IFileSystem& fs) {
            std::shared_lock names(view.mNodes.Names());
            std::string path;
            if (!view.mNodes.PathIn(parent, name, path))
                return ENOENT;
            Fs::SFileAttributes attributes;
            if (const int found = fs.Stat(path, attributes); found != 0)
                return found;
            entry = EntryOf(view, fs, view.mNodes.Found(parent, name, attributes), attributes);
            return 0;
        });
        if (error != 0)
            fuse_reply_err(req, error);
        else if (fuse_reply_entry(req, &entry) != 0)
            view.mNodes.Forget(entry.ino, 1);
    }

    static void Forget(fuse_req_t req, fuse_ino_t node, uint64_t count)
    {
        Of(req).mNodes.Forget(node, count);
        fuse_reply_none(req);
    }

    static void ForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets)
    {
        CFolderView& view = Of(req);
        for (size_t i = 0; i < count; ++i)
            view.mNodes.Forget(forgets[i].ino, forgets[i].nlookup);
        fuse_reply_none(req);
    }

    static void ReplyAttributes(fuse_req_t req, CFolderView& view, fuse_ino_t node)
    {
        struct stat st{};
        const int error = OnFileSystem(view.mSession, [&](Fs::IFileSystem& fs) {
            std::shared_lock names(view.mNodes.Names());
            Fs::SFileAttributes attributes;
            bool removed = false;
            const int found = AttributesOf(view, fs, node, attributes, removed);
            if (found == 0)
                FillStat(view.mSession, attributes, removed, &st);
            return found;
        });
        if (error != 0)
            fuse_reply_err(req, error);
        else
            fuse_reply_attr(req, &st, kAttributeSeconds);
    }

    static void Getattr(fuse_req_t req, fuse_ino_t node, fuse_file_info*)
    {
        ReplyAttributes(req, Of(req), node);
    }

    // A change of size, mode, owner or times: through the open file the
    // kernel names, else by path, else (removed while open) through the
    // file's open files.
    static void Setattr(fuse_req_t req, fuse_ino_t node, struct stat* attr, int toSet, fuse_file_info* fi)
    {
        CFolderView& view = Of(req);
        if ((toSet & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) != 0) {
            // Every file belongs to the unit's owner: only that owner
            // "changes" to itself.
            const SViewOwner& owner = view.mSession.Owner();
            if (((toSet & FUSE_SET_ATTR_UID) != 0 && attr->st_uid != owner.uid) ||
                ((toSet & FUSE_SET_ATTR_GID) != 0 && attr->st_gid != owner.gid))
                return (void)fuse_reply_err(req, EPERM);
        }
        SFolderFile* given = fi != nullptr && fi->fh != 0 ? &FileOf(fi) : nullptr;
        const int error = OnFileSystem(view.mSession, [&](Fs::IFileSystem& fs) {
            if (given != nullptr)
                InUse(view, fs, *given);
            std::shared_lock names(view.mNodes.Names());
            std::string path;
            const bool named = view.mNodes.PathOf(node, path);
            const auto onFile = [&](const std::function<int(Fs::IOpenFile&)>& call) {
                if (given == nullptr)
                    return view.mNodes.OnOpenFiles(node, call);
                std::lock_guard lock(given->mutex);
                return given->file ? call(*given->file) : EIO;
            };
            int error = 0;
            if ((toSet & FUSE_SET_ATTR_SIZE) != 0) {
                const auto size = static_cast<uint64_t>(attr->st_size);
                if (given != nullptr || !named) {
                    error = onFile([&](Fs::IOpenFile& file) { return file.Truncate(size); });
                } else {
                    std::unique_ptr<Fs::IOpenFile> file;
                    error = fs.Open(path, true, file);
                    if (error == 0)
                        error = file->Truncate(size);
                }
            }
            // The owner's write bit is the file's read-only attribute; the
            // rest of a mode has no place on the volume and is let be.
            if (error == 0 && (toSet & FUSE_SET_ATTR_MODE) != 0) {
                Fs::SFileAttributes now;
                bool removed = false;
                error = AttributesOf(view, fs, node, now, removed);
                const bool readOnly = (attr->st_mode & S_IWUSR) == 0;
                if (error == 0 && !now.folder)
                    error = named ? fs.SetAttributes(path, readOnly, now.hidden, now.system)
                                  : onFile([&](Fs::IOpenFile& file) {
                                        return file.SetAttributes(readOnly, now.hidden, now.system);
                                    });
            }
            Fs::STime modified;
            Fs::STime accessed;
            const Fs::STime* newModified = TimeFrom((toSet & FUSE_SET_ATTR_MTIME) != 0,
                                                    (toSet & FUSE_SET_ATTR_MTIME_NOW) != 0, attr->st_mtim, modified);
            const Fs::STime* newAccessed = TimeFrom((toSet & FUSE_SET_ATTR_ATIME) != 0,
                                                    (toSet & FUSE_SET_ATTR_ATIME_NOW) != 0, attr->st_atim, accessed);
            if (error == 0 && (newModified != nullptr || newAccessed != nullptr))
                error = named ? fs.SetTimes(path, newModified, newAccessed) : onFile([&](Fs::IOpenFile& file) {
                    return file.SetTimes(newModified, newAccessed);
                });
            return error;
        });
        view.Changed();
        if (error != 0)
            fuse_reply_err(req, error);
        else
            ReplyAttributes(req, view, node);
    }

    static void Mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t)
    {
        CFolderView& view = Of(req);
        fuse_entry_param entry{};
        const int error = OnFileSystem(view.mSession, [&](Fs::IFileSystem& fs) {
            std::shared_lock names(view.mNodes.Names());
            std::string path;
            if (!view.mNodes.PathIn(parent, name, path))
                return ENOENT;
            Fs::SFileAttributes attributes;
            int made = fs.MakeFolder(path);
            if (made == 0)
                made = fs.Stat(path, attributes);
            if (made == 0)
                entry = EntryOf(view, fs, view.mNodes.Found(parent, name, attributes), attributes);
            view.Changed();
            return made;
        });
        if (error != 0)
            fuse_reply_err(req, error);
        else if (fuse_reply_entry(req, &entry) != 0)
            view.mNodes.Forget(entry.ino, 1);
    }

    // Removes `name` from `parent` with `remove` (a file's or a folder's).
    static void RemoveName(fuse_req_t req, fuse_ino_t parent, const char* name,
                           int (Fs::IFileSystem::*remove)(const std::string&))
    {
        CFolderView& view = Of(req);
        KernelNames stale;
        fuse_reply_err(req, OnFileSystem(view.mSession, [&](Fs::IFileSystem& fs) {
                           std::unique_lock names(view.mNodes.Names());
                           std::string path;
                           if (!view.mNodes.PathIn(parent, name, path))
                               return ENOENT;
                           Fs::SFileAttributes attributes;
                           int error = fs.Stat(path, attributes);
                           if (error == 0)
                               error = (fs.*remove)(path);
                           if (error == 0) {
                               view.mNodes.RemovedId(attributes.id, stale);
                               view.Changed();
                           }
                           return error;
                       }));
        // The kernel dropped the name the call came through itself.
        std::erase(stale, std::pair<uint64_t, std::string>(parent, name));
        Unname(view, stale);
    }

    static void Unlink(fuse_req_t req, fuse_ino_t parent, const char* name)
    {
        RemoveName(req, parent, name, &Fs::IFileSystem::Remove);
    }

    static void Rmdir(fuse_req_t req, fuse_ino_t parent, const char* name)
    {
        RemoveName(req, parent, name, &Fs::IFileSystem::RemoveFolder);
    }

    static void Rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent,
                       const char* newName, unsigned int flags)
    {
        CFolderView& view = Of(req);
        KernelNames stale;
        fuse_reply_err(req, OnFileSystem(view.mSession, [&](Fs::IFileSystem& fs) {
                           if ((flags & RENAME_EXCHANGE) != 0)
                               return EINVAL;
                           std::unique_lock names(view.mNodes.Names());
                           std::string from;
                           std::string to;
                           if (!view.mNodes.PathIn(parent, name, from) || !view.mNodes.PathIn(newParent, newName, to))
                               return ENOENT;
                           Fs::SFileAttributes moving;
                           Fs::SFileAttributes target;
                           if (const int found = fs.Stat(from, moving); found != 0)
                               return found;
                           const bool taken = fs.Stat(to, target) == 0;
                           if (taken && (flags & RENAME_NOREPLACE) != 0)
                               return EEXIST;
                           if (const int error = fs.Rename(from, to); error != 0)
                               return error;
                           if (taken && target.id != moving.id)
                               view.mNodes.RemovedId(target.id, stale);
                           view.mNodes.MovedId(moving.id, newParent, newName, stale);
                           view.Changed();
                           return 0;
                       }));
        // The kernel moved the name the call came through to the new one.
        std::erase(stale, std::pair<uint64_t, std::string>(parent, name));
        std::erase(stale, std::pair<uint64_t, std::string>(newParent, newName));
        Unname(view, stale);
    }

    static void Open(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi)
    {
        CFolderView& view = Of(req);
        const int error = OnFileSystem(view.mSession, [&](Fs::IFileSystem& fs) {
            std::shared_lock names(view.mNodes.Names());
            std::string path;
            if (!view.mNodes.PathOf(node, path))
                return ENOENT;
            std::unique_ptr<Fs::IOpenFile> file;
            int opened = fs.Open(path, (fi->flags & O_ACCMODE) != O_RDONLY, file);
            if (opened == 0 && (fi->flags & O_TRUNC) != 0) {
                opened = file->Truncate(0);
                view.Changed();
            }
            if (opened == 0)
                Keep(view, node, std::move(file), fi);
            return opened;
        });
        if (error != 0)
            fuse_reply_err(req, error);
        else if (fuse_reply_open(req, fi) != 0)
            Drop(view, fi);
    }

    static void Create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t, fuse_file_info* fi)
    {
        CFolderView& view = Of(req);
        fuse_entry_param entry{};
        const int error = OnFileSystem(view.mSession, [&](Fs::IFileSystem& fs) {
            std::shared_lock names(view.mNodes.Names());
            std::string path;
            if (!view.mNodes.PathIn(parent, name, path))
                return ENOENT;
            std::unique_ptr<Fs::IOpenFile> file;
            int made = fs.Create(path, file);
            // O_CREAT without O_EXCL opens a file that is there.
            if (made == EEXIST && (fi->flags & O_EXCL) == 0) {
                made = fs.Open(path, true, file);
                if (made == 0 && (fi->flags & O_TRUNC) != 0)
                    made = file->Truncate(0);
            }
            Fs::SFileAttributes attributes;
            if (made == 0)
                made = file->Attributes(attributes);
            if (made != 0)
                return made;
            entry = EntryOf(view, fs, view.mNodes.Found(parent, name, attributes), attributes);
            Keep(view, entry.ino, std::move(file), fi);
            view.Changed();
            return 0;
        });
        if (error != 0) {
            fuse_reply_err(req, error);
        } else if (fuse_reply_create(req, &entry, fi) != 0) {
            Drop(view, fi);
            view.mNodes.Forget(entry.ino, 1);
        }
    }

    static void Flush(fuse_req_t req, fuse_ino_t, fuse_file_info* fi)
    {
        NotInUse(Of(req), FileOf(fi));
        fuse_reply_err(req, 0);
    }

    static void Release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi)
    {
        Drop(Of(req), fi);
        fuse_reply_err(req, 0);
    }

    // A further open of the file for a read while its own is busy: a free
    // one, or a new one while the handle has fewer than kReadersPerFile;
    // null when none can be had (the file removed since, or enough of them).
    static std::unique_ptr<Fs::IOpenFile> TakeReader(CFolderView& view, SFolderFile& open, Fs::IFileSystem& fs)
    {
        {
            std::lock_guard lock(open.readersMutex);
            if (!open.readers.empty()) {
                std::unique_ptr<Fs::IOpenFile> reader = std::move(open.readers.back());
                open.readers.pop_back();
                return reader;
            }
            if (open.readerCount >= kReadersPerFile)
                return nullptr;
            ++open.readerCount;
        }
        std::unique_ptr<Fs::IOpenFile> reader;
        std::shared_lock names(view.mNodes.Names());
        std::string path;
        if (!view.mNodes.PathOf(open.node, path) || fs.Open(path, false, reader) != 0) {
            std::lock_guard lock(open.readersMutex);
            --open.readerCount;
            return nullptr;
        }
        return reader;
    }

    static void Read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi)
    {
        CFolderView& view = Of(req);
        SFolderFile& open = FileOf(fi);
        thread_local std::vector<char> buffer;
        buffer.resize(std::max(buffer.size(), size));
        size_t done = 0;
        const int error = OnFileSystem(view.mSession, [&](Fs::IFileSystem& fs) {
            InUse(view, fs, open);
            std::unique_lock lock(open.mutex, std::try_to_lock);
            if (!lock.owns_lock()) {
                if (std::unique_ptr<Fs::IOpenFile> reader = TakeReader(view, open, fs)) {
                    const int read = reader->Read(static_cast<uint64_t>(offset), buffer.data(), size, done);
                    std::lock_guard readers(open.readersMutex);
                    open.readers.push_back(std::move(reader));
                    return read;
                }
                lock.lock();
            }
            return open.file ? open.file->Read(static_cast<uint64_t>(offset), buffer.data(), size, done) : EIO;
        });
        if (error != 0)
            fuse_reply_err(req, error);
        else
            fuse_reply_buf(req, buffer.data(), done);
    }

    static void Write(fuse_req_t req, fuse_ino_t, const char* data, size_t size, off_t offset, fuse_file_info* fi)
    {
        CFolderView& view = Of(req);
        SFolderFile& open = FileOf(fi);
        size_t done = 0;
        const int error = OnFileSystem(view.mSession, [&](Fs::IFileSystem& fs) {
            InUse(view, fs, open);
            std::lock_guard lock(open.mutex);
            return open.file ? open.file->Write(static_cast<uint64_t>(offset), data, size, done) : EIO;
        });
        view.Changed();
        // A write that moved some bytes before the volume filled reports them.
        if (error != 0 && done == 0)
            fuse_reply_err(req, error);
        else
            fuse_reply_write(req, done);
    }

    static void Fsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info* fi)
    {
        CFolderView& view = Of(req);
        SFolderFile& open = FileOf(fi);
        int error = OnFileSystem(view.mSession, [&](Fs::IFileSystem& fs) {
            InUse(view, fs, open);
            std::lock_guard lock(open.mutex);
            return open.file ? open.file->Flush() : EIO;
        });
        if (error == 0)
            error = view.mSession.Flush();
        fuse_reply_err(req, error);
    }

    static void Opendir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi)
    {
        fi->fh = reinterpret_cast<uint64_t>(new SListing);
        if (fuse_reply_open(req, fi) != 0)
            delete reinterpret_cast<SListing*>(fi->fh);
    }

    // The entries of the folder `node`, "." and ".." first.
    // The entries of the folder `node`, "." and ".." first; the names lock
    // is held.
    static int List(CFolderView& view, Fs::IFileSystem& fs, fuse_ino_t node, std::vector<Fs::SFolderEntry>& entries)
    {
        std::string path;
        if (!view.mNodes.PathOf(node, path))
            return ENOENT;
        std::vector<Fs::SFolderEntry> children;
        if (const int listed = fs.List(path, children); listed != 0)
            return listed;
        entries.assign(2, Fs::SFolderEntry{});
        entries[0].name = ".";
        entries[1].name = "..";
        const std::string above = path.substr(0, std::max<size_t>(path.rfind('/'), 1));
        if (fs.Stat(path, entries[0].attributes) != 0 || fs.Stat(above, entries[1].attributes) != 0)
            entries[1].attributes = entries[0].attributes;
        entries.insert(entries.end(), std::make_move_iterator(children.begin()),
                       std::make_move_iterator(children.end()));
        return 0;
    }

    // Reads the folder `node` from `offset` into a reply of `size` bytes;
    // `plus`: each entry whose name the kernel may keep with its file's
    // number and attributes, so that the kernel need not look it up. The
    // kernel holds each such number once more, as it does a looked-up one
    // ("." and ".." aside).
    static void ReadFolder(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info* fi, bool plus)
    {
        CFolderView& view = Of(req);
        SListing& listing = *reinterpret_cast<SListing*>(fi->fh);
        std::vector<char> buffer(size);
        size_t used = 0;
        std::vector<uint64_t> given;
        // Adds the listing's entries from `offset` on while they fit; `fs`
        // (with the names lock held) hands over the names the kernel may
        // keep, null none.
        const auto add = [&](const Fs::IFileSystem* fs) {
            for (size_t i = static_cast<size_t>(offset); i < listing.entries.size(); ++i) {
                const Fs::SFolderEntry& entry = listing.entries[i];
                const off_t next = static_cast<off_t>(i + 1);
                char* at = buffer.data() + used;
                size_t needed = 0;
                const bool kept = fs != nullptr && i >= 2 && NameKept(*fs, entry.attributes);
                if (plus) {
                    fuse_entry_param param{};
                    if (kept) {
                        param = EntryOf(view, *fs, view.mNodes.Found(node, entry.name, entry.attributes),
                                        entry.attributes);
                        given.push_back(param.ino);
                    } else {
                        param.attr.st_ino = entry.attributes.id;
                        param.attr.st_mode = entry.attributes.folder ? S_IFDIR : S_IFREG;
                    }
                    needed = fuse_add_direntry_plus(req, at, size - used, entry.name.c_str(), &param, next);
                } else {
                    struct stat st{};
                    st.st_ino = entry.attributes.id;
                    st.st_mode = entry.attributes.folder ? S_IFDIR : S_IFREG;
                    needed = fuse_add_direntry(req, at, size - used, entry.name.c_str(), &st, next);
                }
                if (needed > size - used) {
                    if (kept) {
                        view.mNodes.Forget(given.back(), 1);
                        given.pop_back();
                    }
                    return;
                }
                used += needed;
            }
        };
        int error = 0;
        {
            // Let go before the reply: once it is sent the folder may be
            // closed and its listing gone.
            std::lock_guard lock(listing.mutex);
            if (offset == 0 || plus) {
                error = OnFileSystem(view.mSession, [&](Fs::IFileSystem& fs) {
                    // Names stand still while the lock is shared: a removal
                    // or a rename has it alone.
                    std::shared_lock names(view.mNodes.Names());
                    // The folder is read when its reading starts (again),
                    // and, for entries that carry names and attributes,
                    // again after any change since.
                    const uint64_t changes = view.mChanges.load();
                    if (offset == 0 || listing.changes != changes) {
                        if (const int listed = List(view, fs, node, listing.entries); listed != 0)
                            return listed;
                        listing.changes = changes;
                    }
                    // A write changes attributes without the names lock: a
                    // listing one came after hands over bare entries.
                    add(plus && listing.changes == view.mChanges.load() ? &fs : nullptr);
                    return 0;
                });
            } else {
                add(nullptr);
            }
        }
        if (error != 0) {
            fuse_reply_err(req, error);
        } else if (fuse_reply_buf(req, buffer.data(), used) != 0) {
            for (const uint64_t number : given)
                view.mNodes.Forget(number, 1);
        }
    }

    static void Readdir(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info* fi)
    {
        ReadFolder(req, node, size, offset, fi, false);
    }

    static void Readdirplus(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info* fi)
    {
        ReadFolder(req, node, size, offset, fi, true);
    }

    static void Releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi)
    {
        delete reinterpret_cast<SListing*>(fi->fh);
        fuse_reply_err(req, 0);
    }

    static void Fsyncdir(fuse_req_t req, fuse_ino_t, int, fuse_file_info*)
    {
        fuse_reply_err(req, Of(req).mSession.Flush());
    }

    static void Statfs(fuse_req_t req, fuse_ino_t)
    {
        struct statvfs st{};
        const int error = OnFileSystem(Of(req).mSession, [&](Fs::IFileSystem& fs) {
            Fs::SSpace space;
            const int error = fs.Space(space);
            if (error != 0)
                return error;
            st.f_bsize = space.blockBytes;
            st.f_frsize = space.blockBytes;
            st.f_blocks = space.totalBlocks;
            st.f_bfree = space.freeBlocks;
            st.f_bavail = space.freeBlocks;
            st.f_namemax = space.maximumNameLength;
            return 0;
        });
        if (error != 0)
            fuse_reply_err(req, error);
        else
            fuse_reply_statfs(req, &st);
    }

    static void Init(void*, fuse_conn_info* connection) { connection->max_readahead = kViewReadAhead; }

    static fuse_lowlevel_ops Operations()
    {
        fuse_lowlevel_ops operations{};
        operations.init = Init;
        operations.lookup = Lookup;
        operations.forget = Forget;
        operations.forget_multi = ForgetMulti;
        operations.getattr = Getattr;
        operations.setattr = Setattr;
        operations.mkdir = Mkdir;
        operations.unlink = Unlink;
        operations.rmdir = Rmdir;
        operations.rename = Rename;
        operations.open = Open;
        operations.create = Create;
        operations.read = Read;
        operations.write = Write;
        operations.flush = Flush;
        operations.release = Release;
        operations.fsync = Fsync;
        operations.opendir = Opendir;
        operations.readdir = Readdir;
        operations.readdirplus = Readdirplus;
        operations.releasedir = Releasedir;
        operations.fsyncdir = Fsyncdir;
        operations.statfs = Statfs;
        return operations;
    }
};

int CFolderView::Mount(int fuse)
{
    static const fuse_lowlevel_ops operations = SCalls::Operations();
    return mMount.Mount(fuse, operations, this);
}

void CFolderView::TakeBack(Fs::IFileSystem* fileSystem, bool written)
{
    std::lock_guard lock(mNewsMutex);
    mNodes.TakeBack(fileSystem, written, mNews);
    Changed();
}

void CFolderView::TellKernel()
{
    SKernelNews news;
    {
        std::lock_guard lock(mNewsMutex);
        std::swap(news, mNews);
    }
    fuse_session* session = mMount.Session();
    if (session == nullptr)
        return;
    for (const auto& [parent, name] : news.entries)
        fuse_lowlevel_notify_inval_entry(session, parent, name.c_str(), name.size());
    for (const uint64_t node : news.nodes)
        fuse_lowlevel_notify_inval_inode(session, node, news.pages ? 0 : -1, 0);
}

} // namespace Qvt::DriveView
