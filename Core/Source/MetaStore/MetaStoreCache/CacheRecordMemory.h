#pragma once

#include "MetaStore/Common/ConstBoxedKey.h"
#include "MetaStore/Common/Iterators/StagePersistentIterator.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

// The answers of point reads the cache served from the stages below, each kept with the record
// stamp those stages gave just before the read, so that the next hit of the same key under the
// same stamp is answered from memory instead of from the store. An answer is a copy of one record
// as the cache stage hands reads up. Bounded: at its capacity it forgets every answer and starts
// again. Not thread-safe.
class CacheRecordMemory
{
public:
    static constexpr std::size_t Capacity = 4096;
    // Records above this many key and value bytes are read from the store every time.
    static constexpr std::uint64_t LargestRecord = 4096;

    // The answer kept for the key under that stamp; null when none is. REQUIRES (as Keep): the
    // key is not bad.
    std::shared_ptr<const StagePersistentIterator> Find(const ConstBoxedKey& key,
                                                        std::uint64_t stamp) const;
    // Keeps the answer (one record) for the key, replacing what was kept for it; an answer under
    // a stamp other than the last one kept makes the memory forget every older answer first.
    void Keep(const ConstBoxedKey& key, std::uint64_t stamp,
              std::shared_ptr<const StagePersistentIterator> answer);
    void Clear() { answers.clear(); }
    std::size_t GetSize() const { return answers.size(); }

private:
    struct Answer
    {
        std::uint64_t stamp = 0;
        std::shared_ptr<const StagePersistentIterator> record;
    };
    struct Hash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view bytes) const
        {
            return std::hash<std::string_view>{}(bytes);
        }
    };
    // Keyed by the boxed key's bytes.
    std::unordered_map<std::string, Answer, Hash, std::equal_to<>> answers;
    std::uint64_t keptStamp = 0;
};

// A stage iterator over a kept answer, with a position of its own: the answer is shared with the
// memory and never moved, so the iterator stays usable after the memory forgot it.
class CachedRecordIterator final : public StageIterator
{
public:
    explicit CachedRecordIterator(std::shared_ptr<const StagePersistentIterator> answer)
        : answer(std::move(answer))
        , bypassed(this->answer->IsBypassed())
    {}

    bool IsValid() const override { return position < answer->GetCount(); }
    bool HasMore() const override { return answer->HasMore(); }
    bool IsBypassed() const override { return bypassed; }
    // REQUIRES: IsValid(); an answer holds one record, on which the shared copy stands.
    ConstBoxedKey GetKey() const override { return answer->GetKey(); }
    ConstBoxedValue GetValue() const override { return answer->GetValue(); }
    void MoveFirst() override { position = 0; }
    void MoveNext() override { ++position; }
    std::int32_t GetTag() const override { return answer->GetTag(); }
    void SetBypassed(bool value) override { bypassed = value; }

private:
    std::shared_ptr<const StagePersistentIterator> answer;
    std::uint64_t position = 0;
    bool bypassed;
};
