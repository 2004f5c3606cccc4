/*
 * Works out where the daemon's settings, client data and log live, and keeps the resolved paths in
 * the process configuration, which is the state these functions share. The configuration and root
 * paths fall back to the default data directory and are written back as absolute directory paths.
 * SetUpFileLog reads "configPath" without a default, so the key must be set before it runs, as
 * SetUpConfigDir does. MakeClientDirs touches neither configuration nor disk: it only splits a
 * finished root path.
 */
#include "Zelto/Client/DaemonDirectories.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSystem/MountPoints.h"
#include "Common/Time/Utils/LocalTime.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// Pads to at least three digits and never truncates: 3 gives "instance_003", 65535 gives
// "instance_65535". MakeClientDirs compares against this exact text, so both uses must share one
// format.
std::string InstanceDirName(uint16_t instanceId)
{
    char name[32];
    std::snprintf(name, sizeof(name), "instance_%03u", static_cast<unsigned>(instanceId));
    return name;
}

// Creates the directory and its missing parents, each 0700. Throws std::filesystem_error.
void CreateDirectoriesPrivately(const std::filesystem::path& directory)
{
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path current = directory; !current.empty();
         current = current.parent_path())
    {
        if (std::filesystem::exists(current))
        {
            break;
        }
        missing.push_back(current);
        // The root directory is its own parent, so without this test the walk could repeat
        // forever.
        if (current == current.parent_path())
        {
            break;
        }
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    {
        // EEXIST covers another process creating the directory first, and also a trailing slash:
        // "/u/.zelto/" is listed as "/u/.zelto/" and "/u/.zelto", so the second mkdir finds what
        // the first one made.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
        {
            throw std::filesystem::filesystem_error(
                "cannot create directory", *it, std::error_code(errno, std::generic_category()));
        }
    }
}

} // namespace

std::string GetDefaultDataDir()
{
    Poco::Path path(GetHomeDirectory());
    // Poco reads the "u" of "/u" as a file name; without this step the pushed directory would land
    // before it, giving "/.zelto/u".
    path.makeDirectory();
    path.pushDirectory(".zelto");
    return path.toString();
}

uint16_t GetInstanceId(const Poco::Util::AbstractConfiguration& configuration)
{
    return static_cast<uint16_t>(configuration.getInt("instanceId", 0));
}

void AppendInstanceDir(const Poco::Util::AbstractConfiguration& configuration, Poco::Path& path)
{
    const uint16_t instanceId = GetInstanceId(configuration);
    // With id 0 the path is left untouched, not even turned into a directory path, so callers do
    // that themselves.
    if (instanceId != 0)
    {
        path.makeDirectory();
        path.pushDirectory(InstanceDirName(instanceId));
    }
}

std::string SetUpConfigDir(Poco::Util::AbstractConfiguration& configuration, const Logger& log)
{
    Poco::Path path(configuration.getString("configPath", GetDefaultDataDir()));
    AppendInstanceDir(configuration, path);
    path.makeDirectory();
    path.makeAbsolute();
    const std::string text = path.toString();
    // The stored value already contains the instance sub-directory, so a second call with the same
    // nonzero id would append it again.
    configuration.setString("configPath", text);
    if (log.IsEnabled(LogLevel::Info))
    {
        log.Log(LogLevel::Info, "Config directory set to ", text);
    }
    return text;
}

Poco::Path SetUpRootPath(const Poco::Util::AbstractConfiguration& configuration)
{
    const bool given = configuration.has("rootPath");
    Poco::Path path(configuration.getString("rootPath", GetDefaultDataDir()));
    path.makeDirectory();
    // A root path that was given is taken literally. This also keeps the path stable once
    // SetUpRootDir has stored it, since the key is then present.
    if (!given)
    {
        AppendInstanceDir(configuration, path);
    }
    return path;
}

Poco::Path SetUpRootDir(Poco::Util::AbstractConfiguration& configuration, const Logger& log)
{
    Poco::Path path = SetUpRootPath(configuration);
    const std::filesystem::path onDisk(path.toString());
    std::error_code error;
    if (!std::filesystem::exists(onDisk, error))
    {
        try
        {
            CreateDirectoriesPrivately(onDisk);
        }
        catch (const std::exception& failure)
        {
            log.Log(LogLevel::Error, "Failed to create the root directory ", path.toString(), ": ",
                    failure.what());
            THROW_EXCEPTION(InitException());
        }
    }
    // If the status cannot be read, the type matches none of the three tests and the path is
    // rejected like an ordinary file.
    const auto status = std::filesystem::status(onDisk, error);
    if (!std::filesystem::is_directory(status) && !std::filesystem::is_block_file(status) &&
        !std::filesystem::is_character_file(status))
    {
        log.Log(LogLevel::Error, path.toString(), " is not a valid root path.");
        THROW_EXCEPTION(InitException());
    }
    path.makeAbsolute();
    const std::string text = path.toString();
    if (!configuration.has("rootPath") || configuration.getString("rootPath") != text)
    {
        configuration.setString("rootPath", text);
    }
    if (log.IsEnabled(LogLevel::Info))
    {
        log.Log(LogLevel::Info, "Root directory set to ", text);
    }
    return path;
}

PathPair MakeClientDirs(const std::string& rootPath, uint16_t instanceId)
{
    Poco::Path path(rootPath);
    path.makeDirectory();
    const std::string instanceName = InstanceDirName(instanceId);
    // Captures the path by reference, so after a popDirectory it reports the new last directory. A
    // path without directories, such as "/", yields an empty string.
    const auto lastDirectory = [&] {
        return path.depth() > 0 ? path.directory(path.depth() - 1) : std::string();
    };
    const bool droppedInstance = lastDirectory() == instanceName;
    if (droppedInstance)
    {
        path.popDirectory();
    }
    PathPair pair;
    if (lastDirectory() == ".zelto")
    {
        path.popDirectory();
        pair.AddDirectory(".zelto");
    }
    // Directories are popped from the end but added from the front, so the instance goes in after
    // ".zelto".
    if (droppedInstance)
    {
        pair.AddDirectory(instanceName);
    }
    pair.SetBase(path);
    return pair;
}

void SetUpFileLog(const Poco::Util::AbstractConfiguration& configuration)
{
    if (configuration.getBool("ephemeral", false))
    {
        return;
    }
    Poco::Path file(configuration.getString("configPath"));
    file.makeDirectory();
    file.setFileName(configuration.getString("application.executableBaseName"));
    file.setExtension("log");
    DefaultLogger& log = GetDefaultLogger();
    log.InitFileLog(file.toString(), 10);
    if (log.IsEnabled(LogLevel::Info))
    {
        log.Log(LogLevel::Info,
                "Process Image: ", configuration.getString("application.executablePath"));
        log.Log(LogLevel::Info, "Local time: ", FormatCurrentTime(TimeZoneMode::Local));
    }
}
