#pragma once

// The message side of V3::KeyStoreProxy: how vectors and iterator entries are written into and
// read from the key-store service's messages. For the proxy and its benchmark.

#include "Common/FileSpace/VersionVector.h"
#include "KeyStore/Common/TupleIterator.h"
#include "KeyStore/V3/KeyStoreService/StoreRequestV3.pb.h"

#include <cstdint>
#include <string>

namespace V3::KeyStoreProxyInternal {

// The stored form of the vector (VersionVector::Serialize).
std::string VectorBytes(const VersionVector& vector);

// Throws the version-vector reader's error for bytes that hold no vector (std::bad_cast below 8
// bytes, SerializationException for a count the bytes cannot hold).
VersionVector ReadVector(const std::string& bytes);

// Appends the entries from the iterator's current position to its end (none for a null
// iterator), leaving it at its end; returns how many.
std::uint64_t CopyPairs(TupleIterator* entries,
                        google::protobuf::RepeatedPtrField<KeyValuePairMsg>& pairs);

// The body of an apply without its epoch: the entries as CopyPairs takes them and both vectors.
// Returns the number of entries.
std::uint64_t WriteApplyUpdates(ApplyUpdatesMsg& apply, TupleIterator* updates,
                                const VersionVector& updateTime, const VersionVector& endTime);

} // namespace V3::KeyStoreProxyInternal
