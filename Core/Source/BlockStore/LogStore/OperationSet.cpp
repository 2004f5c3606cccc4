#include "BlockStore/LogStore/OperationSet.h"

#include "Actors/Actor.h"
#include "Actors/CancelMessage.h"
#include "BlockStore/LogStore/Helpers/LayoutWriteHelper.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "DevSupport/DebugPointManager.h"
#include "Metadata/FileLayoutManagerBase.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <iterator>
#include <optional>

namespace BlockStore {

namespace OperationSetLocal {

std::chrono::microseconds Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

std::list<WriteOperation*>& ListOf(OperationSet::ObjectContext& context,
                                   WriteOperation::State state)
{
    switch (state)
    {
    case WriteOperation::State::Queued:
        return context.queued;
    case WriteOperation::State::Running:
        return context.running;
    case WriteOperation::State::Finished:
        break;
    }
    return context.finished;
}

// A copy of a held state that a later commit goes on to change: the same root, base, lineage,
// descriptors, markers and own objects, sharing the map of uncommitted descriptors.
std::unique_ptr<LayoutState> CopyHeld(const LayoutState& held)
{
    auto copy = std::make_unique<LayoutState>();
    copy->rootPointer = held.rootPointer;
    copy->baseRoot = held.baseRoot;
    copy->lineage = held.lineage;
    copy->earlierBases = held.earlierBases;
    copy->pendingDescriptors = held.pendingDescriptors;
    copy->changedDescriptors = held.changedDescriptors;
    copy->replacedDescriptors = held.replacedDescriptors;
    copy->gcMarkers = held.gcMarkers;
    copy->ownObjects = held.ownObjects;
    return copy;
}

} // namespace OperationSetLocal

WriteOperation::WriteOperation(const FileId& fileId, Kind kind, OperationSet* set)
    : fileId(fileId)
    , kind(kind)
    , set(set)
    , completionEvent(std::make_unique<ActorEvent>(ActorEvent::ForContext(set->GetActorContext())))
{
    OperationSet::ObjectContext* context = set->GetOrCreateObjectContext(fileId);
    position = context->queued.insert(context->queued.end(), this);
}

WriteOperation::~WriteOperation()
{
    set->Remove(this);
    completionEvent->Set();
}

Mutex* WriteOperation::GetMutex() const
{
    return set->GetObjectContext(fileId)->mutex.get();
}

void WriteOperation::Start()
{
    OperationSet::ObjectContext* context = set->GetObjectContext(fileId);
    context->running.splice(context->running.end(), OperationSetLocal::ListOf(*context, state),
                            position);
    state = State::Running;
    layoutState = std::make_unique<LayoutState>();
    WriteOperation* previous = GetPreviousRunning();
    LayoutState* seed =
        previous != nullptr ? previous->layoutState.get() : set->GetHeldLayout(fileId);
    if (seed != nullptr && kind != Kind::Delete)
    {
        LayoutWriteHelper::SeedLayoutState(*seed, *layoutState);
    }
    startTime = std::chrono::steady_clock::now();
}

void WriteOperation::SetPendingUpload(std::shared_ptr<FutureMessage> upload)
{
    pendingUpload = std::move(upload);
}

void WriteOperation::ClearPendingUpload()
{
    pendingUpload.reset();
}

std::exception_ptr WriteOperation::Wrap(const std::exception& failure)
{
    // The wrapper holds the failure as a std::exception, which keeps no message of its own: the
    // plain message travels as the report's argument.
    const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&failure);
    const std::string message = wrapped != nullptr ? wrapped->GetWhat() : failure.what();
    return std::make_exception_ptr(ExceptionWrapper<std::exception>(
        failure, __PRETTY_FUNCTION__, "Core/Source/BlockStore/LogStore/OperationSet", __LINE__,
        message));
}

void WriteOperation::Complete(const std::exception& error)
{
    failure = Wrap(error);
    Finish();
    runDuration = OperationSetLocal::Since(startTime);
    waitDuration = waitStart == std::chrono::steady_clock::time_point{}
                       ? std::chrono::microseconds(0)
                       : OperationSetLocal::Since(waitStart);
}

void WriteOperation::Complete()
{
    Finish();
    ThrowIfFailed();
}

void WriteOperation::RecordCommitFailure(const std::exception& error)
{
    failure = Wrap(error);
    PassOnFailure();
}

void WriteOperation::ThrowIfFailed() const
{
    if (failure)
    {
        throw DependentOperationException(failure);
    }
}

void WriteOperation::Finish()
{
    OperationSet::ObjectContext* context = set->GetObjectContext(fileId);
    if (failure)
    {
        PassOnFailure();
    }
    // Its descriptors stay in the file's shared map until the commit that stores them: the later
    // operations may still build on them, and the map is not walked per operation.
    context->finished.splice(context->finished.end(), OperationSetLocal::ListOf(*context, state),
                             position);
    state = State::Finished;
}

void WriteOperation::RecordFailure(const std::exception_ptr& error)
{
    failure = error;
    if (state == State::Finished)
    {
        PassOnFailure();
    }
}

void WriteOperation::PassOnFailure()
{
    OperationSet::ObjectContext* context = set->GetObjectContext(fileId);
    // Copies: passing on may recurse into the same lists, which it never changes.
    const std::list<WriteOperation*> finished = context->finished;
    for (WriteOperation* dependant : finished)
    {
        if (dependant->predecessor == this)
        {
            dependant->RecordFailure(failure);
        }
    }
    if (state == State::Running)
    {
        auto next = std::next(position);
        if (next != context->running.end())
        {
            (*next)->RecordFailure(failure);
        }
    }
}

WriteOperation* WriteOperation::GetPreviousRunning() const
{
    if (state == State::Queued)
    {
        return nullptr;
    }
    OperationSet::ObjectContext* context = set->GetObjectContext(fileId);
    if (state != State::Running || position == context->running.begin())
    {
        return nullptr;
    }
    return *std::prev(position);
}

void WriteOperation::HandOverTo(WriteOperation* previous)
{
    LayoutWriteHelper::HandOverLayoutState(*layoutState, *previous->layoutState);
}

void WriteOperation::Hold()
{
    std::unique_ptr<LayoutState> held = set->TakeHeldLayout(fileId);
    if (held)
    {
        LayoutWriteHelper::HandOverLayoutState(*layoutState, *held);
    }
    else
    {
        held = std::move(layoutState);
    }
    set->HoldLayout(fileId, std::move(held));
}

void WriteOperation::StartLocked(const std::function<void()>& prepare)
{
    Mutex* mutex = GetMutex();
    mutex->Lock();
    ScopedAction unlock([mutex] { mutex->Unlock(); });
    Start();
    if (prepare)
    {
        prepare();
    }
}

void WriteOperation::CommitLocked(const std::function<void()>& saveLayout)
{
    WriteOperation* previous = nullptr;
    {
        Mutex* mutex = GetMutex();
        mutex->Lock();
        ScopedAction unlock([mutex] { mutex->Unlock(); });
        previous = GetPreviousRunning();
        Complete();
        if (previous != nullptr)
        {
            HandOverTo(previous);
            if (!defersCommit)
            {
                // Its changes now commit with the previous one's: that one must not hold them.
                previous->defersCommit = false;
            }
            SetPredecessor(previous);
        }
        else if (defersCommit)
        {
            Hold();
        }
        else
        {
            ScopedAction committed;
            // Whether the commit has nothing of its own besides the held changes (a flush).
            bool onlyHeld = false;
            // Of a commit with changes of its own: the held changes as they were before these
            // joined them.
            std::unique_ptr<LayoutState> heldBefore;
            if (std::unique_ptr<LayoutState> held = set->TakeHeldLayout(fileId))
            {
                onlyHeld = layoutState->changedDescriptors.empty() &&
                           layoutState->gcMarkers.empty() &&
                           layoutState->rootPointer == held->rootPointer;
                if (!onlyHeld)
                {
                    heldBefore = OperationSetLocal::CopyHeld(*held);
                }
                // The held changes are older: this operation's root, built on them, wins.
                LayoutWriteHelper::HandOverLayoutState(*layoutState, *held);
                layoutState = std::move(held);
                set->SetCommittingLayout(fileId, layoutState.get());
                committed = ScopedAction([this] { set->ClearCommittingLayout(fileId); });
            }
            // Read before the save, which resets the state.
            const std::optional<ObjectLayout::Pointer> lineage = layoutState->lineage;
            try
            {
                saveLayout();
                if (lineage)
                {
                    set->RememberCommittedChain(fileId, *lineage);
                    DEBUG_POINT("LogStore.heldChangesCommitted");
                }
            }
            catch (const std::exception& error)
            {
                RecordCommitFailure(error);
                if (onlyHeld)
                {
                    // Held again before the mutex goes: the puts that left these changes held
                    // were answered, and a put that started now from the stored root would build
                    // a layout without them (their caller may no longer have their blocks to send
                    // again). The base stays: the commit moves it to the root once that is
                    // stored, and read again it could be another node's commit that these
                    // changes do not build on.
                    set->HoldLayout(fileId, std::move(layoutState));
                    layoutState = std::make_unique<LayoutState>();
                }
                else if (heldBefore && !(layoutState->baseRoot &&
                                         layoutState->rootPointer == *layoutState->baseRoot))
                {
                    // For the same reason the held changes are held again, as they were: this
                    // operation's own changes fail with it. Unless the root was stored before the
                    // failure (the commit then moved the base to it): the held changes are in it.
                    for (const auto& entry : heldBefore->changedDescriptors)
                    {
                        layoutState->changedDescriptors.erase(entry.first);
                        // Those this operation's copies replaced left the shared map with the
                        // hand-over; the held root reaches them again.
                        if (heldBefore->pendingDescriptors)
                        {
                            heldBefore->pendingDescriptors->insert(entry);
                        }
                    }
                    set->HoldLayout(fileId, std::move(heldBefore));
                }
                throw;
            }
        }
    }
    if (previous != nullptr)
    {
        AwaitPredecessor();
    }
}

void WriteOperation::AwaitPredecessor()
{
    waitStart = std::chrono::steady_clock::now();
    if (predecessor != nullptr)
    {
        // The predecessor is gone once the wait ends: its event is not touched after.
        predecessor->completionEvent->Await();
    }
    ThrowIfFailed();
}

OperationSet::OperationSet(Actor* context)
    : context(context)
{}

OperationSet::ObjectContext* OperationSet::GetObjectContext(const FileId& fileId)
{
    auto found = objectContexts.find(fileId);
    if (found == objectContexts.end())
    {
        THROW_EXCEPTION(
            AssertionFailedException("Trying to reference the ObjectContext for non-existent "
                                     "operation"),
            fileId);
    }
    return &found->second;
}

OperationSet::ObjectContext* OperationSet::GetOrCreateObjectContext(const FileId& fileId)
{
    auto [found, created] = objectContexts.try_emplace(fileId);
    if (created)
    {
        found->second.mutex = std::make_unique<Mutex>(context);
    }
    return &found->second;
}

void OperationSet::Remove(WriteOperation* operation)
{
    auto found = objectContexts.find(operation->fileId);
    if (found == objectContexts.end())
    {
        return;
    }
    ObjectContext& objectContext = found->second;
    OperationSetLocal::ListOf(objectContext, operation->state).erase(operation->position);
    // Its dependants wait for its event; a later operation on the same stack address must not
    // pass them a failure of its own.
    for (WriteOperation* dependant : objectContext.finished)
    {
        if (dependant->predecessor == operation)
        {
            dependant->predecessor = nullptr;
        }
    }
    if (objectContext.queued.empty() && objectContext.running.empty() &&
        objectContext.finished.empty())
    {
        objectContexts.erase(found);
    }
}

LayoutState* OperationSet::GetHeldLayout(const FileId& fileId) const
{
    auto found = heldLayouts.find(fileId);
    return found != heldLayouts.end() ? found->second.get() : nullptr;
}

const LayoutState* OperationSet::GetReadLayout(const FileId& fileId) const
{
    if (const LayoutState* held = GetHeldLayout(fileId))
    {
        return held;
    }
    auto found = committingLayouts.find(fileId);
    return found != committingLayouts.end() ? found->second : nullptr;
}

void OperationSet::SetCommittingLayout(const FileId& fileId, const LayoutState* state)
{
    committingLayouts.insert_or_assign(fileId, state);
}

void OperationSet::RememberCommittedChain(const FileId& fileId,
                                          const ObjectLayout::Pointer& lineage)
{
    if (committedChains.insert_or_assign(fileId, lineage).second)
    {
        committedOrder.push_back(fileId);
        if (committedOrder.size() > maxCommittedChains)
        {
            committedChains.erase(committedOrder.front());
            committedOrder.pop_front();
        }
    }
}

bool OperationSet::IsChainCommitted(const FileId& fileId,
                                    const ObjectLayout::Pointer& lineage) const
{
    const auto found = committedChains.find(fileId);
    return found != committedChains.end() && PointsToSamePlace(found->second, lineage);
}

std::unique_ptr<LayoutState> OperationSet::TakeHeldLayout(const FileId& fileId)
{
    auto found = heldLayouts.find(fileId);
    if (found == heldLayouts.end())
    {
        return nullptr;
    }
    std::unique_ptr<LayoutState> held = std::move(found->second);
    heldLayouts.erase(found);
    return held;
}

void OperationSet::HoldLayout(const FileId& fileId, std::unique_ptr<LayoutState> state)
{
    heldLayouts.insert_or_assign(fileId, std::move(state));
}

std::vector<FileId> OperationSet::GetHeldFiles() const
{
    std::vector<FileId> files;
    files.reserve(heldLayouts.size());
    for (const auto& [fileId, state] : heldLayouts)
    {
        files.push_back(fileId);
    }
    return files;
}

void OperationSet::CancelUploadsOf(const ObjectContext& objectContext)
{
    for (WriteOperation* operation : objectContext.running)
    {
        const std::shared_ptr<FutureMessage>& upload = operation->pendingUpload;
        if (!upload || upload->IsDelivered())
        {
            continue;
        }
        if (ActorRef callee = upload->GetCallee().lock())
        {
            callee->Tell(std::make_unique<CancelMessage>(upload), nullptr);
        }
    }
}

void OperationSet::CancelAllUploads()
{
    for (const auto& [fileId, objectContext] : objectContexts)
    {
        CancelUploadsOf(objectContext);
    }
}

void OperationSet::CancelUploads(const FileId& fileId)
{
    auto found = objectContexts.find(fileId);
    if (found != objectContexts.end())
    {
        CancelUploadsOf(found->second);
    }
}

void OperationSet::AwaitFirst(const ObjectContext& objectContext)
{
    const std::list<WriteOperation*>& list = !objectContext.queued.empty() ? objectContext.queued
                                             : !objectContext.running.empty()
                                                 ? objectContext.running
                                                 : objectContext.finished;
    list.front()->completionEvent->Await();
}

void OperationSet::AwaitAll()
{
    while (!objectContexts.empty())
    {
        // A copy: the entry goes when the file's last operation does.
        const FileId fileId = objectContexts.begin()->first;
        AwaitFile(fileId);
    }
}

void OperationSet::AwaitFile(const FileId& fileId)
{
    for (auto found = objectContexts.find(fileId); found != objectContexts.end();
         found = objectContexts.find(fileId))
    {
        AwaitFirst(found->second);
    }
}

void OperationSet::GetCounts(std::uint64_t& queued, std::uint64_t& running,
                             std::uint64_t& finished) const
{
    queued = 0;
    running = 0;
    finished = 0;
    for (const auto& [fileId, objectContext] : objectContexts)
    {
        queued += objectContext.queued.size();
        running += objectContext.running.size();
        finished += objectContext.finished.size();
    }
}

} // namespace BlockStore
