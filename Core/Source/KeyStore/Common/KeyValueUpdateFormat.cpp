/*
 * Renders a key update as text in three forms that share the kind word, the key and the version,
 * while the value appears as tuple text, as its size or as hex.
 */
#include "KeyStore/Common/KeyValueUpdateFormat.h"

#include "KeyStore/Common/BytesToHex.h"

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
    // Only the value's size is read, so a large value neither lengthens the line nor is turned
    // into text.
    return std::string("KeyValueUpdate2(") + KindName(update.kind) + ", " + update.key.ToString() +
           ", " + std::to_string(update.value.GetSize()) + " bytes, " + update.version.ToString() +
           ")";
}

std::string FormatKeyValueUpdateRaw(const KeyValueUpdate& update)
{
    // The hex covers the value's encoded bytes, GetSize() of them from GetData(), not its tuple
    // text.
    const char* bytes = update.value.GetData();
    return std::string("KeyValueUpdate1(") + KindName(update.kind) + ", " + update.key.ToString() +
           " -> (" + BytesToHex(bytes, bytes + update.value.GetSize(), true, '\0') + "), " +
           update.version.ToString() + ")";
}
