/*
 * Builds the texts bottom up. Value gives the core text, KeyValue and Update append it to a key or
 * an update, and the conflict and list texts are joined from those, so a change to Value shows in
 * all of them.
 */
#include "MetaStore/Common/BriefTexts.h"

#include "MetaStore/Common/ConflictedKeyPair.h"

#include <sstream>

namespace BriefTexts {

std::string Value(const ConstBoxedValue& value)
{
    // A value that failed to parse is also flagged empty, so the bad flag decides which of the two
    // texts is returned.
    if (value.IsEmpty() || value.IsBad())
    {
        return value.IsBad() ? "(__bad_value__)" : "(absent)";
    }
    std::ostringstream stream;
    stream << "(sTime=";
    PrintOptionalTime(stream, value.GetSTime());
    stream << ", mTime=";
    PrintOptionalTime(stream, value.GetMTime());
    // Counts the whole boxed tuple, version data included, not just the user's value.
    stream << ", " << value.GetBoxedValue().GetSize() << " bytes)";
    return stream.str();
}

std::string KeyValue(const BoxedKeyValue& keyValue)
{
    return keyValue.key.ToString() + " -> " + Value(keyValue.value);
}

std::string Update(const MetaStoreUpdate& update)
{
    return update.ToBriefString() + " " + Value(update.value);
}

std::string Updates(const MetaStoreUpdates& updates)
{
    std::string text = std::string("{ ") + GetUpdateOriginName(updates.GetOrigin()) + ":";
    for (const MetaStoreUpdate& update : updates)
    {
        text += " " + Update(update) + ";";
    }
    return text + " }";
}

std::string Conflict(const ConflictedKeyPair& conflict)
{
    std::ostringstream stream;
    stream << "{ Version: " << conflict.version << " Our: " << KeyValue(conflict.ours)
           << " Their: " << KeyValue(conflict.theirs) << " }";
    return stream.str();
}

std::string Conflicts(const std::vector<ConflictedKeyPair>& conflicts)
{
    std::string text;
    for (const ConflictedKeyPair& conflict : conflicts)
    {
        // No conflict text is empty, so an empty text marks the first entry.
        text += (text.empty() ? "" : ", ") + Conflict(conflict);
    }
    return text;
}

} // namespace BriefTexts
