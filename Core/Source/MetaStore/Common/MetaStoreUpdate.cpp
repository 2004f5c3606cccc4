/*
 * Builds single-key updates and renders them as text in a full and a brief form, both of which
 * show the key itself. The string variants run the matching print method into a string stream. The
 * stream operator takes the full form, so streaming an update writes out its values.
 */
#include "MetaStore/Common/MetaStoreUpdate.h"

#include <ostream>
#include <sstream>

namespace {
// The bad check comes first, so the size is asked only of a good value.
void PrintLength(std::ostream& stream, const ConstBoxedValue& value)
{
    if (value.IsBad())
    {
        stream << "(__bad_value__)";
        return;
    }
    stream << value.GetBoxedValue().GetSize() << " bytes";
}
} // namespace

// The key and values are moved out of the arguments, so the caller must not rely on their contents
// afterwards.
MetaStoreUpdate::MetaStoreUpdate(UpdateKind updateKind, BoxedKey&& updateKey, BoxedValue&& newValue,
                                 std::optional<BoxedValue>&& previousValue) noexcept
    : kind(updateKind)
    , key(std::move(updateKey))
    , value(std::move(newValue))
    , previous(std::move(previousValue))
{}

MetaStoreUpdate MetaStoreUpdate::MakePut(BoxedKey&& key, BoxedValue&& value,
                                         std::optional<BoxedValue>&& previous) noexcept
{
    return MetaStoreUpdate(UpdateKind::Put, std::move(key), std::move(value), std::move(previous));
}

MetaStoreUpdate MetaStoreUpdate::MakeDelete(BoxedKey&& key, BoxedValue&& value,
                                            std::optional<BoxedValue>&& previous) noexcept
{
    return MetaStoreUpdate(UpdateKind::Delete, std::move(key), std::move(value),
                           std::move(previous));
}

void MetaStoreUpdate::Print(std::ostream& stream) const
{
    stream << GetUpdateKindName(kind) << ": " << key << " -> " << value << " / ";
    if (previous)
    {
        stream << *previous;
    }
    else
    {
        stream << "<missing>";
    }
}

std::string MetaStoreUpdate::ToString() const
{
    std::ostringstream stream;
    Print(stream);
    return stream.str();
}

// A put of a 12-byte value with no known previous one ends in "-> 12 bytes / <missing>".
void MetaStoreUpdate::PrintBrief(std::ostream& stream) const
{
    stream << GetUpdateKindName(kind) << ": " << key << " -> ";
    PrintLength(stream, value);
    stream << " / ";
    // Tests only whether a previous value is held: one that is held but bad prints the bad-value
    // marker, not "<missing>".
    if (previous)
    {
        PrintLength(stream, *previous);
    }
    else
    {
        stream << "<missing>";
    }
}

std::string MetaStoreUpdate::ToBriefString() const
{
    std::ostringstream stream;
    PrintBrief(stream);
    return stream.str();
}

// The names are string literals, so the pointer stays valid and is never freed.
const char* GetUpdateKindName(MetaStoreUpdate::UpdateKind kind) noexcept
{
    switch (kind)
    {
    case MetaStoreUpdate::UpdateKind::Put:
        return "put";
    case MetaStoreUpdate::UpdateKind::Delete:
        return "delete";
    default:
        return "invalid";
    }
}

std::ostream& operator<<(std::ostream& stream, const MetaStoreUpdate& update)
{
    update.Print(stream);
    return stream;
}
