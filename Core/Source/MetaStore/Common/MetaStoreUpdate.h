#pragma once

#include "MetaStore/Common/BoxedKey.h"
#include "MetaStore/Common/BoxedValue.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

// One change of one boxed key: a put of a new value or a delete, with the value before the change
// when it is known. For a delete, `value` is the value being deleted, or absent when the caller
// has none.
struct MetaStoreUpdate
{
    enum class UpdateKind : std::uint8_t
    {
        Invalid = 0,
        Put = 1,
        Delete = 2,
    };

    MetaStoreUpdate(UpdateKind updateKind, BoxedKey&& updateKey, BoxedValue&& newValue,
                    std::optional<BoxedValue>&& previousValue = std::nullopt) noexcept;

    static MetaStoreUpdate MakePut(BoxedKey&& key, BoxedValue&& value,
                                   std::optional<BoxedValue>&& previous = std::nullopt) noexcept;
    static MetaStoreUpdate MakeDelete(BoxedKey&& key, BoxedValue&& value,
                                      std::optional<BoxedValue>&& previous = std::nullopt) noexcept;

    MetaStoreUpdate(MetaStoreUpdate&&) noexcept = default;
    MetaStoreUpdate& operator=(MetaStoreUpdate&&) noexcept = default;

    // The whole text: kind name, ": ", key, " -> ", value, " / ", previous value or "<missing>".
    // Values hold file names and wrapped keys: write it to logs only at trace level.
    void Print(std::ostream& stream) const;
    std::string ToString() const;

    // The text for logs below trace level: kind name, ": ", key, " -> " and the byte lengths of
    // the boxed value and of the previous value ("<missing>" when unknown), never their bytes.
    void PrintBrief(std::ostream& stream) const;
    std::string ToBriefString() const;

    UpdateKind kind;
    BoxedKey key;
    BoxedValue value;
    std::optional<BoxedValue> previous;
};

// "invalid", "put" or "delete"; "invalid" for any other number.
const char* GetUpdateKindName(MetaStoreUpdate::UpdateKind kind) noexcept;

std::ostream& operator<<(std::ostream& stream, const MetaStoreUpdate& update);
