#pragma once

#include "Common/FileId/FileId.h"
#include "Common/Tuple/ConstTuple.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/Common/TupleWriteBatch.h"
#include "Metadata/KvHelpers/FileAttributeKvHelperWrapperBase.h"

#include <memory>
#include <variant>
#include <vector>

// The write batch of one attribute change. Remembers the data streams of the values it deletes;
// releasing those streams is left to whoever reads the list.
class AttributeWriteBatch
{
public:
    explicit AttributeWriteBatch(std::shared_ptr<TupleWriteBatch> batch)
        : batch(std::move(batch))
    {}

    void Put(const ConstTuple& key, const ConstTuple& value) { batch->Put(key, value); }

    void Delete(const ConstTuple& key, const AttributeContent& previous)
    {
        if (const auto* stream = std::get_if<FileId>(&previous))
        {
            deletedStreams.push_back(*stream);
        }
        batch->Delete(key);
    }

    void Commit(TupleKeyStore& store) { store.Commit(batch); }

    const std::vector<FileId>& GetDeletedStreams() const { return deletedStreams; }

private:
    std::vector<FileId> deletedStreams;
    std::shared_ptr<TupleWriteBatch> batch;
};
