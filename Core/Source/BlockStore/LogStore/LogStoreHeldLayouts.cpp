#include "Actors/Mutex.h"
#include "BlockStore/Common/HeldLayoutOutdatedException.h"
#include "BlockStore/Common/MetadataOperationUtils.h"
#include "BlockStore/LogStore/LogStore.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Tuple/Tuple.h"
#include "Metadata/KvHelpers/PointerEncoding.h"

#include <exception>
#include <string>

namespace BlockStore {

namespace LogStoreHeldLayoutsLocal {

// The first element of an encoded held layout; a later form takes another.
constexpr std::uint8_t heldLayoutForm = 1;

// (uint8 form, the root's stored pointer form P, the base's P) as bytes.
std::string EncodeHeldLayout(const ObjectLayout::Pointer& root, const ObjectLayout::Pointer& base)
{
    PointerEncoding::Buffer rootBuffer;
    PointerEncoding::Buffer baseBuffer;
    Tuple encoded;
    encoded.Append(TupleElement::FromUInt8(heldLayoutForm));
    encoded.Append(TupleElement::FromConstTuple(PointerEncoding::Encode(root, rootBuffer)));
    encoded.Append(TupleElement::FromConstTuple(PointerEncoding::Encode(base, baseBuffer)));
    return std::string(encoded.GetData(), encoded.GetSize());
}

// Throws InvalidArgumentException "Not a held layout" for bytes EncodeHeldLayout did not write.
void DecodeHeldLayout(const std::string& bytes, ObjectLayout::Pointer& root,
                      ObjectLayout::Pointer& base)
{
    try
    {
        const ConstTuple encoded(bytes);
        if (encoded.Count() == 3 && encoded.Get(0).GetType() == TupleElementType::UInt8 &&
            encoded.Get(0).ScalarAsUint64() == heldLayoutForm &&
            encoded.Get(1).GetType() == TupleElementType::Tuple &&
            encoded.Get(2).GetType() == TupleElementType::Tuple)
        {
            root = PointerEncoding::Decode(ConstTuple(encoded.Get(1).AsMemRange()));
            base = PointerEncoding::Decode(ConstTuple(encoded.Get(2).AsMemRange()));
            if (!root.IsUninitialized())
            {
                return;
            }
        }
    }
    catch (const std::exception&)
    {
        // Said below, in the same words as any other malformed layout.
    }
    THROW_EXCEPTION(InvalidArgumentException("Not a held layout"), bytes.size());
}

} // namespace LogStoreHeldLayoutsLocal

void LogStore::ReportHeldLayout(PutRequest* request, WriteOperation& operation)
{
    const FileId& id = request->objectId;
    Mutex* mutex = operation.GetMutex();
    mutex->Lock();
    const ScopedAction unlock([mutex] { mutex->Unlock(); });
    LayoutState* held = operationSet->GetHeldLayout(id);
    if (held != nullptr && !held->rootPointer.IsUninitialized() && !held->baseRoot)
    {
        // Under the file's mutex, and while the file holds changes, no commit of the file changes
        // its stored root: that root is the one the held changes build on.
        const ObjectLayout::Pointer stored = fileLayoutManager->GetRootPointer(id, -1);
        // A stop drops what is held without the mutex.
        held = operationSet->GetHeldLayout(id);
        if (held != nullptr && !held->baseRoot)
        {
            held->baseRoot = stored;
        }
    }
    if (held == nullptr || held->rootPointer.IsUninitialized() || !held->baseRoot)
    {
        return;
    }
    request->heldLayout =
        LogStoreHeldLayoutsLocal::EncodeHeldLayout(held->rootPointer, *held->baseRoot);
    request->heldSequence = ++heldReports;
}

void LogStore::ResumeHeldLayout(PutRequest* request)
{
    const FileId& id = request->objectId;
    if (!MetadataOperationUtils::IsMetadataOnlyRequest(*request))
    {
        THROW_EXCEPTION(InvalidArgumentException("A held layout resumes with a metadata-only put"),
                        *request);
    }
    ObjectLayout::Pointer root;
    ObjectLayout::Pointer base;
    LogStoreHeldLayoutsLocal::DecodeHeldLayout(request->heldLayout, root, base);
    WriteOperation operation(id, WriteOperation::Kind::Put, operationSet.get());
    operation.SetDefersCommit(true);
    try
    {
        operation.StartLocked([&] {
            // Alone: an operation of the file would build on the stored root, not on this one.
            const OperationSet::ObjectContext* context = operationSet->GetObjectContext(id);
            if (context->running.size() != 1 || !context->queued.empty() ||
                !context->finished.empty())
            {
                THROW_EXCEPTION(InvalidStateException("The file has write operations running"), id);
            }
            if (operationSet->GetHeldLayout(id) != nullptr)
            {
                // Never dropped, or built again by puts that started from it: kept as it is (the
                // operation started from it and holds it back unchanged).
                return;
            }
            const ObjectLayout::Pointer stored = fileLayoutManager->GetRootPointer(id, -1);
            if (PointsToSamePlace(stored, root))
            {
                // Committed before the layout's reporter heard of it.
                operation.SetDefersCommit(false);
                return;
            }
            if (!PointsToSamePlace(stored, base))
            {
                THROW_EXCEPTION(HeldLayoutOutdatedException(
                                    "The stored layout no longer is the held layout's base"),
                                id);
            }
            LayoutState* state = operation.GetLayoutState();
            state->rootPointer = root;
            state->baseRoot = base;
        });
    }
    catch (const std::exception& error)
    {
        operation.Complete(error);
        throw;
    }
    CommitOperation(operation);
}

} // namespace BlockStore
