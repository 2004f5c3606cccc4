// The metadata store proxy's message work on 2 MiB of key-space-43 key/values, against the bare
// library in the same run: ApplyRatio builds an ApplyDataMsg from a stage iterator and serialises
// it, beside protobuf serialising the same message already built and a memcpy of its bytes;
// FetchWalkRatio parses a fetch answer's envelope and walks it with MetaStoreProxyIterator
// (every key and value viewed as a boxed tuple), beside protobuf parsing the same bytes and
// touching each key and value, and a memcpy of the bytes. Each loop alternates the three and
// reports their throughputs and the counters "vs_protobuf" and "vs_memcpy": the other side's
// time divided by the proxy's (1.0 = no overhead).

#include "Common/FileSpace/KeyStackVersion.h"
#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/BoxedKeyValue.h"
#include "MetaStore/Common/Iterators/StagePersistentIterator.h"
#include "MetaStore/MetaStoreProxy/MetaStoreProxyInternal.h"
#include "MetaStore/MetaStoreProxy/MetaStoreProxyIterator.h"
#include "MetaStore/MetaStoreProxy/MetaStoreService.pb.h"
#include "MetaStore/MetaStoreProxy/MetaStoreServiceMessages.h"
#include "Service/ServiceBase/ServiceMessages.h"
#include "Service/SideBySide.h"
#include "Support/Service/Envelopes.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace MetaStoreProxyBenchLocal {

constexpr std::size_t TargetBytes = 2 * 1024 * 1024;
constexpr KeySpace SyncTimeIndex = 43;

// About 2 MiB of sync-time index entries (a 32-byte name and a counter in the key, a 96-byte
// value), with the range they lie in and an iterator over them.
struct Entries
{
    Entries()
    {
        RegisterMetaStoreServiceMessages();
        SetCurrentKeyStackVersion(KeyStackVersion::V3);
        std::uint64_t bytes = 0;
        std::uint64_t counter = 0;
        auto producer = [&]() {
            if (bytes >= TargetBytes)
            {
                return BoxedKeyValue();
            }
            BoxedKeyValue entry =
                BoxedKeyValue::Make(SyncTimeIndex, MakeTuple(std::string(32, 'k'), counter++),
                                    MakeTuple(std::string(96, 'v')));
            bytes += entry.GetByteSize();
            return entry;
        };
        auto owned = std::make_unique<StagePersistentIterator>(producer, nullptr);
        entries = owned.get();
        data = std::make_unique<StageKeyRangeData>(BoxedRange::ForKeySpace(SyncTimeIndex),
                                                   std::move(owned), Tuple());
    }

    std::unique_ptr<StageKeyRangeData> data;
    // Owned by `data`.
    StagePersistentIterator* entries = nullptr;
    StageStoreTime time{Version::FromNodeAndCounter(NodeId(7), 5),
                        Version::FromNodeAndCounter(NodeId(7), 6), 0};
};

using ServiceBench::RunSideBySide;

void ApplyRatio(benchmark::State& state)
{
    Entries source;
    ApplyDataMsg built;
    source.entries->MoveFirst();
    MetaStoreProxyInternal::WriteApplyData(built, *source.data, source.time);
    const std::string serialised = built.SerializeAsString();
    std::string copy(serialised.size(), '\0');
    std::string output;
    RunSideBySide(state, static_cast<double>(serialised.size()),
                  {[&] {
                       ApplyDataMsg apply;
                       source.entries->MoveFirst();
                       MetaStoreProxyInternal::WriteApplyData(apply, *source.data, source.time);
                       apply.SerializeToString(&output);
                       return output.size();
                   },
                   [&] {
                       built.SerializeToString(&output);
                       return output.size();
                   },
                   [&] {
                       std::memcpy(copy.data(), serialised.data(), serialised.size());
                       return copy.size();
                   }});
}

void FetchWalkRatio(benchmark::State& state)
{
    Entries source;
    ServiceBaseProto::ResponseMsg envelope = ServiceTest::MinimalResponseEnvelope();
    MetaStoreResponseMsg& answer = *envelope.MutableExtension(meta_store_response);
    answer.set_type(FETCH_DATA_RESPONSE);
    ApplyDataMsg body;
    source.entries->MoveFirst();
    MetaStoreProxyInternal::WriteApplyData(body, *source.data, source.time);
    *answer.mutable_fetch_keys()->mutable_data() = body.data();
    *answer.mutable_start_version() = body.start_version();
    *answer.mutable_current_version() = body.current_version();
    const std::string wire = envelope.SerializeAsString();
    std::string copy(wire.size(), '\0');
    RunSideBySide(
        state, static_cast<double>(wire.size()),
        {[&] {
             auto response = std::make_shared<ResponseMessage>();
             response->GetContent().ParseFromString(wire);
             const KeyRangeDataMsg& data =
                 response->GetContent().GetExtension(meta_store_response).fetch_keys().data();
             MetaStoreProxyIterator entries(response, &data);
             std::size_t seen = 0;
             for (; entries.IsValid(); entries.MoveNext())
             {
                 seen += entries.GetKey().GetBoxedKey().GetSize() +
                         entries.GetValue().GetBoxedValue().GetSize();
             }
             return seen;
         },
         [&] {
             ServiceBaseProto::ResponseMsg parsed;
             parsed.ParseFromString(wire);
             std::size_t seen = 0;
             for (const ServiceBaseProto::KeyValueMsg& entry :
                  parsed.GetExtension(meta_store_response).fetch_keys().data().key_values())
             {
                 seen += entry.key().size() + entry.value().size();
             }
             return seen;
         },
         [&] {
             std::memcpy(copy.data(), wire.data(), wire.size());
             return copy.size();
         }});
}

BENCHMARK(ApplyRatio)->Unit(benchmark::kMillisecond);
BENCHMARK(FetchWalkRatio)->Unit(benchmark::kMillisecond);

} // namespace MetaStoreProxyBenchLocal
