#include "Support/Hub/HubLocalMetadataProcedure.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "Metadata/KvHelpers/FileMetadataKvHelper.h"

#include <limits>
#include <vector>

namespace HubTest {
namespace {

NodeId NodeArgument(const ConstTuple& arguments)
{
    if (arguments.Count() == 1)
    {
        const TupleElement element = arguments.Get(0);
        const TupleElementType type = element.GetType();
        const bool unsignedInteger = type == TupleElementType::UInt8 ||
                                     type == TupleElementType::UInt32 ||
                                     type == TupleElementType::UInt64;
        if (unsignedInteger &&
            element.ScalarAsUint64() <= std::numeric_limits<std::uint32_t>::max())
        {
            return NodeId(static_cast<std::uint32_t>(element.ScalarAsUint64()));
        }
    }
    THROW_EXCEPTION(InvalidArgumentException("DeleteLocalMetadata: malformed arguments"));
}

void DeleteLocalMetadata(MetaStoreProcContext* context, const ProcParams& params)
{
    const NodeId node = NodeArgument(params.args);
    // The index keys and the record keys need no version-specific layout.
    const FileMetadataKvHelper helper(NodeKvHelper::Create(FilespaceVersion::Latest));
    std::vector<Tuple> doomed;
    {
        const std::unique_ptr<TupleIterator> entries =
            context->GetIterator(KeyRangeQuery(helper.MakeLocalMetadataRange(node)));
        for (; entries->IsValid(); entries->MoveNext())
        {
            const ConstTuple indexKey = entries->GetKey();
            Tuple& kept = doomed.emplace_back();
            kept.Assign(indexKey);
            doomed.push_back(helper.LocalMetadataKeyFromIndex(indexKey));
        }
    }
    if (!doomed.empty())
    {
        const std::shared_ptr<TupleWriteBatch> batch = context->CreateWriteBatch();
        for (const Tuple& key : doomed)
        {
            batch->Delete(key);
        }
        context->Commit(batch);
    }
    context->SetResult(Tuple());
}

} // namespace

void RegisterDeleteLocalMetadata(MetaStoreProcControl& hubStore)
{
    hubStore.RegisterProcedure(DeleteLocalMetadataProcedure,
                               MetaStoreProcDefinition(&DeleteLocalMetadata));
}

} // namespace HubTest
