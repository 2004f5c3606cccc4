/*
 * Answers two GET paths by asking the compression stage's actor for a plain struct and writing its
 * fields out as JSON. HttpGet picks the query by path, waits for the answer, has InfoObject or
 * PerformanceObject turn it into a document and sends that to the reply stream. Nothing is kept
 * between requests.
 */
#include "BlockStore/Compressor/BlockCompressorRest.h"

#include "Actors/ExternalQuery.h"
#include "BlockStore/Compressor/BlockCompressorControl.h"
#include "Rest/StatisticsReply.h"

#include <utility>

namespace BlockStore {

namespace BlockCompressorRestLocal {

constexpr int QueryPriority = 0;

// The codec's name and the error policy stay out of the reply.
Poco::JSON::Object InfoObject(const CompressionInfo& info)
{
    Poco::JSON::Object document = MakeStatisticsObject();
    document.set("enabled", info.enabled);
    // Already resolved by the stage: with the setting at 0 a machine of 8 hardware threads shows 8
    // here, so the configured value cannot be read back from it.
    document.set("concurrency", info.concurrency);
    document.set("destageThreshold", info.destageThreshold);
    return document;
}

Poco::JSON::Object PerformanceObject(const CompressorPerformance& counters)
{
    Poco::JSON::Object document = MakeStatisticsObject();
    document.set("totalCompressedBytesRead", counters.totalCompressedBytesRead);
    document.set("totalUncompressedBytesRead", counters.totalUncompressedBytesRead);
    document.set("totalCompressedBytesWritten", counters.totalCompressedBytesWritten);
    document.set("totalUncompressedBytesWritten", counters.totalUncompressedBytesWritten);
    // The stage forms the sums when it is asked; taken as they come, they match the parts
    // answered with them.
    document.set("totalCompressedBytes", counters.totalCompressedBytes);
    document.set("totalUncompressedBytes", counters.totalUncompressedBytes);
    // Unlike the byte totals, these two fall again as operations end.
    document.set("concurrentCompresses", counters.concurrentCompresses);
    document.set("concurrentDecompresses", counters.concurrentDecompresses);
    return document;
}

} // namespace BlockCompressorRestLocal

using BlockCompressorRestLocal::InfoObject;
using BlockCompressorRestLocal::PerformanceObject;

// In the constructor's body the bare name `compressor` would mean the moved-from parameter, not
// the member.
BlockCompressorRest::BlockCompressorRest(ActorRef compressor, std::chrono::milliseconds answerLimit)
    : compressor(std::move(compressor))
    , answerLimit(answerLimit)
{}

void BlockCompressorRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                                  const HttpParameters& parameters, std::istream* body,
                                  std::ostream* reply)
{
    const ActorRef target = compressor;
    if (path == "info")
    {
        // The answer is awaited while the arguments are evaluated, before the writer is entered,
        // so a time-out or an actor's error leaves `reply` unwritten.
        WriteStatisticsReply(
            InfoObject(AwaitAnswerWithin(answerLimit, BlockCompressorRestLocal::QueryPriority,
                                         target, &BlockCompressorControl::GetCompressionInfo)),
            reply);
    }
    else if (path == "perf")
    {
        WriteStatisticsReply(PerformanceObject(AwaitAnswerWithin(
                                 answerLimit, BlockCompressorRestLocal::QueryPriority, target,
                                 &BlockCompressorControl::GetPerformance)),
                             reply);
    }
    else
    {
        // Paths are compared exactly, so "Info" or "info/" ends here too; headers, parameters and
        // body are used on this branch only.
        DefaultHttpHandler(path, headers, parameters, body, reply);
    }
}

} // namespace BlockStore
