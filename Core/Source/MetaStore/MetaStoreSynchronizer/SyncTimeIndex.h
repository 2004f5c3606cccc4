#pragma once

#include "Common/BasicTypes/Version.h"
#include "MetaStore/Common/BoxedKey.h"
#include "MetaStore/Common/BoxedKeyValue.h"
#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/ConstBoxedValue.h"

// The sync-time index (key space 43): one entry per key a transaction wrote, its unboxed key the
// transaction's version followed by the written boxed key as a sub-tuple, its value tuple the
// whole boxed value the key got, without version data of its own. Entries of one version form
// one transaction and the index orders transactions by version.
namespace SyncTimeIndex {

// The entry of `key` written with `value` by the transaction `version`.
BoxedKeyValue MakeEntry(const Version& version, const ConstBoxedKey& key,
                        const ConstBoxedValue& value);

// (43, version, __min__) and (43, version, __max__): below and above every entry of the
// transaction.
BoxedKey MakeSyncTimeTupleMin(const Version& version);
BoxedKey MakeSyncTimeTupleMax(const Version& version);

// Every entry of the transactions from `from` up to and including `to`.
BoxedRange MakeRange(const Version& from, const Version& to);

// Element 0 of the entry key's unboxed key. Throws BadValueException for a bad key or one that is
// no index entry.
Version GetTransactionVersion(const ConstBoxedKey& entryKey);

// The indexed boxed key (element 1 of the unboxed key), a view into the entry key's bytes. Throws
// BadValueException as GetTransactionVersion.
ConstBoxedKey GetIndexedKey(const ConstBoxedKey& entryKey);

// The indexed boxed value: the entry value's value tuple read as a boxed value, a view into the
// entry value's bytes.
ConstBoxedValue GetIndexedValue(const ConstBoxedValue& entryValue);

} // namespace SyncTimeIndex
