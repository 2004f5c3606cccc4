#include "KeyStore/V3/KeyStoreService/KeyStoreProxyInternal.h"

#include "Common/Buffers/MutableBuffer.h"

namespace V3::KeyStoreProxyInternal {

std::string VectorBytes(const VersionVector& vector)
{
    MutableBuffer bytes;
    vector.Serialize(bytes, 0);
    return std::string(bytes.GetData(), bytes.GetSize());
}

VersionVector ReadVector(const std::string& bytes)
{
    return VersionVector::Deserialize(MemRange(bytes.data(), bytes.size()));
}

std::uint64_t CopyPairs(TupleIterator* entries,
                        google::protobuf::RepeatedPtrField<KeyValuePairMsg>& pairs)
{
    std::uint64_t count = 0;
    for (; entries != nullptr && entries->IsValid(); entries->MoveNext())
    {
        const ConstTuple key = entries->GetKey();
        const ConstTuple value = entries->GetValue();
        KeyValuePairMsg& pair = *pairs.Add();
        pair.set_key(key.GetData(), key.GetSize());
        pair.set_value(value.GetData(), value.GetSize());
        ++count;
    }
    return count;
}

std::uint64_t WriteApplyUpdates(ApplyUpdatesMsg& apply, TupleIterator* updates,
                                const VersionVector& updateTime, const VersionVector& endTime)
{
    const std::uint64_t count = CopyPairs(updates, *apply.mutable_pairs());
    apply.set_update_time(VectorBytes(updateTime));
    apply.set_end_time(VectorBytes(endTime));
    return count;
}

} // namespace V3::KeyStoreProxyInternal
