#include "Common/BasicTypes/Exceptions.h"
#include "FileStoreChainRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace FileStoreActorModelTestLocal {

using FileStore::FileStoreBase;
using FileStore::RequestOptions;
using FileStoreChainTest::ChainRig;
using FileStoreChainTest::IsReady;

constexpr std::uint32_t FileCount = 3;
constexpr std::uint64_t BlockSize = ChainRig::DefaultBlockSize;
// Offsets and sizes stay below this, so that files span a handful of blocks.
constexpr std::uint64_t MaxFileSize = 6 * BlockSize + 123;
// What a read leaves in the part of its buffer that holds no file data.
constexpr char Untouched = '\xee';

// A file's bytes; its size is the string's.
using FileBytes = std::string;

char ByteAt(const FileBytes& file, std::uint64_t offset)
{
    return offset < file.size() ? file[offset] : '\0';
}

// One change of a file as the model applies it.
struct Change
{
    enum class Kind
    {
        Put,
        SetEndOfFile,
        SetUpdateTime,
        Delete,
    };

    void ApplyTo(FileBytes& file) const
    {
        switch (kind)
        {
        case Kind::Put:
            if (offset + data->size() > file.size())
            {
                file.resize(offset + data->size(), '\0');
            }
            std::copy(data->begin(), data->end(),
                      file.begin() + static_cast<std::ptrdiff_t>(offset));
            break;
        case Kind::SetEndOfFile:
            file.resize(offset, '\0');
            break;
        case Kind::SetUpdateTime:
            break;
        case Kind::Delete:
            file.clear();
            break;
        }
    }

    Kind kind = Kind::Put;
    std::uint64_t offset = 0;
    std::shared_ptr<const std::string> data;
};

// Every state a file passes through when its changes run in some order: all orders' prefixes
// (the first entry is the state before), and the final state of each order.
struct Outcomes
{
    std::vector<FileBytes> intermediate;
    std::vector<FileBytes> final;
};

Outcomes OutcomesOf(const FileBytes& before, std::vector<Change> changes)
{
    Outcomes outcomes;
    outcomes.intermediate.push_back(before);
    std::vector<std::size_t> order(changes.size());
    for (std::size_t i = 0; i < order.size(); ++i)
    {
        order[i] = i;
    }
    do
    {
        FileBytes state = before;
        for (std::size_t i : order)
        {
            changes[i].ApplyTo(state);
            outcomes.intermediate.push_back(state);
        }
        outcomes.final.push_back(state);
    } while (std::next_permutation(order.begin(), order.end()));
    return outcomes;
}

// A read in flight, with its buffer.
struct Read
{
    std::uint32_t file = 0;
    std::uint64_t offset = 0;
    std::vector<char> bytes;
    std::unique_ptr<BasicMutableBuffer> buffer;
    std::future<MemRange> reply;
};

class FileStoreActorModel : public ::testing::Test
{
protected:
    FileStoreActorModel()
    {
        // A memory cache much smaller than the files, so that eviction takes part.
        rig.Call(&Config::ConfigObserver::OnConfigChanged,
                 Config::SettingList{
                     Config::Setting("FileStore.MemCacheSize", std::uint64_t{12 * BlockSize})});
        for (std::uint32_t i = 0; i < FileCount; ++i)
        {
            files.push_back(rig.CreateFile());
            // The first file is stored in the clear.
            keys.push_back(i == 0 ? SecureString()
                                  : SecureString(std::string(32, static_cast<char>('k' + i))));
        }
        rig.sink->holdOperations = {"Put", "Get", "Truncate", "Delete"};
    }

    std::uint64_t Pick(std::uint64_t bound)
    {
        return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random);
    }

    // Data that compresses (runs of letters) or does not (noise); never all zeros, so that a
    // lost write shows.
    std::shared_ptr<const std::string> RandomData(std::uint64_t size)
    {
        std::string data(size, '\0');
        if (Pick(2) == 0)
        {
            for (char& c : data)
            {
                c = static_cast<char>(1 + Pick(255));
            }
        }
        else
        {
            const char letter = static_cast<char>('a' + Pick(26));
            for (std::size_t i = 0; i < size; ++i)
            {
                data[i] = static_cast<char>(letter + (i / 97) % 3);
            }
        }
        return std::make_shared<const std::string>(std::move(data));
    }

    // A write of a random place: within a block, across blocks, at block edges, past the end.
    Change RandomPut()
    {
        Change change;
        change.kind = Change::Kind::Put;
        const std::uint64_t shape = Pick(6);
        std::uint64_t size = 0;
        if (shape == 0)
        {
            change.offset = Pick(MaxFileSize);
        }
        else if (shape == 1)
        {
            change.offset = Pick(MaxFileSize / BlockSize) * BlockSize;
            size = BlockSize * (1 + Pick(2));
        }
        else
        {
            change.offset = Pick(MaxFileSize - 1);
            size = 1 + Pick(shape == 2 ? 2 * BlockSize + 500 : 300);
        }
        size = std::min(size, MaxFileSize - change.offset);
        change.data = RandomData(size);
        return change;
    }

    // Sends the change; its reply joins `puts` or `others`.
    void Send(std::uint32_t file, const Change& change)
    {
        switch (change.kind)
        {
        case Change::Kind::Put:
            puts.push_back(rig.Send(&FileStoreBase::Put, files[file],
                                    MemRange(change.data->data(), change.data->size()),
                                    change.offset, keys[file], RequestOptions()));
            return;
        case Change::Kind::SetEndOfFile:
            others.push_back(
                rig.Send(&FileStoreBase::SetEndOfFile, files[file], change.offset, keys[file]));
            return;
        case Change::Kind::SetUpdateTime:
            others.push_back(
                rig.Send(&FileStoreBase::SetUpdateTime, files[file], change.offset, keys[file]));
            return;
        case Change::Kind::Delete:
            others.push_back(rig.Send(&FileStoreBase::Delete, files[file]));
            return;
        }
    }

    Read SendRead(std::uint32_t file, std::uint64_t offset, std::uint64_t size)
    {
        Read read;
        read.file = file;
        read.offset = offset;
        read.bytes.assign(size, Untouched);
        read.buffer = std::make_unique<BasicMutableBuffer>(read.bytes.data(), read.bytes.size());
        read.reply = rig.Send(&FileStoreBase::Get, files[file], read.buffer.get(), offset,
                              keys[file], RequestOptions());
        return read;
    }

    // Lets the held replies of the sink go one at a time, in random order, until `done`.
    void Drain(const std::function<bool()>& done)
    {
        rig.RunUntilIdle();
        while (!done())
        {
            ASSERT_GT(rig.sink->HeldCount(), 0u) << "calls wait, but nothing is held";
            rig.sink->Release(Pick(rig.sink->HeldCount()));
            rig.RunUntilIdle();
        }
    }

    // The whole file read back at once and its size from the actor's metadata.
    void CheckWholeFile(std::uint32_t file)
    {
        SCOPED_TRACE("file " + std::to_string(file));
        Read read = SendRead(file, 0, MaxFileSize + BlockSize);
        Drain([&] { return IsReady(read.reply); });
        const MemRange range = read.reply.get();
        const FileBytes& expected = models[file];
        ASSERT_EQ(range.GetSize(), expected.size());
        ASSERT_EQ(range.GetData(), read.bytes.data());
        for (std::size_t i = 0; i < expected.size(); ++i)
        {
            ASSERT_EQ(read.bytes[i], expected[i]) << "byte " << i;
        }
        for (std::size_t i = expected.size(); i < read.bytes.size(); ++i)
        {
            ASSERT_EQ(read.bytes[i], Untouched) << "byte " << i << " past the end was written";
        }
        const std::optional<FileMetadata> metadata = rig.Metadata(files[file]);
        ASSERT_TRUE(metadata.has_value());
        EXPECT_EQ(metadata->size, expected.size());
    }

    // A read that ran with changes of its file: its length matches some state's size, and every
    // byte some state's byte there; the rest of its buffer stays untouched.
    static void CheckOverlappedRead(const Read& read, std::uint64_t length,
                                    const std::vector<FileBytes>& states)
    {
        const std::uint64_t asked = read.bytes.size();
        const bool lengthSeen = std::any_of(states.begin(), states.end(), [&](const FileBytes& s) {
            return length == (read.offset < s.size() ? std::min(asked, s.size() - read.offset) : 0);
        });
        EXPECT_TRUE(lengthSeen) << "length " << length << " at " << read.offset;
        for (std::uint64_t i = 0; i < length; ++i)
        {
            const char byte = read.bytes[i];
            const bool seen = std::any_of(states.begin(), states.end(), [&](const FileBytes& s) {
                return ByteAt(s, read.offset + i) == byte;
            });
            ASSERT_TRUE(seen) << "byte " << read.offset + i << " was in no state of the file";
        }
        for (std::uint64_t i = length; i < asked; ++i)
        {
            ASSERT_EQ(read.bytes[i], Untouched);
        }
    }

    ChainRig rig;
    std::vector<std::future<FileStoreBase::PutOutcome>> puts;
    std::vector<std::future<void>> others;
    std::vector<FileId> files;
    std::vector<SecureString> keys;
    std::vector<FileBytes> models{FileCount};
    std::mt19937_64 random{20261218};
};

// Rounds of writes (inside a block, across blocks, aligned, past the end, of no bytes), end of
// file changes both ways, update-time changes, deletes and reads on a few files, all sent at
// once and answered by the sink in random order. A file takes up to three changes in a round,
// which the actor may serialise in any order: the file must then hold the result of one of
// those orders, byte for byte and in size. A delete is its file's only change in a round. Reads
// of a file without changes in the round must match the model exactly; reads that overlap
// changes must show a state the file went through.
TEST_F(FileStoreActorModel, RandomOperationsWithReorderedRepliesMatchTheByteModel)
{
    std::uint64_t lastUpdateTime = 1700000000000000000ull;
    for (int round = 0; round < 200; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::vector<Change>> changes(FileCount);
        std::set<std::uint32_t> deleted;
        puts.clear();
        others.clear();
        std::vector<Read> reads;

        const std::uint64_t operations = 1 + Pick(6);
        for (std::uint64_t n = 0; n < operations; ++n)
        {
            const auto file = static_cast<std::uint32_t>(Pick(FileCount));
            const std::uint64_t kind = Pick(20);
            if (kind < 6 || changes[file].size() >= 3 || deleted.count(file) != 0)
            {
                const std::uint64_t offset = Pick(MaxFileSize + BlockSize);
                reads.push_back(SendRead(file, offset, 1 + Pick(2 * BlockSize + 300)));
                continue;
            }
            Change change;
            if (kind < 14)
            {
                change = RandomPut();
            }
            else if (kind < 17)
            {
                change.kind = Change::Kind::SetEndOfFile;
                // Often a block edge: a truncation there reads no block first.
                change.offset =
                    Pick(3) == 0 ? Pick(MaxFileSize / BlockSize) * BlockSize : Pick(MaxFileSize);
            }
            else if (kind < 19)
            {
                change.kind = Change::Kind::SetUpdateTime;
                change.offset = ++lastUpdateTime;
            }
            else if (changes[file].empty())
            {
                change.kind = Change::Kind::Delete;
                deleted.insert(file);
            }
            else
            {
                continue;
            }
            Send(file, change);
            changes[file].push_back(change);
        }

        Drain([&] {
            for (const auto& reply : puts)
            {
                if (!IsReady(reply))
                {
                    return false;
                }
            }
            for (const auto& reply : others)
            {
                if (!IsReady(reply))
                {
                    return false;
                }
            }
            for (const auto& read : reads)
            {
                if (!IsReady(read.reply))
                {
                    return false;
                }
            }
            return true;
        });
        ASSERT_FALSE(HasFatalFailure());
        for (auto& reply : puts)
        {
            FileStoreBase::PutOutcome outcome{};
            ASSERT_NO_THROW(outcome = reply.get());
            EXPECT_EQ(outcome, FileStoreBase::PutOutcome::NotPinned);
        }
        for (auto& reply : others)
        {
            ASSERT_NO_THROW(reply.get());
        }

        std::vector<Outcomes> outcomes;
        for (std::uint32_t file = 0; file < FileCount; ++file)
        {
            outcomes.push_back(OutcomesOf(models[file], changes[file]));
        }
        for (auto& read : reads)
        {
            SCOPED_TRACE("read of file " + std::to_string(read.file) + " at " +
                         std::to_string(read.offset));
            if (deleted.count(read.file) != 0)
            {
                // Before or after the delete: the old bytes, or no file at all.
                try
                {
                    const MemRange range = read.reply.get();
                    CheckOverlappedRead(read, range.GetSize(), outcomes[read.file].intermediate);
                }
                catch (const InvalidKeyException&)
                {}
                continue;
            }
            const MemRange range = read.reply.get();
            CheckOverlappedRead(read, range.GetSize(),
                                changes[read.file].empty()
                                    ? std::vector<FileBytes>{models[read.file]}
                                    : outcomes[read.file].intermediate);
        }

        for (std::uint32_t file = 0; file < FileCount; ++file)
        {
            if (deleted.count(file) != 0)
            {
                EXPECT_FALSE(rig.Metadata(files[file]).has_value());
                Read read = SendRead(file, 0, 10);
                Drain([&] { return IsReady(read.reply); });
                EXPECT_THROW(read.reply.get(), InvalidKeyException);
                // The same id again: nothing of the old file may come back.
                rig.Call(&FileStore::FileNodeManagerBase::Create, files[file]);
                models[file].clear();
            }
            else if (!changes[file].empty())
            {
                // The order the actor took shows in what the file holds now.
                Read read = SendRead(file, 0, MaxFileSize + BlockSize);
                Drain([&] { return IsReady(read.reply); });
                const MemRange range = read.reply.get();
                const FileBytes actual(read.bytes.data(), range.GetSize());
                const auto& finals = outcomes[file].final;
                const auto match = std::find(finals.begin(), finals.end(), actual);
                ASSERT_NE(match, finals.end())
                    << "file " << file << " holds " << actual.size()
                    << " bytes that no order of its " << changes[file].size() << " changes gives";
                models[file] = *match;
                if (changes[file].size() == 1 &&
                    changes[file][0].kind == Change::Kind::SetUpdateTime)
                {
                    EXPECT_EQ(rig.Metadata(files[file])->updateTime, changes[file][0].offset);
                }
            }
            CheckWholeFile(file);
            ASSERT_FALSE(HasFatalFailure());
        }
        if (HasFailure())
        {
            return;
        }
    }
    EXPECT_TRUE(rig.invalidations->received.empty());
    // Every kind of call reached the sink, so each path ran against the model.
    for (const char* operation : {"Put", "Get", "Truncate", "Delete"})
    {
        EXPECT_FALSE(rig.CallsOf(operation).empty()) << operation;
    }
}

} // namespace FileStoreActorModelTestLocal
