// The key-store proxy's message work on 10,000 raw records, against the bare library in the same
// run: ApplyRatio builds an ApplyUpdatesMsg from a record iterator as the proxy does and
// serialises it, beside protobuf serialising the same message already built and a memcpy of its
// bytes; WalkRatio parses an answer's envelope of the same pairs and walks it with
// V3::ProxyKeyStoreIterator (every key and value viewed as a tuple), beside protobuf parsing the
// same bytes and touching each pair, and a memcpy of the bytes. The counters "vs_protobuf" and
// "vs_memcpy" are the other side's time divided by the proxy's (1.0 = no overhead).

#include "Common/Tuple/Tuple.h"
#include "KeyStore/V3/KeyStoreService/KeyStoreProxyInternal.h"
#include "KeyStore/V3/KeyStoreService/KeyStoreServiceMessages.h"
#include "KeyStore/V3/KeyStoreService/ProxyKeyStoreIterator.h"
#include "KeyStore/V3/KeyStoreService/StoreRequestV3.pb.h"
#include "KeyStore/V3/VersionedKeyStore/RawRecordListIterator.h"
#include "Service/ServiceBase/ServiceMessages.h"
#include "Service/SideBySide.h"
#include "Support/Service/Envelopes.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace KeyStoreServiceBenchLocal {

using ServiceBench::RunSideBySide;

constexpr std::uint64_t PairCount = 10000;

// Live records of 10,000 keys (kind 1, a 32-byte name and a counter), 96-byte values.
V3::RawRecordListIterator Records()
{
    std::vector<V3::RawRecord> records;
    records.reserve(PairCount);
    for (std::uint64_t counter = 0; counter < PairCount; ++counter)
    {
        V3::RawRecord& record = records.emplace_back();
        record.key = MakeTuple(std::uint8_t{1}, std::string(32, 'k'), counter);
        record.value = MakeTuple(std::string(96, 'v'));
    }
    return V3::RawRecordListIterator(std::move(records));
}

const VersionVector UpdateTime{Version::FromNodeAndCounter(NodeId(7), 5)};
const VersionVector EndTime{Version::FromNodeAndCounter(NodeId(7), 6)};

void ApplyRatio(benchmark::State& state)
{
    V3::RegisterKeyStoreServiceMessages();
    V3::RawRecordListIterator records = Records();
    V3::ApplyUpdatesMsg built;
    V3::KeyStoreProxyInternal::WriteApplyUpdates(built, &records, UpdateTime, EndTime);
    const std::string serialised = built.SerializeAsString();
    std::string copy(serialised.size(), '\0');
    std::string output;
    RunSideBySide(state, static_cast<double>(serialised.size()),
                  {[&] {
                       V3::ApplyUpdatesMsg apply;
                       records.MoveFirst();
                       V3::KeyStoreProxyInternal::WriteApplyUpdates(apply, &records, UpdateTime,
                                                                    EndTime);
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

void WalkRatio(benchmark::State& state)
{
    V3::RegisterKeyStoreServiceMessages();
    V3::RawRecordListIterator records = Records();
    ServiceBaseProto::ResponseMsg envelope = ServiceTest::MinimalResponseEnvelope();
    V3::KeyStoreResponseMsg& answer = *envelope.MutableExtension(V3::key_store_response);
    V3::KeyStoreProxyInternal::CopyPairs(&records, *answer.mutable_pairs());
    answer.set_start_time(V3::KeyStoreProxyInternal::VectorBytes(UpdateTime));
    answer.set_sync_time(V3::KeyStoreProxyInternal::VectorBytes(EndTime));
    answer.set_gc_time(V3::KeyStoreProxyInternal::VectorBytes(VersionVector()));
    const std::string wire = envelope.SerializeAsString();
    std::string copy(wire.size(), '\0');
    RunSideBySide(state, static_cast<double>(wire.size()),
                  {[&] {
                       auto response = std::make_unique<ResponseMessage>();
                       response->GetContent().ParseFromString(wire);
                       V3::ProxyKeyStoreIterator entries(std::move(response));
                       std::size_t seen = 0;
                       for (; entries.IsValid(); entries.MoveNext())
                       {
                           seen += entries.GetKey().GetSize() + entries.GetValue().GetSize();
                       }
                       return seen;
                   },
                   [&] {
                       ServiceBaseProto::ResponseMsg parsed;
                       parsed.ParseFromString(wire);
                       std::size_t seen = 0;
                       for (const V3::KeyValuePairMsg& pair :
                            parsed.GetExtension(V3::key_store_response).pairs())
                       {
                           seen += pair.key().size() + pair.value().size();
                       }
                       return seen;
                   },
                   [&] {
                       std::memcpy(copy.data(), wire.data(), wire.size());
                       return copy.size();
                   }});
}

BENCHMARK(ApplyRatio)->Unit(benchmark::kMillisecond);
BENCHMARK(WalkRatio)->Unit(benchmark::kMillisecond);

} // namespace KeyStoreServiceBenchLocal
