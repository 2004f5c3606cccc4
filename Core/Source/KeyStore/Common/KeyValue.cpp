/*
 * Builds owning key-value records from views or from moved tuples, and renders updates and key
 * ranges as text. The constructor for a ConstKeyValue delegates to the one for two views, so the
 * copying is written once. The three update forms share the kind word, the key and the version and
 * differ mainly in the value: tuple text, a byte count or hex. The stream operator goes through
 * FormatTupleRange, so a streamed range and a formatted one read alike.
 */
#include "KeyStore/Common/KeyValue.h"

#include "KeyStore/Common/BytesToHex.h"

KeyValue::KeyValue(const ConstTuple& key, const ConstTuple& value)
{
    // The parameters hide the members of the same names; without this-> the names would mean the
    // const views.
    this->key.Assign(key);
    this->value.Assign(value);
}

KeyValue::KeyValue(const ConstKeyValue& record)
    : KeyValue(record.key, record.value)
{}

KeyValue::KeyValue(Tuple&& key, Tuple&& value) noexcept
    : key(std::move(key))
    , value(std::move(value))
{}

namespace {

const char* KindName(KeyStoreOperation kind)
{
    return kind == KeyStoreOperation::Put ? "PUT" : "DELETE";
}

} // namespace

std::string FormatKeyValueUpdate(const KeyValueUpdate& update)
{
    return std::string("KeyValueUpdate2(") + KindName(update.kind) + ", " + update.key.ToString() +
           " -> " + update.value.ToString() + ", " + update.version.ToString() + ")";
}

std::string FormatKeyValueUpdateBrief(const KeyValueUpdate& update)
{
    return std::string("KeyValueUpdate2(") + KindName(update.kind) + ", " + update.key.ToString() +
           ", " + std::to_string(update.value.GetSize()) + " bytes, " + update.version.ToString() +
           ")";
}

std::string FormatKeyValueUpdateRaw(const KeyValueUpdate& update)
{
    const char* bytes = update.value.GetData();
    return std::string("KeyValueUpdate1(") + KindName(update.kind) + ", " + update.key.ToString() +
           " -> (" + BytesToHex(bytes, bytes + update.value.GetSize(), true, '\0') + "), " +
           update.version.ToString() + ")";
}

std::string FormatTupleRange(const TupleRange& range)
{
    return "{" + range.begin.ToString() + ", " + range.end.ToString() + "}";
}

std::ostream& operator<<(std::ostream& stream, const TupleRange& range)
{
    return stream << FormatTupleRange(range);
}
