/*
 * Makes direct links to entries of a path manager and finds the entries again from the parts of
 * those links. Link produces the text, Parse splits it into a decoded reference and an encoded
 * name, HintOf turns these into lookup hints, and Find hands the hints to the finder. The finder
 * tries the entry id first; when that id no longer resolves, it joins the name to the parent's
 * path and looks that up. The fixture records each such lookup by path, which lets a test tell
 * which of the two routes was taken.
 */
#include "Common/ThrownMessage.h"
#include "Common/Utils/Base64.h"
#include "Crypto/AESCrypto.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Client/Helpers/DirectLinkHelper.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "FileSystem/Client/PathManagerTestSupport.h"

#include <Poco/Exception.h>
#include <boost/algorithm/string/split.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace DirectLinkTestLocal {

using namespace PathManagerTest;
using Type = FsEntry::Type;

// Without a trailing slash, because Parse adds "/l/1/" to it directly.
const std::string Base = "https://app.example/ws";

// The generator, the finder and the tests that encrypt or decrypt a name themselves must all use
// this same key.
SecureString LinkKey()
{
    return SecureString(32, 'L');
}

// The parts of a version 1 link, as the web application splits it.
struct ParsedLink
{
    // Workspace id, account email, parent id and entry id, in this order.
    std::vector<std::string> reference;
    // Still in Base64 and encrypted, exactly as it stands in the link.
    std::string encodedName;
};

// Checks with EXPECT because ASSERT can only be used in functions returning void; after a mismatch
// the parsing therefore continues.
ParsedLink Parse(const std::string& link)
{
    const std::string prefix = Base + "/l/1/";
    EXPECT_EQ(link.substr(0, prefix.size()), prefix) << link;
    const std::string rest = link.substr(prefix.size());
    // URL-safe Base64 contains no slash, so the first one must end the reference. The slashes
    // between the reference's own parts appear only after decoding.
    const std::size_t slash = rest.find('/');
    EXPECT_NE(slash, std::string::npos) << link;
    ParsedLink parsed;
    const std::string reference = Base64UrlDecode(rest.substr(0, slash));
    boost::split(parsed.reference, reference, [](char c) { return c == '/'; });
    parsed.encodedName = rest.substr(slash + 1);
    return parsed;
}

// Uses parts 2 and 3 of the reference and drops workspace and account. The name is passed on
// undecoded, with the flag that makes the finder decode and decrypt it.
GetEntryHintParams HintOf(const ParsedLink& link)
{
    EXPECT_EQ(link.reference.size(), 4u);
    GetEntryHintParams hint;
    hint.parentId = FileId::FromString(link.reference.at(2));
    hint.entryId = FileId::FromString(link.reference.at(3));
    hint.entryName = link.encodedName;
    hint.isNameEncrypted = true;
    return hint;
}

// A generator and a finder as the file-system actor makes them, over a real path manager; the
// finder's lookups are the path manager's.
class DirectLinkTest : public testing::Test
{
protected:
    DirectLinkTest()
    {
        Auth::LoginEnvironmentData login;
        login.workspaceId = "ws-42";
        login.email = "ann@example.com";
        generator = DirectLinkHelper::CreateGenerator(LinkKey(), login, w.paths.get());
        finder = DirectLinkHelper::CreateFsEntryFinder(
            LinkKey(), [this](const FileId& id) { return w.paths->GetEntryById(id); },
            [this](const boost::filesystem::path& path) {
                // Recorded before the lookup, so a path that fails to resolve is noted too.
                // Lookups by id are not recorded.
                lookedUp.push_back(path.string());
                return w.paths->GetEntry(path, 0);
            },
            w.paths.get());
    }

    std::string Link(const std::string& path, const std::string& base = Base,
                     std::int32_t version = 1)
    {
        return w.Do([&] { return generator->Create(base, path, version); });
    }

    FsEntry Find(const GetEntryHintParams& hint)
    {
        return w.Do([&] { return finder->Find(hint); });
    }

    // Removes the entry from both the path manager and the metadata. The entry is read first,
    // since the second removal needs its link id and type.
    void Delete(const std::string& path)
    {
        w.Do([&] {
            const FsEntry entry = w.paths->GetEntry(path, 0);
            w.paths->DeleteEntry(entry, path);
            w.world.manager->DeleteEntry(entry.linkId, entry.type);
        });
    }

    // Declared before the generator and the finder, which are given a raw pointer to its path
    // manager: members are destroyed in reverse order, so it outlives them.
    PathWorld w;
    std::unique_ptr<DirectLinkGenerator> generator;
    std::unique_ptr<FsEntryFinder> finder;
    std::vector<std::string> lookedUp;
};

TEST_F(DirectLinkTest, PrefixFollowsTheBaseAndOnlyVersionOneIsMade)
{
    w.File("f");
    // A base gets exactly one slash before "l", whether or not it ends in one; an empty base gives
    // a relative link with no leading slash.
    const struct
    {
        std::string base;
        std::string prefix;
    } cases[] = {
        {"x", "x/l/1/"},
        {"x/", "x/l/1/"},
        {"", "l/1/"},
        {"https://a.example/b/", "https://a.example/b/l/1/"},
    };
    for (const auto& [base, prefix] : cases)
    {
        const std::string link = Link("f", base);
        EXPECT_EQ(link.substr(0, prefix.size()), prefix) << base;
        // Reference and name follow, each one URL-safe Base64 part without padding.
        const std::string rest = link.substr(prefix.size());
        EXPECT_EQ(std::count(rest.begin(), rest.end(), '/'), 1) << link;
        EXPECT_EQ(rest.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789-_/"),
                  std::string::npos)
            << link;
    }

    for (const std::int32_t version : {2, 0, -1})
    {
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { Link("f", Base, version); }),
                  "Requested Unsupported direct link version: " + std::to_string(version));
    }
}

TEST_F(DirectLinkTest, LinkNamesWorkspaceAccountParentAndEntryAndCarriesTheEncryptedName)
{
    const auto dir = w.Dir("Docs");
    const auto file = w.File("Docs/Report \xC3\xA9t\xC3\xA9.txt");
    w.Make(Type::Link, "shortcut", "Docs/Report \xC3\xA9t\xC3\xA9.txt");

    // Asked for as "docs" while stored as "Docs"; the parent of a top-level entry is the root's
    // id.
    const ParsedLink top = Parse(Link("docs"));
    EXPECT_EQ(top.reference,
              (std::vector<std::string>{"ws-42", "ann@example.com", FileId::Root().ToString(),
                                        dir.fileId.ToString()}));

    // A final symbolic link names its target; the name is the stored one, whatever the case
    // of the path asked for.
    for (const std::string path : {"docs/REPORT \xC3\xA9t\xC3\xA9.TXT", "shortcut"})
    {
        const ParsedLink nested = Parse(Link(path));
        // The shortcut lies in the root, yet the parent named here is Docs, the directory of its
        // target.
        EXPECT_EQ(nested.reference,
                  (std::vector<std::string>{"ws-42", "ann@example.com", dir.fileId.ToString(),
                                            file.fileId.ToString()}))
            << path;
        const std::string blob = Base64UrlDecode(nested.encodedName);
        const std::string name = "Report \xC3\xA9t\xC3\xA9.txt";
        // The blob is the IV followed by a ciphertext as long as the name in bytes: 16 here, for
        // 14 characters, because each accented letter takes two bytes in UTF-8.
        ASSERT_EQ(blob.size(), EncryptedData::IvSize + name.size()) << path;
        const EncryptedData data = EncryptedData::FromString(blob);
        EXPECT_EQ(AESCrypto().DecryptBlob(data.ciphertext.GetMemRange(), {LinkKey(), data.iv}),
                  name)
            << path;
    }

    // Every link draws a fresh IV: only the name part differs.
    const ParsedLink again = Parse(Link("docs"));
    EXPECT_EQ(again.reference, top.reference);
    EXPECT_NE(again.encodedName, top.encodedName);
    // Same name, so the same length once the IV is cut off.
    EXPECT_EQ(Base64UrlDecode(again.encodedName).substr(EncryptedData::IvSize).size(),
              Base64UrlDecode(top.encodedName).substr(EncryptedData::IvSize).size());
}

TEST_F(DirectLinkTest, InAShareOnlyViewATopShareNamesItsVirtualParent)
{
    w.Dir("a");
    w.Dir("a/b");
    const auto share = w.Dir("a/b/s1");
    const auto inside = w.File("a/b/s1/f");
    const ShareAccess access = w.ShareOf(share, Permissions{Permissions::Full});
    ASSERT_TRUE(w.Do([&] { return w.paths->ResetSharesVisibility({access}); }));

    const FsEntry virtualParent = w.Get("a/b");
    ASSERT_TRUE(virtualParent.isVirtual);
    // The user holds no share on a/b, so the parent id in the link is that of the virtual
    // directory.
    EXPECT_EQ(Parse(Link("a/b/S1")).reference.at(2), virtualParent.fileId.ToString());
    const GetEntryHintParams hint = HintOf(Parse(Link("a/b/s1/f")));
    // Below the share the parent is the real shared directory, and the entry is found by its id.
    EXPECT_EQ(hint.parentId, share.fileId);
    EXPECT_EQ(Find(hint).fileId, inside.fileId);
}

TEST_F(DirectLinkTest, RootAndPathsThatDoNotResolveGetNoLink)
{
    // Both spellings of the root are refused as an argument error, whereas a missing entry is an
    // invalid path.
    for (const std::string root : {"", "/"})
    {
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { Link(root); }),
                  "Cannot generate direct link for root entry.")
            << root;
    }
    EXPECT_EQ(ThrownMessage<InvalidPathException>([&] { Link("missing"); }),
              "The path is invalid.");
}

TEST_F(DirectLinkTest, FinderReturnsTheEntryByIdWhileTheIdResolves)
{
    w.Dir("d");
    const auto file = w.File("d/f");
    GetEntryHintParams hint = HintOf(Parse(Link("d/f")));
    EXPECT_EQ(Find(hint).fileId, file.fileId);

    // The name is not consulted while the id resolves, even a wrong or unusable one.
    hint.entryName = "not/a name";
    hint.isNameEncrypted = false;
    EXPECT_EQ(Find(hint).fileId, file.fileId);
    // Holds for both finds above: neither needed a lookup by path.
    EXPECT_TRUE(lookedUp.empty());
}

TEST_F(DirectLinkTest, FinderFallsBackToTheNameWhenTheEntryWasCreatedAgain)
{
    const auto dir = w.Dir("d");
    const auto old = w.File("d/Notes.md");
    // The link must be made before the deletion, so that it carries the id of the old file.
    const GetEntryHintParams hint = HintOf(Parse(Link("d/Notes.md")));
    Delete("d/Notes.md");
    const auto recreated = w.File("d/Notes.md");
    ASSERT_NE(recreated.fileId, old.fileId);

    const FsEntry found = Find(hint);
    EXPECT_EQ(found.fileId, recreated.fileId);
    // The path is the parent's, "d", joined with the decrypted name.
    EXPECT_EQ(lookedUp, (std::vector<std::string>{"d/Notes.md"}));

    // A plain name is joined unchanged; "." and ".." are stored names, not steps up the tree.
    const auto dots = w.File("d/..");
    for (const std::string name : {"Notes.md", ".."})
    {
        GetEntryHintParams plain = hint;
        plain.entryName = name;
        plain.isNameEncrypted = false;
        // The old entry id is still in the hint and no longer resolves, so each name is really
        // used. Were ".." a step upwards, the file stored under that name would not be found.
        EXPECT_EQ(Find(plain).fileId, name == ".." ? dots.fileId : recreated.fileId) << name;
    }
    EXPECT_EQ(dir.fileId, w.Get("d").fileId);
}

TEST_F(DirectLinkTest, NamesThatAreNotOnePathComponentAreRefusedBeforeAnyLookupByPath)
{
    w.Dir("d");
    w.Dir("d/sub");
    w.File("d/sub/secret");
    const GetEntryHintParams hint = HintOf(Parse(Link("d/sub")));
    // With the directory gone its id no longer resolves, which forces the finder to examine the
    // name.
    Delete("d/sub/secret");
    Delete("d/sub");

    // Produces a name part in the form a link carries: encrypted first, then in URL-safe Base64.
    const auto encrypted = [](const std::string& name) {
        return Base64UrlEncode(AESCrypto().EncryptString(name, {LinkKey(), {}}).ToString());
    };
    // The explicit lengths keep the zero bytes in the strings; without them the literals would end
    // at "sub", which is a valid single component.
    const struct
    {
        std::string name;
        bool encrypted;
    } refused[] = {
        {"", false},          {"sub/secret", false},
        {"/etc", false},      {std::string("sub\0x", 5), false},
        {"sub/secret", true}, {std::string("sub\0", 4), true},
        {"", true},
    };
    for (const auto& [name, isEncrypted] : refused)
    {
        GetEntryHintParams bad = hint;
        // The encrypted cases show that the check applies to the name after decryption, not to its
        // encoded text.
        bad.entryName = isEncrypted ? encrypted(name) : name;
        bad.isNameEncrypted = isEncrypted;
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { Find(bad); }),
                  "The entry name of a direct link must be one path component.")
            << name << " " << isEncrypted;
    }
    EXPECT_TRUE(lookedUp.empty());
}

TEST_F(DirectLinkTest, FinderErrorsPassUnchanged)
{
    w.Dir("d");
    w.File("d/f");
    const GetEntryHintParams hint = HintOf(Parse(Link("d/f")));
    Delete("d/f");

    // The name is gone: the lookup by path says so.
    EXPECT_THROW(Find(hint), InvalidPathException);

    GetEntryHintParams unknownParent = hint;
    // An id that names nothing here: with the entry gone the finder needs the parent's path, and
    // that lookup fails.
    unknownParent.parentId = FileId(NodeId(9u), 999);
    EXPECT_EQ(ThrownMessage<InvalidKeyException>([&] { Find(unknownParent); }), "Invalid key.");

    GetEntryHintParams undecodable = hint;
    // The space and the exclamation mark lie outside the Base64 alphabet, so decoding fails before
    // any decryption.
    undecodable.entryName = "not base64!";
    EXPECT_THROW(Find(undecodable), Poco::DataFormatException);

    GetEntryHintParams tooShort = hint;
    // Decodes well, but to five bytes, too few for the encrypted form.
    tooShort.entryName = Base64UrlEncode(std::string("short"));
    EXPECT_EQ(ThrownMessage<CryptoException>([&] { Find(tooShort); }),
              "Encrypted data is too short");

    // Only an unreachable id falls back to the name.
    auto refusing = DirectLinkHelper::CreateFsEntryFinder(
        LinkKey(), [](const FileId&) -> FsEntry { THROW_EXCEPTION(AuthorizationException()); },
        [this](const boost::filesystem::path& path) { return w.paths->GetEntry(path, 0); },
        w.paths.get());
    // "d" still exists and could be found by name, so the exception shows that a refused id does
    // not lead to the fallback.
    const GetEntryHintParams reachable = HintOf(Parse(Link("d")));
    EXPECT_THROW(w.Do([&] { refusing->Find(reachable); }), AuthorizationException);
}

} // namespace DirectLinkTestLocal
