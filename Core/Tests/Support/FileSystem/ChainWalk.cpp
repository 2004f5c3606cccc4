/*
 * Drives a file system through a fixed series of operations and mirrors each one in an in-memory
 * map, so that later reads, listings and stored objects can be compared with it. WalkFilespace
 * produces the map and the compressible text; Listed, Mismatches and ReadEveryBlock take the map,
 * while UnsealedObjects searches the result of ObjectsOf for that text. The map is right only if
 * each change to the file system is followed by the same change to it. The checks collect lines of
 * text instead of stopping at the first difference.
 */
#include "Support/FileSystem/ChainWalk.h"

#include "Actors/ExternalQuery.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "ObjectStore/Common/ObjectStore.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <random>
#include <thread>

namespace ChainWalk {

std::string RandomBytes(std::size_t size, std::uint32_t seed)
{
    // The standard fixes the output sequence of mt19937, so a seed gives the same bytes on every
    // platform.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
    {
        byte = static_cast<char>(random() & 0xff);
    }
    return bytes;
}

std::string CompressibleText(std::size_t size)
{
    std::string text;
    // The running number makes each line differ from the others. Whole lines are added until
    // `size` is reached, and the resize below cuts the overshoot.
    for (std::size_t line = 0; text.size() < size; ++line)
    {
        text += "line " + std::to_string(line) + " of a compressible file, said once;\n";
    }
    text.resize(size);
    return text;
}

void WriteAt(FileSystem& fs, const FileHandle& handle, std::string& model, const std::string& data,
             std::uint64_t offset)
{
    // The file is written first: if this throws, the model keeps its old content.
    fs.Write(FileContext(handle), MemRange(data.data(), data.size()), offset);
    // With a model of 10 bytes, 5 bytes written at offset 20 make it 25 long, and bytes 10 to 19
    // become zeros. A write inside the file leaves the length alone.
    if (model.size() < offset + data.size())
    {
        model.resize(offset + data.size(), '\0');
    }
    model.replace(offset, data.size(), data);
}

void WriteInPieces(FileSystem& fs, const std::string& filePath, Model& model,
                   const std::string& data, std::uint64_t offset, std::size_t piece)
{
    const FileHandle handle = fs.Open(filePath, DesiredAccess::Write, {}, true);
    try
    {
        // `piece` must not be 0, or the loop would not advance. Ten bytes in pieces of 4 go out as
        // 4, 4 and 2, as substr shortens the last one. Empty data writes nothing and adds no model
        // entry.
        for (std::size_t done = 0; done < data.size(); done += piece)
        {
            WriteAt(fs, handle, model[filePath], data.substr(done, piece), offset + done);
        }
    }
    catch (...)
    {
        fs.Close(handle);
        throw;
    }
    // This close stands outside the try block, so a close that throws is not followed by a second
    // one.
    fs.Close(handle);
}

std::string ReadRange(FileSystem& fs, const std::string& filePath, std::uint64_t offset,
                      std::size_t size)
{
    const FileHandle handle = fs.Open(filePath, DesiredAccess::Read, {}, false);
    std::string data(size, '\0');
    BasicMutableBuffer buffer(data.data(), data.size());
    std::size_t read = 0;
    try
    {
        read = fs.Read(FileContext(handle), &buffer, offset);
    }
    catch (...)
    {
        fs.Close(handle);
        throw;
    }
    fs.Close(handle);
    // A single read may give fewer bytes than asked; the cut drops the zeros it did not fill.
    data.resize(read);
    return data;
}

std::string ReadAll(FileSystem& fs, const std::string& filePath)
{
    const FileHandle handle = fs.Open(filePath, DesiredAccess::Read, {}, false);
    std::string data;
    std::string piece(100007, '\0');
    for (;;)
    {
        BasicMutableBuffer buffer(piece.data(), piece.size());
        std::size_t read = 0;
        try
        {
            // The length gathered so far is also the next offset, so a short read is simply
            // continued. With full reads, a file of 250000 bytes is read at 0, 100007 and 200014,
            // then at 250000, where 0 bytes end the loop.
            read = fs.Read(FileContext(handle), &buffer, data.size());
        }
        catch (...)
        {
            fs.Close(handle);
            throw;
        }
        if (read == 0)
        {
            break;
        }
        data.append(piece, 0, read);
    }
    fs.Close(handle);
    return data;
}

std::vector<std::string> Listed(FileSystem& fs, const Model& model)
{
    std::vector<std::string> lines;
    for (const auto& [filePath, content] : model)
    {
        const std::filesystem::path p(filePath);
        // A file absent from its parent's listing adds no line, so the result then falls short of
        // ModelListing. Both follow the map's order and can be compared directly.
        for (const FsEntry& entry : fs.ReadDir(p.parent_path().string()))
        {
            if (entry.name == p.filename().string())
            {
                lines.push_back(filePath + " " + std::to_string(entry.size));
            }
        }
    }
    return lines;
}

std::vector<std::string> ModelListing(const Model& model)
{
    std::vector<std::string> lines;
    for (const auto& [filePath, content] : model)
    {
        lines.push_back(filePath + " " + std::to_string(content.size()));
    }
    return lines;
}

std::vector<std::string> Mismatches(FileSystem& fs, const Model& model)
{
    std::vector<std::string> lines;
    for (const auto& [filePath, content] : model)
    {
        // The try block is inside the loop, so one unreadable file does not keep the rest from
        // being checked.
        try
        {
            if (ReadAll(fs, filePath) != content)
            {
                lines.push_back(filePath + " differs");
            }
        }
        catch (const std::exception& error)
        {
            lines.push_back(filePath + ": " + error.what());
        }
    }
    return lines;
}

BlockReads ReadEveryBlock(FileSystem& fs, const Model& model)
{
    BlockReads reads;
    for (const auto& [filePath, content] : model)
    {
        // An empty file has no block and is not read at all. Content of 2 * Block + 3 bytes gives
        // two full reads and one of 3 bytes.
        for (std::uint64_t offset = 0; offset < content.size(); offset += Block)
        {
            const std::string where = filePath + " at " + std::to_string(offset);
            const std::size_t size = std::min<std::size_t>(Block, content.size() - offset);
            try
            {
                // A read that comes back short counts as differing too, since the lengths are
                // compared as well.
                if (ReadRange(fs, filePath, offset, size) != content.substr(offset, size))
                {
                    reads.differing.push_back(where + " differs");
                }
            }
            catch (const std::exception& error)
            {
                reads.failed.push_back(where + ": " + error.what());
            }
        }
    }
    return reads;
}

Walked WalkFilespace(FileSystem& fs, const std::function<void()>& midway)
{
    Walked walked;
    Model& model = walked.model;
    walked.text = CompressibleText(2 * Block + 777);
    fs.Close(fs.CreateDir("docs"));

    // Several blocks in unaligned pieces, the last one short.
    WriteInPieces(fs, "docs/random.bin", model, RandomBytes(3 * Block + 1001, 1), 0, 100003);
    WriteInPieces(fs, "docs/text.txt", model, walked.text, 0, 65536 + 13);
    // Calling an empty std::function would throw, and the default argument is an empty one.
    if (midway)
    {
        midway();
    }
    // A write far past the end leaves a hole that reads as zeros.
    WriteInPieces(fs, "docs/sparse.bin", model, RandomBytes(5000, 2), Block + Block / 2 + 7, 5000);
    fs.Close(fs.Create("docs/empty", {}));
    // Indexing alone inserts an empty string, so the checks expect this file with size 0.
    model["docs/empty"];
    // An unaligned overwrite across a block boundary, after a close and a reopen.
    WriteInPieces(fs, "docs/random.bin", model, RandomBytes(20000, 3), Block - 9999, 20000);

    // Two files written at once.
    Model twins;
    // Both entries exist before the thread starts, so the indexing in WriteInPieces only looks
    // them up. Inserting from two threads would be a data race on the map; this way each thread
    // changes just its own string.
    twins["docs/twin-a"];
    twins["docs/twin-b"];
    std::exception_ptr otherFailure;
    std::thread other([&fs, &twins, &otherFailure] {
        try
        {
            WriteInPieces(fs, "docs/twin-b", twins, RandomBytes(Block + 4321, 5), 0, 30001);
        }
        catch (...)
        {
            // An exception that left the thread's function would terminate the process, so it is
            // kept for the calling thread to rethrow.
            otherFailure = std::current_exception();
        }
    });
    try
    {
        WriteInPieces(fs, "docs/twin-a", twins, RandomBytes(Block + 1234, 4), 0, 30011);
    }
    catch (...)
    {
        // The thread must be joined before the unwinding: it still uses `twins` and
        // `otherFailure`, and destroying a joinable std::thread terminates the process.
        other.join();
        throw;
    }
    // `otherFailure` and `twins` may be read only after this join.
    other.join();
    if (otherFailure)
    {
        std::rethrow_exception(otherFailure);
    }
    model.insert(twins.begin(), twins.end());

    // Move into a new directory; shrink to an unaligned size, then grow again with zeros.
    fs.Close(fs.CreateDir("moved"));
    fs.Move("docs/text.txt", "moved/text.txt", false);
    model["moved/text.txt"] = model["docs/text.txt"];
    model.erase("docs/text.txt");
    fs.SetEndOfFile("docs/random.bin", Block + 12345);
    model["docs/random.bin"].resize(Block + 12345);
    fs.SetEndOfFile("docs/random.bin", 2 * Block + 3);
    // The file once held random bytes in this range. The model has zeros from Block + 12345 on, so
    // old content that reappeared after the grow would show as a mismatch.
    model["docs/random.bin"].resize(2 * Block + 3, '\0');

    WriteInPieces(fs, "docs/gone.bin", model, RandomBytes(Block + 1, 6), 0, Block + 1);
    fs.Delete("docs/gone.bin");
    model.erase("docs/gone.bin");
    return walked;
}

std::map<std::string, std::string> ObjectsOf(const ActorRef& store, const std::string& bucket)
{
    std::map<std::string, std::string> objects;
    // The same context goes into each call so that the listing can continue from page to page.
    // Whether more follows is known only after a call, hence the do-while.
    ListObjectsContext context;
    do
    {
        const std::vector<ObjectInfo> page = ExternalQuery<>::AwaitCall(
            0, store, &ObjectStore::ListObjects, bucket, std::string(), &context);
        for (const ObjectInfo& info : page)
        {
            std::string bytes(info.size, '\0');
            BasicMutableBuffer buffer(bytes.data(), bytes.size());
            // GetObject is overloaded, and the cast picks the overload whose address is passed.
            const MemRange got = ExternalQuery<>::AwaitCall(
                0, store,
                static_cast<MemRange (ObjectStore::*)(const std::string&, const std::string&,
                                                      BasicMutableBuffer*, std::uint64_t,
                                                      GetObjectOptions)>(&ObjectStore::GetObject),
                bucket, info.key, &buffer, std::uint64_t{0}, GetObjectOptions());
            bytes.resize(got.GetSize());
            objects[info.key] = bytes;
        }
    } while (context.truncated);
    return objects;
}

std::uint32_t LittleEndian32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
    {
        // The cast to unsigned char keeps a byte such as 0xC0 from being sign-extended over the
        // higher bits. The bytes C0 DE BA 5E give 0x5EBADEC0. Past the end, at() throws
        // std::out_of_range.
        value |= std::uint32_t{static_cast<unsigned char>(bytes.at(at + i))} << (8 * i);
    }
    return value;
}

std::vector<std::string> UnsealedObjects(const std::map<std::string, std::string>& objects,
                                         const std::string& plaintext)
{
    std::vector<std::string> lines;
    for (const auto& [key, bytes] : objects)
    {
        // The size is tested first, so an object under 4 bytes is reported instead of making
        // LittleEndian32 throw.
        if (bytes.size() < 4 || LittleEndian32(bytes, 0) != 0x5EBADEC0u)
        {
            lines.push_back(key + " lacks the object header");
        }
        // Only full windows are searched: a plaintext under 64 bytes has none. One object can add
        // several lines, one for each window found in it.
        for (std::size_t at = 0; at + 64 <= plaintext.size(); at += Block / 4)
        {
            if (bytes.find(plaintext.substr(at, 64)) != std::string::npos)
            {
                lines.push_back(key + " holds plaintext from offset " + std::to_string(at));
            }
        }
    }
    return lines;
}

bool FlushEventually(ChainFileSystemClient& client, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The limit is tested only between attempts, so a slow flush can run past it, and a limit of 0
    // returns false without trying.
    while (std::chrono::steady_clock::now() < deadline)
    {
        try
        {
            client.FlushDataCache();
            return true;
        }
        catch (const std::exception&)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    return false;
}

} // namespace ChainWalk
