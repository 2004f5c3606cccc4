#pragma once

// The walk the chain's end-to-end tests take through a filespace's facade, whatever object store
// lies at the bottom: a byte model of every file, the writes and reads that keep it, and the
// checks of the objects the chain left behind. Nothing here asserts; each check returns what it
// found wrong, so a test reports it with its own backend's name.
//
//     ChainWalk::Walked walked = ChainWalk::WalkFilespace(fs);
//     EXPECT_THAT(ChainWalk::Mismatches(fs, walked.model), IsEmpty());
//     EXPECT_THAT(ChainWalk::UnsealedObjects(objects, walked.text), IsEmpty());

#include "Actors/ActorRef.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "Support/FileSystem/ChainFileSystemClient.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ChainWalk {

// The chain's block size in bytes.
constexpr std::uint64_t Block = std::uint64_t{ChainFileSystemClient::BlockSizeKiB} * 1024;

// The expected content of each file, by path.
using Model = std::map<std::string, std::string>;

// Bytes no compressor shrinks, the same for the same seed.
std::string RandomBytes(std::size_t size, std::uint32_t seed);
// Text that compresses well, yet no 64-byte window repeats within a block.
std::string CompressibleText(std::size_t size);

// Writes `data` at `offset` of the open file and into its model, which grows with zeros.
void WriteAt(FileSystem& fs, const FileHandle& handle, std::string& model, const std::string& data,
             std::uint64_t offset);
// Opens (creating) the file, writes `data` at `offset` in pieces of `piece` bytes, closes it.
void WriteInPieces(FileSystem& fs, const std::string& filePath, Model& model,
                   const std::string& data, std::uint64_t offset, std::size_t piece);
// At most `size` bytes from `offset`; the handle is closed whatever the read throws.
std::string ReadRange(FileSystem& fs, const std::string& filePath, std::uint64_t offset,
                      std::size_t size);
// The whole file, read in unaligned pieces until a read gives nothing.
std::string ReadAll(FileSystem& fs, const std::string& filePath);

// "path size" of every file of the model that the file system lists where the model has it.
std::vector<std::string> Listed(FileSystem& fs, const Model& model);
// "path size" of every file of the model.
std::vector<std::string> ModelListing(const Model& model);
// One line for each file that does not read back whole as the model has it: "<path> differs"
// or "<path>: <what the read threw>".
std::vector<std::string> Mismatches(FileSystem& fs, const Model& model);

// Every block of every file of the model read alone: what failed, "<path> at <offset>: <what the
// read threw>", and what read back other than the model has it, "<path> at <offset> differs".
struct BlockReads
{
    std::vector<std::string> failed;
    std::vector<std::string> differing;
};
BlockReads ReadEveryBlock(FileSystem& fs, const Model& model);

struct Walked
{
    Model model;
    // The compressible file's content, which no object may hold in plaintext.
    std::string text;
};

// A filespace's life through the facade: a directory and files of several blocks written in
// unaligned pieces, a compressible file, a sparse write, an empty file, an overwrite across a
// block boundary after a reopen, two files written at once, a move into a new directory, a
// shrink to an unaligned size and a grow, and a file written and deleted. `midway` runs once the
// first two files are written (to take the store away, say). Throws what the file system throws.
Walked WalkFilespace(FileSystem& fs, const std::function<void()>& midway = {});

// At most `size` bytes of the object, read through the store's actor (an object store or the
// scheduler). Throws what the store throws.
std::string ReadObject(const ActorRef& store, const std::string& bucket, const std::string& key,
                       std::size_t size);
// Every object of the bucket, by key, read through the store's actor.
std::map<std::string, std::string> ObjectsOf(const ActorRef& store, const std::string& bucket);

std::uint32_t LittleEndian32(const std::string& bytes, std::size_t at);

// One line for each object that does not begin with the object header 0x5EBADEC0 and for each
// that holds a 64-byte window of `plaintext` (taken at every quarter block).
std::vector<std::string> UnsealedObjects(const std::map<std::string, std::string>& objects,
                                         const std::string& plaintext);

// Flushes the client's data cache until a flush succeeds, at most for `limit`: the scheduler
// finds a store that was away again only when it probes it next. Returns whether one succeeded.
bool FlushEventually(ChainFileSystemClient& client,
                     std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace ChainWalk
