/*
 * Drives one preload from its start to its end. Start builds an iterator over the root; each
 * TryIssueIo then continues the current entry or pulls the next one, and falls into OnIoFinished
 * when there was nothing to issue. The endings here go through FinishNow, and the state together
 * with the outstanding fetches and directory reads decides when that may happen.
 */
#include "FileSystem/Preloader/Preloader.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceBlockSize.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Preloader/PreloadController.h"
#include "FileSystem/Preloader/PreloaderEntryIterator.h"

// The current entry starts as a blank EntryPreload and is later replaced only by a non-null one,
// so the pointer can be used before the first file is found. params.type is not kept, because the
// type comes from GetType. params.logger is dereferenced here and must not be null.
Preloader::Preloader(const Params& params)
    : controller(params.controller)
    , current(std::make_shared<EntryPreload>())
    , blockSize(FilespaceBlockSize::Get())
    , logger(*params.logger)
    , fileSystem(params.fileSystem)
    , root(params.entry)
{}

// Defined here because destroying the iterator's unique_ptr needs the complete
// PreloaderEntryIterator, which the header only forward-declares.
Preloader::~Preloader() = default;

void Preloader::Reset()
{
    THROW_EXCEPTION(NotImplementedException());
}

void Preloader::Start()
{
    state = PreloaderState::Running;
    if (logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug, "Preloading for ", root.entry.name, " started with type ",
                   PreloadTypeToString(GetType()));
    }
    SetIterator(MakeIterator(root.key));
}

std::unique_ptr<PreloaderEntryIterator> Preloader::MakeIterator(const SecureString& rootKey)
{
    if (CurrentFilespaceContext().GetFilespaceVersion() < FilespaceVersion::V4)
    {
        return std::make_unique<V3::PreloaderEntryIteratorV3>(root, rootKey, fileSystem, blockSize,
                                                              this);
    }
    return std::make_unique<PreloaderEntryIterator>(root, rootKey, fileSystem, blockSize, this);
}

void Preloader::SetIterator(std::unique_ptr<PreloaderEntryIterator> next)
{
    iterator = std::move(next);
}

bool Preloader::CanIssueIo() const
{
    return state == PreloaderState::Running;
}

bool Preloader::TryIssueIo()
{
    if (CanIssueIo())
    {
        if (!IsCurrentEntryIssued())
        {
            DoIssueIo();
            return true;
        }
        // The walk may suspend while directories are read, and a stop may come in meanwhile.
        if (AwaitSetNextFile() && CanIssueIo())
        {
            DoIssueIo();
            return true;
        }
    }
    OnIoFinished();
    return false;
}

bool Preloader::AwaitSetNextFile()
{
    if (!iterator)
    {
        return false;
    }
    PreloaderEntryIterator::NextResult next =
        iterator->AwaitGetNext([this](const FsEntry& entry) { return ShouldSkip(entry); });
    // Counted before the entry is looked at, since a V3 walk can finish empty-handed and still
    // have made progress: a root directory with three empty files yields files 3, dirs 1 and no
    // entry.
    totalFiles += next.files;
    totalDirs += next.dirs;
    if (!next.entry)
    {
        return false;
    }
    current = std::move(next.entry);
    return true;
}

std::uint32_t Preloader::GetOutstandingReadDirs() const
{
    return iterator ? iterator->GetPendingReads() : 0;
}

bool Preloader::HasOutstanding() const
{
    // Directory reads count too. Otherwise a stop could clear the iterator's queue while a
    // suspended AwaitReadDir still has to pop the directory from its back.
    return outstandingFetches != 0 || GetOutstandingReadDirs() != 0;
}

void Preloader::OnIoFinished()
{
    if (HasPendingWork())
    {
        // With work pending, only an abort that has nothing in flight gets past this point.
        if (state != PreloaderState::Aborting || HasOutstanding())
        {
            return;
        }
    }
    else if (IsFinished(state))
    {
        return;
    }
    if (HasOutstanding())
    {
        if (logger.IsEnabled(LogLevel::Debug))
        {
            logger.Log(LogLevel::Debug, "Awaiting the completion of ", outstandingFetches, " IOs");
        }
        // The callback of the last outstanding IO deactivates the preloader and reports it;
        // reporting here too would have the manager schedule its removal twice.
        completion.Await();
        return;
    }
    FinishNow();
}

void Preloader::Deactivate()
{
    if (state == PreloaderState::Running)
    {
        state = PreloaderState::Completed;
    }
    else
    {
        state = PreloaderState::Aborted;
        // Makes the interrupted entry look fully issued: with 3 of 10 blocks issued, issuedBlocks
        // jumps to 10 and none remain to be requested.
        current->phase = EntryPreload::DataStep;
        current->issuedBlocks = current->blockCount;
    }
    if (iterator)
    {
        iterator->Clear();
    }
    completion.Set();
    ClearRetries();
    if (logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug, "Deactivated preload for ", root.entry.name, " with type ",
                   PreloadTypeToString(GetType()));
    }
}

void Preloader::FinishNow()
{
    // Deactivating first means the controller is told about a preloader that already has its final
    // state and an empty queue.
    Deactivate();
    controller->OnPreloaderFinished(this);
}

void Preloader::Abort()
{
    state = PreloaderState::Aborting;
    if (!HasOutstanding())
    {
        FinishNow();
    }
}

void Preloader::AwaitAbort()
{
    // Without this check a finished preloader would go back to aborting and be reported to the
    // controller a second time.
    if (IsFinished(state))
    {
        return;
    }
    state = PreloaderState::Aborting;
    if (!HasOutstanding())
    {
        FinishNow();
        return;
    }
    completion.Await();
}

void Preloader::AwaitCompletion()
{
    completion.Await();
}

int Preloader::CheckPendingPath(const boost::filesystem::path& path) const
{
    return iterator ? iterator->CheckPendingPath(path) : 0;
}

Preloader::Params Preloader::GetParams() const
{
    Params params;
    params.logger = &logger;
    params.controller = controller;
    params.fileSystem = fileSystem;
    params.type = GetType();
    params.entry = root;
    return params;
}
