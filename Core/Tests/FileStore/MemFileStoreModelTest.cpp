// The in-memory file store against a byte vector per file: a script of the cases that matter
// most, then random operations, each compared with the model after it ran.

#include "Common/BasicTypes/Exceptions.h"
#include "FileStore/MemFileStore/MemFileStore.h"
#include "MemFileStoreFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace MemFileStoreModelTestLocal {

enum class Kind
{
    Create,
    Put,
    Get,
    SetEndOfFile,
    Delete,
};

struct Step
{
    Kind kind;
    INodeId id;
    std::uint64_t offset = 0; // Put, Get
    std::uint64_t length = 0; // Put: data length, Get: buffer size, SetEndOfFile: new size
};

std::string Describe(const Step& step)
{
    static const char* const names[] = {"Create", "Put", "Get", "SetEndOfFile", "Delete"};
    return std::string(names[static_cast<int>(step.kind)]) + "(" + step.id.ToString() + ", " +
           std::to_string(step.offset) + ", " + std::to_string(step.length) + ")";
}

const INodeId A(NodeId(1u), 1);
const INodeId B(NodeId(1u), 2);
const INodeId C(NodeId(2u), 1);
// Never made by Create, only by SetEndOfFile.
const INodeId Unknown(NodeId(3u), 9);

const std::vector<INodeId>& Ids()
{
    static const std::vector<INodeId> ids = {A, B, C, Unknown};
    return ids;
}

// The cases worth naming, in order: a write across three segments, a sparse write at 1,000,000
// into an empty file, a shrink and a growth that must read zeros, reads at and past the end,
// and the unknown id.
const std::vector<Step>& Script()
{
    static const std::vector<Step> script = {
        {Kind::Create, A},
        {Kind::Put, A, 250000, 300000},
        {Kind::Get, A, 0, 600000},
        {Kind::Get, A, 262143, 262146},
        {Kind::Create, B},
        {Kind::Put, B, 1000000, 1000},
        {Kind::Get, B, 0, 1100000},
        {Kind::SetEndOfFile, A, 0, 300000},
        {Kind::SetEndOfFile, A, 0, 10},
        {Kind::SetEndOfFile, A, 0, 300000},
        {Kind::Get, A, 0, 300000},
        {Kind::Get, A, 300000, 10},
        {Kind::Get, A, 400000, 10},
        {Kind::Get, A, 5, 0},
        {Kind::Put, A, 700000, 0},
        {Kind::Get, A, 250000, 500000},
        {Kind::Put, Unknown, 0, 10},
        {Kind::Get, Unknown, 0, 10},
        {Kind::Get, Unknown, 5, 10},
        {Kind::Delete, Unknown},
        {Kind::SetEndOfFile, C, 0, 5000},
        {Kind::Get, C, 0, 6000},
        {Kind::Delete, B},
        {Kind::Get, B, 0, 10},
        {Kind::Put, B, 0, 10},
        {Kind::Create, B},
        {Kind::Get, B, 0, 10},
    };
    return script;
}

// Random steps over four ids, one of which is never created by Create: offsets up to about
// five segments, lengths small, within a segment or across several.
Step RandomStep(std::mt19937_64& random)
{
    const auto pick = [&random](std::uint64_t below) {
        return std::uniform_int_distribution<std::uint64_t>(0, below - 1)(random);
    };
    const std::uint64_t lengths[] = {pick(100), pick(70000), pick(600000)};
    Step step{static_cast<Kind>(pick(20) < 2 ? pick(5) : 1 + pick(3)), Ids()[pick(4)]};
    if (step.kind == Kind::Create && step.id == Unknown)
    {
        step.kind = Kind::Get;
    }
    step.offset = pick(1300000);
    step.length = step.kind == Kind::SetEndOfFile ? pick(1500000) : lengths[pick(3)];
    return step;
}

} // namespace MemFileStoreModelTestLocal

class MemFileStoreModel : public MemFileStoreFixture
{
protected:
    using Step = MemFileStoreModelTestLocal::Step;
    using Kind = MemFileStoreModelTestLocal::Kind;

    // Runs the step on the store and on the model, and compares what the store answered and
    // the sizes it reports afterwards.
    void Run(const Step& step)
    {
        SCOPED_TRACE(MemFileStoreModelTestLocal::Describe(step));
        const auto found = model.find(step.id);
        const bool known = found != model.end();
        switch (step.kind)
        {
        case Kind::Create:
            Call(&FileStore::FileNodeManagerBase::Create, step.id);
            model.try_emplace(step.id);
            break;
        case Kind::Put:
        {
            std::vector<char> data(step.length);
            std::generate(data.begin(), data.end(), [this] { return static_cast<char>(random()); });
            if (!known)
            {
                EXPECT_THROW(Write(step.id, step.offset, data), InvalidKeyException);
                break;
            }
            EXPECT_EQ(Write(step.id, step.offset, data, FileStore::RequestOption::Pin),
                      FileStore::FileStoreBase::PutOutcome::NotPinned);
            std::vector<char>& bytes = found->second;
            bytes.resize(std::max<std::uint64_t>(bytes.size(), step.offset + step.length));
            std::copy(data.begin(), data.end(), bytes.begin() + step.offset);
            break;
        }
        case Kind::Get:
        {
            CheckReadWithinSize(step, known ? &found->second : nullptr);
            std::size_t length = 0;
            if (!known)
            {
                EXPECT_THROW(ReadBuffer(step.id, step.offset, step.length, &length),
                             InvalidKeyException);
                break;
            }
            const std::vector<char>& bytes = found->second;
            const std::vector<char> buffer = ReadBuffer(step.id, step.offset, step.length, &length);
            const std::size_t expected =
                step.offset >= bytes.size()
                    ? 0
                    : std::min<std::size_t>(step.length, bytes.size() - step.offset);
            ASSERT_EQ(length, expected);
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + length,
                                   bytes.begin() + std::min(step.offset, bytes.size())));
            EXPECT_TRUE(std::all_of(buffer.begin() + length, buffer.end(), [](char byte) {
                return byte == '\x5a';
            })) << "bytes past the returned range were written";
            break;
        }
        case Kind::SetEndOfFile:
            Call(&FileStore::FileStoreBase::SetEndOfFile, step.id, step.length, SecureString());
            model[step.id].resize(step.length);
            break;
        case Kind::Delete:
            Call(&FileStore::FileStoreBase::Delete, step.id);
            model.erase(step.id);
            break;
        }
        std::uint64_t segmentsNeeded = 0;
        for (const INodeId& id : MemFileStoreModelTestLocal::Ids())
        {
            const auto entry = model.find(id);
            EXPECT_EQ(SizeOf(id), entry != model.end() ? entry->second.size() : ~std::uint64_t{0})
                << id;
            if (entry != model.end())
            {
                segmentsNeeded += (entry->second.size() + SegmentSize - 1) / SegmentSize;
            }
        }
        // Only segments below the sizes may hold memory.
        EXPECT_LE(AllocatedSegments(), segmentsNeeded);
    }

    // GetWithinSize against the model: the size (0 for an unknown file), nothing read below it
    // (no error either, where Get alone would throw for an unknown file), else what Get reads.
    void CheckReadWithinSize(const Step& step, const std::vector<char>* bytes)
    {
        SCOPED_TRACE("GetWithinSize");
        std::vector<char> buffer(step.length, '\x5a');
        BasicMutableBuffer target(buffer.data(), buffer.size());
        std::uint64_t size = ~std::uint64_t{0};
        const std::uint64_t modelSize = bytes != nullptr ? bytes->size() : 0;
        const auto read = [&] {
            return Call(&FileStore::FileStoreBase::GetWithinSize, step.id, &target, step.offset,
                        SecureString(), FileStore::RequestOptions(), &size);
        };
        if (bytes == nullptr && step.offset == 0)
        {
            EXPECT_THROW(read(), InvalidKeyException);
            EXPECT_EQ(size, 0u);
            return;
        }
        const MemRange range = read();
        EXPECT_EQ(size, modelSize);
        EXPECT_EQ(range.GetBegin(), buffer.data());
        const std::size_t expected =
            step.offset >= modelSize ? 0
                                     : std::min<std::size_t>(step.length, modelSize - step.offset);
        ASSERT_EQ(range.GetSize(), expected);
        if (expected > 0)
        {
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + expected,
                                   bytes->begin() + step.offset));
        }
        EXPECT_TRUE(std::all_of(buffer.begin() + expected, buffer.end(),
                                [](char byte) { return byte == '\x5a'; }))
            << "bytes past the returned range were written";
    }

    std::map<INodeId, std::vector<char>> model;
    std::mt19937_64 random{20261217};
};

TEST_F(MemFileStoreModel, ScriptedCasesThenRandomOperationsMatchByteVectors)
{
    for (const Step& step : MemFileStoreModelTestLocal::Script())
    {
        Run(step);
        ASSERT_FALSE(HasFailure());
    }
    for (int i = 0; i < 300; ++i)
    {
        SCOPED_TRACE("random step " + std::to_string(i));
        Run(MemFileStoreModelTestLocal::RandomStep(random));
        ASSERT_FALSE(HasFailure());
    }
}
