#pragma once

// The access-mode switch of a file-system actor. The mode a file-system actor serves is fixed
// for its lifetime; when the "FileSystemAccessMode" setting changes while it runs, the helper
// turns the uploads of the local block cache (backend writes) on or off, synchronises the
// metadata when switching to read-only, and then asks the process to end, so that the filespace
// comes back in the new mode at its next start.
//
// Used only on the owning actor's fiber, while it handles a settings change; the callbacks may
// suspend that fiber. No lock.

#include "FileSystem/Common/FileSystemAccessMode.h"

#include <functional>
#include <string>

class Logger;

class FileSystemAccessModeHelper
{
public:
    // What the owner hands to the helper; no member owns anything of the owner.
    struct Interface
    {
        // Turns uploads from the local block cache on.
        std::function<void()> enableBackendWrites;
        // Turns them off.
        std::function<void()> disableBackendWrites;
        // Synchronises the local metadata with the hub now.
        std::function<void()> synchronizeMetadata;
        // Where the helper writes its log lines; not owned.
        const Logger* logger = nullptr;

        // Throws InvalidStateException "The current state is not valid for this operation."
        // unless the three callbacks are set and the logger is not null.
        void Validate() const;
    };

    // The final step of an accepted change, given the reason text. The default ends the process
    // once per run (TerminateProcessOnce); tests replace it, since that once-flag is shared by
    // the whole process.
    using TerminationStep = std::function<void(const std::string& reason)>;

    // Keeps the mode as the one in force (no callback runs) and the interface; throws what
    // Interface::Validate throws.
    FileSystemAccessModeHelper(FileSystemAccessMode mode, Interface interface);

    // The effective mode: ReadWrite for ReadWrite and ForceReadWrite, ReadOnly for ReadOnly and
    // ForceReadOnly. Throws InvalidStateException "Unknown FileSystemAccessMode" for a stored
    // value outside 0 to 3.
    FileSystemAccessMode GetFileSystemAccessMode() const;

    // The reaction to a changed setting. A forced mode logs "Ignoring access mode change to
    // <text> (ForceReadOnly mode)" / "(ForceReadWrite mode)" and does nothing else; the mode in
    // force does nothing. Otherwise logs "Request for FileSystemAccessMode change: <text>",
    // applies the new mode and hands that reason to the termination step. The stored mode does
    // not change. An error of a callback leaves at once: nothing after it runs, no termination.
    void OnAccessModeChange(FileSystemAccessMode requested);

    // The switch alone: ReadWrite enables backend writes ("Enabled backend writes"); ReadOnly
    // disables them and synchronises the metadata ("Disabled backend writes; metadata
    // synchronized"); the forced modes do nothing. Errors of the callbacks propagate.
    void ApplyAccessMode(FileSystemAccessMode requested);

    // Replaces the termination step; an empty step restores the default.
    void SetTerminationStep(TerminationStep step);

private:
    void LogInfo(const std::string& text) const;

    FileSystemAccessMode mode;
    Interface interface;
    TerminationStep terminate;
};
