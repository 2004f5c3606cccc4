#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "Zelto/Client/RestTokenFolder.h"
#include "Zelto/ScopedTokenFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace RestTokenFolderTestsLocal {
namespace {

mode_t ModeOf(const std::filesystem::path& path)
{
    struct stat status
    {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Sets or clears an environment variable for the scope.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const char* value)
        : name(name)
    {
        if (const char* old = std::getenv(name))
            saved = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (saved)
            ::setenv(name, saved->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    const char* name;
    std::optional<std::string> saved;
};

} // namespace

TEST(RestTokenFolderTest, TheRuntimeFolderComesFirstThenTheHomeFolder)
{
    {
        const ScopedVariable runtime("XDG_RUNTIME_DIR", "/run/user/42");
        EXPECT_EQ(RestTokenFolder::DefaultPath(), "/run/user/42/zeltorane");
    }
    const ScopedVariable home("HOME", "/home/someone");
    {
        const ScopedVariable runtime("XDG_RUNTIME_DIR", "");
        EXPECT_EQ(RestTokenFolder::DefaultPath(), "/home/someone/.zeltorane/run");
    }
    const ScopedVariable runtime("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(RestTokenFolder::DefaultPath(), "/home/someone/.zeltorane/run");
    const ScopedVariable noHome("HOME", nullptr);
    EXPECT_THROW(RestTokenFolder::DefaultPath(), InvalidStateException);
    EXPECT_EQ(RestTokenFolder::FileName(7775), "rest-7775");
}

TEST(RestTokenFolderTest, TokensArePrivateFilesInAPrivateFolder)
{
    const ScopedTokenFolder scope;
    // The parents it creates are private too.
    const auto nested = scope.runtime / "a" / "b";
    const RestTokenFolder folder(nested);
    EXPECT_EQ(ModeOf(scope.runtime / "a"), 0700u);
    EXPECT_EQ(ModeOf(nested), 0700u);

    EXPECT_EQ(folder.Read(8000), std::nullopt);
    folder.Write(8000, "first");
    folder.Write(8000, "second");
    EXPECT_EQ(folder.Read(8000), std::optional<std::string>("second"));
    EXPECT_EQ(ModeOf(nested / "rest-8000"), 0600u);
    folder.Remove(8000);
    EXPECT_FALSE(std::filesystem::exists(nested / "rest-8000"));
    EXPECT_EQ(folder.Read(8000), std::nullopt);
    EXPECT_NO_THROW(folder.Remove(8000));

    // The default folder is the runtime one.
    RestTokenFolder().Write(9000, "t");
    EXPECT_EQ(ModeOf(scope.Path()), 0700u);
    EXPECT_TRUE(std::filesystem::exists(scope.FileOf(9000)));
}

TEST(RestTokenFolderTest, AnOwnFolderThatIsWiderIsNarrowed)
{
    const ScopedTokenFolder scope;
    std::filesystem::create_directories(scope.Path());
    ::chmod(scope.Path().c_str(), 0777);
    const RestTokenFolder folder(scope.Path());
    EXPECT_EQ(ModeOf(scope.Path()), 0700u);
}

TEST(RestTokenFolderTest, ALinkOrAFileInPlaceOfTheFolderIsRefused)
{
    const ScopedTokenFolder scope;
    const auto target = scope.runtime / "elsewhere";
    std::filesystem::create_directories(target);
    std::filesystem::create_directory_symlink(target, scope.Path());
    EXPECT_THROW(RestTokenFolder(scope.Path()), IoException);
    std::filesystem::remove(scope.Path());
    std::ofstream(scope.Path()) << "x";
    EXPECT_THROW(RestTokenFolder(scope.Path()), IoException);
}

TEST(RestTokenFolderTest, TokenFilesThatAreLinksAreRefusedAndLoseNothing)
{
    const ScopedTokenFolder scope;
    const RestTokenFolder folder(scope.Path());
    std::ofstream(scope.runtime / "secret") << "other";
    std::filesystem::create_symlink(scope.runtime / "secret", scope.FileOf(1));
    EXPECT_THROW(folder.Read(1), IoException);
    std::filesystem::create_hard_link(scope.runtime / "secret", scope.FileOf(2));
    EXPECT_THROW(folder.Read(2), IoException);
    // A write replaces the link, never the file it points to.
    folder.Write(1, "mine");
    EXPECT_EQ(folder.Read(1), std::optional<std::string>("mine"));
    std::ifstream original(scope.runtime / "secret");
    std::string content;
    original >> content;
    EXPECT_EQ(content, "other");
}

TEST(RestTokenFolderTest, AFolderOrATokenOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "handing a folder to another user needs root";
    }
    const ScopedTokenFolder scope;
    const RestTokenFolder folder(scope.Path());
    folder.Write(1, "theirs");
    ASSERT_EQ(::chown(scope.FileOf(1).c_str(), 4242, 4242), 0);
    EXPECT_THROW(folder.Read(1), IoException);

    ASSERT_EQ(::chown(scope.Path().c_str(), 4242, 4242), 0);
    try
    {
        RestTokenFolder again(scope.Path());
        ADD_FAILURE() << "a folder of another user was taken";
    }
    catch (const IoException& error)
    {
        EXPECT_NE(std::string(error.what()).find("belongs to another user"), std::string::npos);
    }
}

} // namespace RestTokenFolderTestsLocal
