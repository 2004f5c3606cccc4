#include "Metadata/FileSystemPrefetcher.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/FileId/FileId.h"
#include "Common/Log/Logger.h"
#include "Metadata/KvHelpers/NodeBwdBase.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"

#include <optional>
#include <utility>

namespace {

// A read of what the cache holds for the range, at the snapshot, without limits.
KeyRangeQuery HeldRecordsQuery(TupleRange range, std::uint32_t snapshot)
{
    KeyRangeQuery query(std::move(range));
    query.snapshotId = snapshot;
    return query;
}

constexpr std::uint8_t DirectoryType = 2;

// The directory a forward record names, for a prefetch of its listing; none for an entry of
// another type, and none, with a warning, for a record that is no forward record: a hint must
// never fail the read that it rides on.
std::optional<LinkId> DirectoryOf(const NodeKvHelper::FwdBase& fwd, const ConstTuple& key,
                                  const ConstTuple& value)
{
    try
    {
        std::uint8_t type = 0;
        fwd.ParseValue(value, FwdEntryFields(nullptr, nullptr, nullptr, &type, nullptr, nullptr));
        if (type != DirectoryType)
        {
            return std::nullopt;
        }
        // From version 11 a directory's entries lie under its link id, not its file id.
        return fwd.GetLinkId(value);
    }
    catch (const std::exception&)
    {
        static const Logger logger("Metadata.FileSystemPrefetcher");
        if (logger.IsEnabled(LogLevel::Warning))
        {
            // The value holds an encrypted name and wrapped keys: the key alone names the record.
            logger.Log(LogLevel::Warning, "Malformed forward record skipped by the prefetch: ",
                       TupleElement::FromMemRange(key.GetMemRange()).ToString(), ": ",
                       CurrentExceptionToString("", ExceptionDetails::Brief));
        }
        return std::nullopt;
    }
}

} // namespace

FileSystemPrefetcher::FileSystemPrefetcher(std::shared_ptr<const NodeKvHelper> nodeHelpers,
                                           std::uint32_t maxSiblings)
    : nodeHelpers(std::move(nodeHelpers))
    , maxSiblings(maxSiblings)
{}

void FileSystemPrefetcher::OnQuery(const KeyRangeQuery& query)
{
    CachePrefetcherContext* context = GetContext();
    if (maxSiblings == 0 || context == nullptr ||
        !NodeKvHelper::FwdBase::IsFwdKey(query.range.begin))
    {
        return;
    }
    const FileId directory = NodeKvHelper::FwdBase::GetParentId(query.range.begin);
    if (directory.IsRoot())
    {
        return;
    }
    const std::uint32_t snapshot = query.snapshotId;

    FileId grandparent;
    {
        auto parents = context->GetIterator(
            HeldRecordsQuery(NodeKvHelper::BwdBase::MakeBwdRange(directory), snapshot));
        if (!parents->IsValid())
        {
            return;
        }
        grandparent = NodeKvHelper::BwdBase::GetParentId(parents->GetKey());
    }

    const NodeKvHelper::FwdBase& fwd = nodeHelpers->GetFwdHelper();
    std::vector<TupleRange> siblings;
    auto entries = context->GetIterator(
        HeldRecordsQuery(NodeKvHelper::FwdBase::MakeDirEntriesRange(grandparent), snapshot));
    for (; entries->IsValid(); entries->MoveNext())
    {
        const std::optional<LinkId> sibling =
            DirectoryOf(fwd, entries->GetKey(), entries->GetValue());
        if (!sibling || *sibling == directory)
        {
            continue;
        }
        TupleRange listing = NodeKvHelper::FwdBase::MakeDirEntriesRange(*sibling);
        if (!context->IsRangeCached(listing, snapshot))
        {
            siblings.push_back(std::move(listing));
            if (siblings.size() == maxSiblings)
            {
                break;
            }
        }
    }
    if (!siblings.empty())
    {
        context->Prefetch(siblings, snapshot, PrefetchContext());
    }
}

void FileSystemPrefetcher::PostprocessResponse(PrefetchContext /*context*/,
                                               std::uint32_t /*snapshot*/,
                                               const std::vector<TupleKeyRangeData>& /*data*/)
{}

void CreateFileSystemPrefetchers(std::vector<std::unique_ptr<CachePrefetcher>>& prefetchers,
                                 const std::shared_ptr<const NodeKvHelper>& nodeHelpers,
                                 const std::uint32_t& maxSiblings)
{
    prefetchers.push_back(std::make_unique<FileSystemPrefetcher>(nodeHelpers, maxSiblings));
}
