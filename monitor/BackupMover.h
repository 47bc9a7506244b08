#pragma once

#include "monitor/BackupMove.h"
#include "platform/AtomicFile.h"
#include "platform/FileTree.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

struct stat;

namespace morvane::monitor {

// Flushes every file system write of the file system holding folder; errno or 0.
int FlushFileSystem(const std::string& folder);

// Moves the contents of item folders into item folders that may exist already, file by
// file, never replacing anything. On one file system a folder whose target does not exist
// moves with one rename. Between file systems every file is copied into a file without a
// name (the platform's copy), without a flush of its own; a batch is made durable with two
// flushes of the whole target file system (before the copies get their names, and after),
// and only then do their sources go. So a name in the target always holds whole bytes, and a source is
// gone only when its copy is safe. Worker thread; progress counters are atomic.
class BackupMover
{
public:
    BackupMover(BackupMoveControl& control, bool copy, std::string targetRoot, bool cancellable);

    TreeResult MoveItem(const std::string& source, const std::string& target);
    // Makes what was copied durable, names it, and removes the sources. Also the last step
    // of a stopped run, so what it did is consistent.
    TreeResult Flush();

    std::atomic<std::int64_t> BytesDone{0};

private:
    struct Staged
    {
        std::unique_ptr<AtomicFile> File;
        std::string Source;
        mode_t Mode = 0600;
    };
    struct FolderTime
    {
        std::string Path;
        timespec Time{};
    };

    bool Cancelled() const;
    void FileDone(std::int64_t bytes);
    TreeResult MoveFolder(const std::string& source, const std::string& target, const struct stat& st);
    TreeResult MoveFile(const std::string& source, const std::string& target, const struct stat& st);
    // The bytes and date of source in a file without a name yet, not yet durable: a kill
    // leaves nothing of it behind.
    TreeResult Copy(const std::string& source, const std::string& target, const struct stat& st);

    BackupMoveControl& m_control;
    const bool m_copy;
    const std::string m_targetRoot;
    const bool m_cancellable;
    int m_files = 0;
    std::vector<Staged> m_staged;
    std::int64_t m_stagedBytes = 0;
    std::vector<std::string> m_sources; // files whose copies are in place and durable
    std::vector<std::string> m_folders; // emptied source folders, children first
    std::vector<FolderTime> m_folderTimes;
};

} // namespace morvane::monitor
