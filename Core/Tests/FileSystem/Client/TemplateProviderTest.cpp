/*
 * Checks the template that a provider assembles for one entry from its metadata, attributes,
 * layout, keys and path. Each test creates entries in a PathWorld, passes the fixture's managers
 * to a provider through Sources, and then looks at the template or at the exception. The tests
 * cover which fields depend on the entry type and the filespace version, and how an unknown
 * version is resolved. They also separate the sources whose absence stops the provider from being
 * built from those missed only when a template is asked for.
 */
#include "Actors/Actor.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Client/FileMetadataTemplate/FileMetadataTemplateProvider.h"
#include "FileSystem/Client/PathManagerTestSupport.h"
#include "Metadata/DataStream/NullDataStreamReader.h"
#include "Metadata/DataStream/NullDataStreamWriter.h"
#include "Metadata/FileAttributeManager.h"
#include "Metadata/FileLayoutManager.h"
#include "Metadata/KvHelpers/LayoutKvHelperBase.h"
#include "Support/FileSystem/FileSystemInternalNotServed.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace TemplateProviderTestLocal {

using namespace PathManagerTest;
using Type = FsEntry::Type;
using Params = FileMetadataTemplateProviderCommon::Params;

// The file metadata that the file-system actor would answer (its open handles included).
class MetadataOfOpenFiles : public FileSystemInternalNotServed<>
{
public:
    // An id that was never entered gives false and leaves out untouched. The directory test relies
    // on this to get default metadata.
    bool GetFileMetadata(const FileId& id, FileMetadata* out) const override
    {
        const auto found = metadata.find(id);
        if (found == metadata.end())
        {
            return false;
        }
        *out = found->second;
        return true;
    }

    std::map<FileId, FileMetadata> metadata;
};

// The sources of a template as the file-system actor holds them: the real path, file-system,
// attribute and layout managers and crypto context over the in-memory metadata store.
class TemplateProviderTest : public testing::Test
{
protected:
    TemplateProviderTest()
        : attributes(&w.world.store.Store(), std::make_unique<DefaultSystemVisibilityProvider>(),
                     w.world.attributes.get(), std::make_unique<NullDataStreamReader>(),
                     std::make_unique<NullDataStreamWriter>(), NodeId(7u))
        , layoutHelper(CreateLayoutKvHelper(FilespaceVersion::V10))
        , layouts(CreateFileLayoutManager(w.world.store.client.actor, 5, *layoutHelper,
                                          FilespaceVersion::V10))
    {}

    // Each call returns a new value holding raw pointers into the fixture, so a test can clear one
    // field without touching the next call's result. A provider built from it must not outlive the
    // fixture.
    Params Sources()
    {
        return Params{&owner,
                      &internal,
                      w.world.context.get(),
                      &attributes,
                      layouts.get(),
                      w.world.manager.get(),
                      w.paths.get(),
                      w.world.store.client.actor,
                      -1};
    }

    // The factory may write to the version it is given. Taking it by value here keeps such a write
    // from the caller, so the test of the write-back calls the factory itself.
    FileMetadataTemplate TemplateOf(FilespaceVersion version, const FileId& id)
    {
        const auto provider = CreateFileMetadataTemplateProvider(Sources(), version);
        return w.Do([&] { return provider->GetTemplate(id); });
    }

    void SetAttribute(const FsManager::EntryKey& entry, const std::string& name,
                      const std::string& value)
    {
        w.Do([&] {
            SetAttrParams params;
            params.name = name;
            // The range covers the characters without a terminating zero: "blue" is passed as 4
            // bytes.
            attributes.SetAttribute(entry.linkId, entry.fileId, params,
                                    MemRange(value.data(), value.size()), {});
        });
    }

    // Members are built in declaration order, and attributes and layouts take pointers from w, so
    // w comes first. For the same reason layoutHelper stands before layouts.
    PathWorld w;
    Actor owner;
    MetadataOfOpenFiles internal;
    FileAttributeManager attributes;
    std::unique_ptr<ObjectLayout::LayoutKvHelperBase> layoutHelper;
    std::unique_ptr<FileLayoutManagerBase> layouts;
};

TEST_F(TemplateProviderTest, AFileTemplateCopiesEverySourceAndTheBackwardKeyOnlyAboveVersionFour)
{
    w.Dir("docs");
    const auto file = w.File("docs/Plan.txt");
    // The four numbers differ, so two fields swapped on the way into the template would show.
    const FileMetadata metadata{4096, 1000, 2000, TieringData{19000}};
    internal.metadata[file.fileId] = metadata;
    SetAttribute(file, "user.colour", "blue");
    const ObjectLayout::HttpPointer external{"encrypted url"};
    w.Do([&] { layouts->WriteLayoutBasePointer(file.fileId, external, {1, 4096}); });
    // The keys belong to the link id, while metadata and layout are stored under the file id.
    // TemplateOf passes only the file id, so the provider has to find the link by itself.
    const SecureString fwdKey = w.Do([&] { return w.world.context->GetFwdCryptoKey(file.linkId); });
    const SecureString bwdKey =
        w.Do([&] { return w.world.context->GetBwdCryptoKey(file.linkId, FsEntryHints()); });

    // The versions lie on both sides of the border: V3 and V4 expect no backward key, V6 and V11
    // expect one. The entry stays the same, so the other fields must not vary with the version.
    for (const FilespaceVersion version :
         {FilespaceVersion::V3, FilespaceVersion::V4, FilespaceVersion::V6, FilespaceVersion::V11})
    {
        const FileMetadataTemplate copy = TemplateOf(version, file.fileId);
        EXPECT_EQ(copy.type, Type::File);
        EXPECT_EQ(copy.fileId, file.fileId);
        EXPECT_EQ(copy.path, "docs/Plan.txt");
        EXPECT_FALSE(copy.linkTarget);
        EXPECT_EQ(copy.fileMetadata, metadata);
        // ASSERT ends the test here, because the next line dereferences the optional.
        ASSERT_TRUE(copy.layout);
        EXPECT_EQ(*copy.layout, ObjectLayout::BasePointer(external));
        EXPECT_EQ(copy.fwdKey, fwdKey);
        ASSERT_EQ(copy.attributes.size(), 1u);
        EXPECT_EQ(copy.attributes[0].name, "user.colour");
        const MemRange value = copy.attributes[0].value.GetMemRange();
        EXPECT_EQ(std::string(value.GetData(), value.GetSize()), "blue");
        EXPECT_EQ(copy.bwdKey.has_value(), version > FilespaceVersion::V4) << version;
        if (copy.bwdKey)
        {
            EXPECT_EQ(*copy.bwdKey, bwdKey);
        }
    }
}

TEST_F(TemplateProviderTest, LinksCarryATargetAndDirectoriesTheirOwnBackwardKey)
{
    const auto dir = w.Dir("d");
    const auto link = w.Make(Type::Link, "d/l", std::string("../elsewhere"));
    // An empty target is still a target: the template must hold "" and not an empty optional,
    // which is what a directory has.
    const auto emptyLink = w.Make(Type::Link, "d/empty", std::string());

    const FileMetadataTemplate linkCopy = TemplateOf(FilespaceVersion::V10, link.fileId);
    EXPECT_EQ(linkCopy.type, Type::Link);
    EXPECT_EQ(linkCopy.linkTarget, std::optional<std::string>("../elsewhere"));
    EXPECT_EQ(TemplateOf(FilespaceVersion::V10, emptyLink.fileId).linkTarget,
              std::optional<std::string>(""));

    // Nothing known of the entry's data: default metadata, no layout, no attributes.
    const FileMetadataTemplate dirCopy = TemplateOf(FilespaceVersion::V10, dir.fileId);
    EXPECT_EQ(dirCopy.type, Type::Directory);
    EXPECT_EQ(dirCopy.path, "d");
    EXPECT_FALSE(dirCopy.linkTarget);
    EXPECT_EQ(dirCopy.fileMetadata, FileMetadata());
    EXPECT_FALSE(dirCopy.layout);
    EXPECT_TRUE(dirCopy.attributes.empty());
    ASSERT_TRUE(dirCopy.bwdKey);
    // Guards against the forward key being copied into the backward field.
    EXPECT_NE(*dirCopy.bwdKey, dirCopy.fwdKey);
}

TEST_F(TemplateProviderTest, VersionZeroTakesTheFilespaceVersionAndWritesItBack)
{
    const auto dir = w.Dir("d");
    for (const FilespaceVersion known : {FilespaceVersion::V4, FilespaceVersion::V10})
    {
        ScopedFilespaceVersion filespace(known);
        // Unknown asks the factory to look the version up and store it through its reference
        // parameter, so this variable ends as V4 in the first pass and V10 in the second.
        FilespaceVersion version = FilespaceVersion::Unknown;
        const auto provider = CreateFileMetadataTemplateProvider(Sources(), version);
        EXPECT_EQ(version, known);
        const FileMetadataTemplate copy = w.Do([&] { return provider->GetTemplate(dir.fileId); });
        // The provider must also act on the version it found: no backward key for V4, one for V10.
        EXPECT_EQ(copy.bwdKey.has_value(), known > FilespaceVersion::V4) << known;
    }

    // With the filespace version unknown as well there is nothing to fall back on. The factory
    // throws, and the caller's variable keeps its value.
    ScopedFilespaceVersion unknown(FilespaceVersion::Unknown);
    FilespaceVersion version = FilespaceVersion::Unknown;
    EXPECT_EQ(ThrownMessage<AssertionFailedException>(
                  [&] { CreateFileMetadataTemplateProvider(Sources(), version); }),
              "Querying the filespace version before it is known.");
    EXPECT_EQ(version, FilespaceVersion::Unknown);
}

TEST_F(TemplateProviderTest, EveryRequiredSourceMustBeGiven)
{
    // Each entry clears one source, and its name labels a failed check. The loop starts from a new
    // Sources() every time, so exactly one source is missing per pass.
    const std::map<std::string, std::function<void(Params&)>> missing = {
        {"owner", [](Params& p) { p.owner = nullptr; }},
        {"internals", [](Params& p) { p.fileSystemInternal = nullptr; }},
        {"crypto", [](Params& p) { p.cryptoContext = nullptr; }},
        {"attributes", [](Params& p) { p.attributeManager = nullptr; }},
        {"layouts", [](Params& p) { p.layoutManager = nullptr; }},
        {"service", [](Params& p) { p.serviceRef.reset(); }},
    };
    for (const auto& [name, drop] : missing)
    {
        Params params = Sources();
        drop(params);
        // A known version rules out the version lookup as the cause of the exception.
        FilespaceVersion version = FilespaceVersion::V10;
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                      [&] { CreateFileMetadataTemplateProvider(params, version); }),
                  "Invalid argument")
            << name;
    }

    // The two managers are not required to build a provider, but a template needs them: a
    // clear refusal, not a null dereference.
    const auto link = w.Make(Type::Link, "l", std::string("t"));
    Params noManagers = Sources();
    noManagers.pathManager = nullptr;
    // The provider is constructed outside EXPECT_THROW, so the expected exception can come only
    // from GetTemplate.
    V4::FileMetadataTemplateProvider withoutPaths(noManagers);
    EXPECT_THROW(w.Do([&] { withoutPaths.GetTemplate(link.fileId); }), InvalidStateException);
    // Starting over restores the path manager, so the second provider lacks only the file-system
    // manager.
    noManagers = Sources();
    noManagers.fileSystemManager = nullptr;
    FileMetadataTemplateProvider withoutManager(noManagers);
    EXPECT_THROW(w.Do([&] { withoutManager.GetTemplate(link.fileId); }), InvalidStateException);
}

TEST_F(TemplateProviderTest, AnEntryThatCannotBeReadGivesNoTemplate)
{
    // No entry was created with this id, so the template fails while the entry is being looked up.
    EXPECT_EQ(ThrownMessage<InvalidPathException>(
                  [&] { TemplateOf(FilespaceVersion::V10, FileId(NodeId(9u), 999)); }),
              "The path is invalid.");

    // A key the chain cannot derive ends the template too.
    const auto file = w.File("f");
    // The new list replaces the shares with a single one for "other". The file "f" lies outside
    // that directory, so no share leads to its key any more, although the entry itself still
    // exists.
    const ShareAccess other = w.ShareOf(w.Dir("other"), Permissions{Permissions::Full});
    w.Do([&] { w.world.context->UpdateShares({other}); });
    // The type of the exception is left open here; what counts is that no partly filled template
    // comes back.
    EXPECT_ANY_THROW(TemplateOf(FilespaceVersion::V10, file.fileId));
}

} // namespace TemplateProviderTestLocal
