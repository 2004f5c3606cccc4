#include "Metadata/ExternalFiles/SingleObjectFileRecord.h"

#include "KeyStore/Common/TupleKeyStore.h"
#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"

#include <memory>

void AddSingleObjectFileRecord(TupleKeyStore& keyStore, const FileId& file, std::uint64_t group)
{
    namespace Kv = ExternalFilesKvHelper::SingleObjectFiles;
    const std::shared_ptr<TupleWriteBatch> batch = keyStore.CreateWriteBatch();
    batch->AddRange(Kv::MakeKeyRange(group, file));
    batch->Put(Kv::MakeKey(group, file), Kv::MakeValue());
    keyStore.Commit(batch);
}
