/*
 * Keeps filespace key entries in a memory store of their own and offers one procedure to add an
 * entry and one to list them all. Both procedures are closures over the same store, which is how
 * an entry set by one call shows up in a later listing. Nothing else here holds that store.
 */
#include "Support/MetaStore/HubSsoProcedures.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Utils/RandomUuid.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"

#include <cstdint>
#include <memory>

namespace HubSsoProcedures {
namespace {

constexpr std::uint8_t PrincipalSpace = 6;
constexpr std::uint8_t FilespaceKeyEntryKind = 6;

TupleRange EntriesRange()
{
    return TupleRange(
        MakeAdaptiveTuple(PrincipalSpace, FilespaceKeyEntryKind, TupleElement::Min()),
        MakeAdaptiveTuple(PrincipalSpace, FilespaceKeyEntryKind, TupleElement::Max()));
}

// The exception carries the type that was found, as a number, beside the fixed text.
void RequireType(const TupleElement& element, TupleElementType type)
{
    if (element.GetType() != type)
    {
        THROW_EXCEPTION(InvalidArgumentException("SetFilespaceKey: malformed arguments"),
                        static_cast<int>(element.GetType()));
    }
}

void SetFilespaceKey(TupleMemKeyStore& entries, const ProcParams& params)
{
    const ConstTuple& args = params.args;
    // Element reads do not check types, and a sub-tuple read from bytes of another type would
    // read garbage: the shape is checked first.
    RequireType(args.Get(0), TupleElementType::Tuple);
    const ConstTuple pair(args.Get(0).AsMemRange());
    RequireType(pair.Get(0), TupleElementType::Bytes);
    RequireType(pair.Get(1), TupleElementType::Bytes);
    // Every argument is read before the write batch is created, so a tuple that throws on the way
    // leaves the store as it was.
    const MemRange cipherText = pair.Get(0).AsMemRange();
    const MemRange iv = pair.Get(1).AsMemRange();
    const std::uint64_t number = args.Get(1).ScalarAsUint64();
    const Tuple stored = MakeAdaptiveTuple(iv, cipherText);
    const std::shared_ptr<TupleWriteBatch> batch = entries.CreateWriteBatch();
    // Each call makes a fresh random id, so setting the same pair twice gives two entries and
    // replaces none.
    batch->Put(MakeAdaptiveTuple(PrincipalSpace, FilespaceKeyEntryKind, GenerateRandomUuid()),
               MakeAdaptiveTuple(static_cast<const ConstTuple&>(stored), number));
    entries.Commit(batch);
}

void ListFilespaceKeys(const TupleMemKeyStore& entries, MetaStoreProcContext* context)
{
    // The range is answered even when the store is empty, then without records.
    const TupleRange range = EntriesRange();
    const std::unique_ptr<TupleIterator> records = entries.GetIterator(KeyRangeQuery(range));
    context->AddResult(range, Tuple(), records.get(), false, true);
}

} // namespace

void Register(MetaStoreProcControl& hubStore)
{
    // The closures share ownership, so the store lives as long as either of them. A second
    // Register call would start with another empty store.
    const auto entries = std::make_shared<TupleMemKeyStore>();
    hubStore.RegisterProcedure(
        "SetFilespaceKey",
        MetaStoreProcDefinition([entries](MetaStoreProcContext*, const ProcParams& params) {
            SetFilespaceKey(*entries, params);
        }));
    hubStore.RegisterProcedure(
        "ListFilespaceKeys",
        MetaStoreProcDefinition([entries](MetaStoreProcContext* context, const ProcParams&) {
            ListFilespaceKeys(*entries, context);
        }));
}

} // namespace HubSsoProcedures
