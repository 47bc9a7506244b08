/*
 * Moves a tree of version folders from a source to a target, either by renaming or by copying. In
 * rename mode a whole folder is renamed at once, and only when the target already exists is it
 * merged entry by entry. In copy mode each file is copied into an unnamed AtomicFile and held in
 * m_staged. Flush later syncs, commits those files under their names, sets folder times, syncs
 * again, and only then deletes the sources and empty source folders. Whatever is still staged when
 * MoveItem returns stays uncommitted until Flush is called.
 */
#include "monitor/BackupMover.h"

#include "engine/VersionStore.h"
#include "platform/AtomicFile.h"
#include "platform/DirListing.h"
#include "platform/FileCopy.h"
#include "platform/OwnedFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace morvane::monitor {

namespace {

// A batch of copies is made durable at once: few flushes, and few open files meanwhile.
constexpr std::size_t kBatchFiles = 128;
// Both limits are checked only after a copy is added, so a batch can pass either limit by one
// file.
constexpr std::int64_t kBatchBytes = 256 * 1024 * 1024;

// Counts as equal only if b is a regular file with a's size and nanosecond mtime and the bytes
// compare equal; a comparison that cannot finish counts as different.
bool SameContents(const std::string& a, const std::string& b, const struct stat& sa)
{
    struct stat sb = {};
    if (::lstat(b.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_size != sa.st_size ||
        sb.st_mtim.tv_sec != sa.st_mtim.tv_sec || sb.st_mtim.tv_nsec != sa.st_mtim.tv_nsec)
        return false;
    return FilesEqual(a, b).value_or(false);
}

} // namespace

// Returns 0 or the errno of open or syncfs; it flushes the whole filesystem holding folder, not
// just that folder.
int FlushFileSystem(const std::string& folder)
{
    const OwnedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid())
        return errno;
    return ::syncfs(fd.Get()) == 0 ? 0 : errno;
}

BackupMover::BackupMover(BackupMoveControl& control, bool copy, std::string targetRoot, bool cancellable)
    : m_control(control), m_copy(copy), m_targetRoot(std::move(targetRoot)), m_cancellable(cancellable)
{
}

TreeResult BackupMover::MoveItem(const std::string& source, const std::string& target)
{
    struct stat st = {};
    // lstat means a symlink to a folder is not followed and fails as ENOTDIR.
    if (::lstat(source.c_str(), &st) != 0)
        return {TreeStatus::SourceMissing, errno, source};
    if (!S_ISDIR(st.st_mode))
        return {TreeStatus::Failed, ENOTDIR, source};
    return MoveFolder(source, target, st);
}

// Within a batch, the first error is kept as the result, but the remaining files, times, unlinks
// and removals are still attempted.
TreeResult BackupMover::Flush()
{
    TreeResult result;
    if (!m_staged.empty()) {
        // The staged data must be on disk before any name is committed, so a name never points at
        // unsynced bytes.
        if (const int err = FlushFileSystem(m_targetRoot))
            return {TreeStatus::Failed, err, m_targetRoot};
        for (Staged& staged : m_staged) {
            const int err = staged.File->Commit(AtomicFile::Placement::NoReplace, staged.Mode,
                                                AtomicFile::Durability::Deferred);
            // Only a committed copy puts its source on the list for deletion; a failed one keeps
            // its source.
            if (err == 0)
                m_sources.push_back(staged.Source);
            else if (result.Status == TreeStatus::Ok)
                result = {err == EEXIST ? TreeStatus::TargetExists : TreeStatus::Failed, err,
                          staged.File->Target()};
        }
        m_staged.clear();
        m_stagedBytes = 0;
    }
    // Committing files changes their folders' mtimes, so the saved times are set only after the
    // commits.
    for (const FolderTime& folder : m_folderTimes) {
        const timespec times[2] = {{0, UTIME_OMIT}, folder.Time};
        ::utimensat(AT_FDCWD, folder.Path.c_str(), times, 0);
    }
    m_folderTimes.clear();
    // Second sync: the new names and times are on disk before any source is unlinked or removed.
    if (!m_sources.empty() || !m_folders.empty()) {
        if (const int err = FlushFileSystem(m_targetRoot))
            return {TreeStatus::Failed, err, m_targetRoot};
    }
    for (const std::string& source : m_sources) {
        if (::unlink(source.c_str()) != 0 && errno != ENOENT && result.Status == TreeStatus::Ok)
            result = {TreeStatus::Failed, errno, source};
    }
    m_sources.clear();
    // Children before their parents: in the order their filling ended.
    for (const std::string& folder : m_folders) {
        if (::rmdir(folder.c_str()) != 0 && errno != ENOENT && result.Status == TreeStatus::Ok)
            result = {TreeStatus::Failed, errno, folder};
    }
    m_folders.clear();
    return result;
}

bool BackupMover::Cancelled() const
{
    return m_cancellable && m_control.CancelRequested();
}

void BackupMover::FileDone(std::int64_t bytes)
{
    BytesDone.fetch_add(bytes);
    ++m_files;
    if (m_control.AfterFileHook())
        m_control.AfterFileHook()(m_files);
}

TreeResult BackupMover::MoveFolder(const std::string& source, const std::string& target,
                                   const struct stat& st)
{
    if (Cancelled())
        return {TreeStatus::Cancelled, ECANCELED, source};
    if (!m_copy) {
        // Measured before the rename, since afterwards the source path no longer exists.
        const std::int64_t bytes = TreeBytes(source);
        const TreeResult renamed = RenameNoReplace(source, target);
        if (renamed.Status == TreeStatus::Ok) {
            FileDone(bytes);
            return {};
        }
        // TargetExists in rename mode falls through to the merge below.
        if (renamed.Status != TreeStatus::TargetExists)
            return renamed;
    }
    // Filled part by part: an earlier run's part, or versions made since, are merged.
    timespec time = st.st_mtim;
    // S_IRWXU is added so entries can be created even when the folder's own mode forbids it; the
    // real mode is set by chmod once the folder is filled.
    if (::mkdir(target.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0) {
        struct stat existing = {};
        if (errno != EEXIST || ::lstat(target.c_str(), &existing) != 0 || !S_ISDIR(existing.st_mode))
            return {errno == EEXIST ? TreeStatus::TargetExists : TreeStatus::Failed, errno, target};
        // A stopped run changed the times of both halves: the source's by the files that
        // left it, the target's by the copies it made there. Each only ever became later,
        // so the earlier one is the folder's own.
        if (std::tie(existing.st_mtim.tv_sec, existing.st_mtim.tv_nsec) < std::tie(time.tv_sec, time.tv_nsec))
            time = existing.st_mtim;
    }
    std::vector<std::string> names;
    if (!ReadNames(source, names))
        return {TreeStatus::Failed, errno, source};
    for (const std::string& name : names) {
        const std::string from = source + "/" + name;
        const std::string to = target + "/" + name;
        // What an interrupted copy left is never a version: it does not move.
        if (IsCopyLeftover(source, name)) {
            RemoveCopyLeftover(from);
            continue;
        }
        struct stat entry = {};
        if (::lstat(from.c_str(), &entry) != 0) {
            // An entry that vanished after listing is skipped.
            if (errno == ENOENT)
                continue;
            return {TreeStatus::Failed, errno, from};
        }
        TreeResult r;
        if (S_ISDIR(entry.st_mode))
            r = MoveFolder(from, to, entry);
        else if (S_ISREG(entry.st_mode))
            r = MoveFile(from, to, entry);
        else
            r = {TreeStatus::Failed, EINVAL, from}; // no version is anything else
        if (r.Status != TreeStatus::Ok)
            return r;
    }
    // The date of a version folder tells its age; set once its files have their names.
    ::chmod(target.c_str(), st.st_mode & 07777);
    // In copy mode the time and the source removal wait for Flush; each folder is queued after all
    // its children, which keeps removal children-first.
    if (m_copy) {
        m_folderTimes.push_back({target, time});
        m_folders.push_back(source);
        return {};
    }
    const timespec times[2] = {{0, UTIME_OMIT}, time};
    ::utimensat(AT_FDCWD, target.c_str(), times, 0);
    // Fails if anything is left in the source, so a partial move never removes it.
    if (::rmdir(source.c_str()) != 0)
        return {TreeStatus::Failed, errno, source};
    return {};
}

TreeResult BackupMover::MoveFile(const std::string& source, const std::string& target, const struct stat& st)
{
    if (Cancelled())
        return {TreeStatus::Cancelled, ECANCELED, source};
    struct stat existing = {};
    // An existing target that matches is taken as already moved; in copy mode its source is
    // deleted only by Flush, after the sync.
    if (::lstat(target.c_str(), &existing) == 0) {
        // The same bytes and date: the copy of a run stopped before its source went.
        if (!SameContents(source, target, st))
            return {TreeStatus::TargetExists, EEXIST, target};
        if (m_copy)
            m_sources.push_back(source);
        else if (::unlink(source.c_str()) != 0)
            return {TreeStatus::Failed, errno, source};
        FileDone(st.st_size);
        return {};
    }
    if (!m_copy) {
        const TreeResult renamed = RenameNoReplace(source, target);
        if (renamed.Status == TreeStatus::Ok)
            FileDone(st.st_size);
        return renamed;
    }
    TreeResult r = Copy(source, target, st);
    if (r.Status != TreeStatus::Ok)
        return r;
    // Not FileDone: Copy already added the bytes to BytesDone, so only the file count and hook
    // remain.
    ++m_files;
    if (m_control.AfterFileHook())
        m_control.AfterFileHook()(m_files);
    if (m_staged.size() >= kBatchFiles || m_stagedBytes >= kBatchBytes)
        return Flush();
    return {};
}

// The data goes to an unnamed AtomicFile and stays uncommitted; the target name appears only when
// Flush commits it, using the source's permission bits.
TreeResult BackupMover::Copy(const std::string& source, const std::string& target, const struct stat& st)
{
    auto out = std::make_unique<AtomicFile>();
    CopyOptions options;
    options.MaxAttempts = 1; // a version never changes: one that does is no version to trust
    options.Staging = AtomicFile::Staging::Unnamed;
    options.Uncommitted = out.get();
    const CopyResult r = CopyFileSafely(source, target, options);
    switch (r.Status) {
    case CopyStatus::Ok:
        break;
    case CopyStatus::SourceMissing:
        return {TreeStatus::SourceMissing, r.Error, source};
    case CopyStatus::TargetExists:
        return {TreeStatus::TargetExists, EEXIST, target};
    case CopyStatus::SourceUnreadable:
    case CopyStatus::NotRegular:
    case CopyStatus::Changed:
        // Source-side failures name the source path; all other failures name the target, and a
        // missing error code becomes EIO.
        return {TreeStatus::Failed, r.Error ? r.Error : EIO, source};
    default:
        return {TreeStatus::Failed, r.Error ? r.Error : EIO, target};
    }
    BytesDone.fetch_add(r.Size);
    m_stagedBytes += r.Size;
    m_staged.push_back({std::move(out), source, static_cast<mode_t>(st.st_mode & 07777)});
    return {};
}

} // namespace morvane::monitor
