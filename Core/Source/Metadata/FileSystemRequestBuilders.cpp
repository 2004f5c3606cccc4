/*
 * Turns the key ranges a cache lacks into one hub procedure call. Each builder is a callback that
 * inspects the ranges' keys and returns either a filled request from ProcedureRequest or a
 * default-constructed one, which means that it declines.
 */
#include "Metadata/FileSystemRequestBuilders.h"

#include "Common/FileSpace/FilespaceContext.h"
#include "Common/Log/Logger.h"
#include "Common/Tuple/Tuple.h"
#include "Metadata/FileSystemProcNames.h"
#include "Metadata/KvHelpers/NodeBwdBase.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/KvHelpers/RangeKvHelperBase.h"

#include <utility>

namespace {

const Logger& RequestBuildersLogger()
{
    static const Logger logger("Metadata.RequestBuilders");
    return logger;
}

FetchRequest<TupleRange> ProcedureRequest(const char* name, Tuple params)
{
    FetchRequest<TupleRange> request;
    request.kind = FetchRequest<TupleRange>::RunProcedure;
    request.procName = name;
    request.procArgs = std::move(params);
    return request;
}

} // namespace

std::vector<RequestBuilder>
FileSystemRequestBuilders::GetRequestBuilders(const std::shared_ptr<const NodeKvHelper>& helpers,
                                              const FileSystemRequestLimits& limits)
{
    std::vector<RequestBuilder> builders;
    builders.push_back(GetDirsRequestBuilder(helpers, limits));
    builders.push_back(GetParentRequestBuilder(helpers));
    return builders;
}

RequestBuilder
FileSystemRequestBuilders::GetDirsRequestBuilder(const std::shared_ptr<const NodeKvHelper>& helpers,
                                                 const FileSystemRequestLimits& limits)
{
    // Helpers and limits are captured by value, because the callback outlives the call that made
    // it.
    return [helpers, limits](const std::vector<TupleRange>& ranges,
                             std::uint32_t snapshot) -> FetchRequest<TupleRange> {
        std::vector<FileId> directories;
        directories.reserve(ranges.size());
        for (const TupleRange& range : ranges)
        {
            // One range of another kind declines the whole list: two forward ranges and one
            // backward range give no request, since a single procedure call could not cover them
            // all.
            if (!NodeKvHelper::FwdBase::IsFwdKey(range.begin))
            {
                return {};
            }
            directories.push_back(NodeKvHelper::FwdBase::GetParentId(range.begin));
        }
        // An empty list passes the loop untouched and would otherwise ask the hub for no
        // directories.
        if (directories.empty())
        {
            return {};
        }
        if (directories.size() == 1)
        {
            // maxNodes goes before maxDirs, the reverse of their order in FileSystemRequestLimits.
            // Both are 32-bit numbers, so swapping them would still compile.
            return ProcedureRequest(
                FileSystemProcNames::GetDirRecursive,
                MakeAdaptiveTuple(snapshot, directories.front(), limits.maxNodes, limits.maxDirs));
        }
        Tuple ids;
        for (const FileId& directory : directories)
        {
            ids.AppendAdaptive(TupleValues::ToElement(directory));
        }
        // The ids travel as one nested tuple, so the call has four arguments however many
        // directories it names.
        return ProcedureRequest(
            FileSystemProcNames::GetDirsRecursive,
            MakeAdaptiveTuple(snapshot, ConstTuple(ids), limits.maxNodes, limits.maxDirs));
    };
}

RequestBuilder FileSystemRequestBuilders::GetParentRequestBuilder(
    const std::shared_ptr<const NodeKvHelper>& helpers)
{
    return [helpers](const std::vector<TupleRange>& ranges,
                     std::uint32_t snapshot) -> FetchRequest<TupleRange> {
        if (ranges.size() != 1)
        {
            return {};
        }
        const TupleRange& range = ranges.front();
        if (!NodeKvHelper::BwdBase::IsBwdKey(range.begin) &&
            !helpers->GetRangeHelper().RangeMatches(range))
        {
            return {};
        }
        const FileId node = NodeKvHelper::GetNodeFileId(range.begin);
        // The procedure takes a single node id, so both ends of the range must name the same node.
        if (node != NodeKvHelper::GetNodeFileId(range.end))
        {
            const Logger& log = RequestBuildersLogger();
            if (log.IsEnabled(LogLevel::Error))
            {
                log.Log(LogLevel::Error, "GetParentDir stored procedure does not support ranges "
                                         "for multiple FS entries");
            }
            return {};
        }
        // The version is looked up on each call, not when the builder is made.
        const std::uint8_t layout =
            CurrentFilespaceContext().GetFilespaceVersion() >= FilespaceVersion::V6 ? 1 : 0;
        return ProcedureRequest(FileSystemProcNames::GetParentDir,
                                MakeAdaptiveTuple(snapshot, node, layout));
    };
}
