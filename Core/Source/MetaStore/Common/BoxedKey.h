#pragma once

#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/ConstBoxedKey.h"

// A boxed key that owns its bytes; its views always point into its own tuple. A copy is
// independent of its source.
class BoxedKey : public ConstBoxedKey
{
public:
    // Not bad, space 0, no bytes.
    BoxedKey() noexcept = default;

    // The space as one uint8 element followed by the key tuple's bytes as they are.
    BoxedKey(KeySpace keySpace, const ConstTuple& unboxedKey);

    // Copies the source's bytes; a bad source gives a bad key without bytes.
    explicit BoxedKey(const ConstBoxedKey& source);

    // Parses the tuple as a ConstBoxedKey does, then copies it.
    explicit BoxedKey(const ConstTuple& tuple);

    // Takes the tuple over and parses it.
    explicit BoxedKey(Tuple&& tuple) noexcept;

    BoxedKey(const BoxedKey& other);
    BoxedKey& operator=(const BoxedKey& other);
    BoxedKey& operator=(const ConstBoxedKey& other);
    BoxedKey(BoxedKey&& other) noexcept;
    BoxedKey& operator=(BoxedKey&& other) noexcept;
    ~BoxedKey() = default;

    // The encoded space element that begins every boxed key of the space: a boxed key's bytes are
    // these followed by the unboxed key's bytes.
    static MemRange GetSpacePrefix(KeySpace space);

private:
    void CopyFrom(const ConstBoxedKey& source);
    // Points the views at the owned tuple again.
    void Rebind() noexcept;
    // After a move: Rebind unless the views taken over already cover the owned tuple whole.
    void KeepOrRebindViews() noexcept;

    Tuple tuple;
};
