/*
 * Describes the settings of the FileSystem section as three lists: those of the file-system actor,
 * the filespace limits with the access mode, and a V6 variant of the actor list. Each list starts
 * as a table of rows, one per setting, and MakeDefinition turns the rows into definitions with
 * default, validator, text converters and help texts. The actor tables share validators, default
 * texts and long descriptions, so changing one of those can alter both. A list is built on the
 * first call of its getter and then kept, so callers may hold the returned reference.
 */
#include "FileSystem/Client/FileSystemSettings.h"

#include "Common/Tuple/Tuple.h"
#include "Common/Tuple/TupleElement.h"
#include "ConfigManager/SettingConverters.h"
#include "ConfigManager/SettingValidators.h"
#include "FileSystem/Client/MountPointScheme.h"
#include "FileSystem/Client/MountSettingNames.h"
#include "FileSystem/Common/FileSystemAccessMode.h"

#include <boost/format.hpp>

#include <cstdint>
#include <string>
#include <utility>

namespace FileSystemSettingsLocal {

using Config::SettingDefinition;

const char* const Section = "FileSystem";

constexpr std::uint8_t LocalAndGlobal = SettingDefinition::Local | SettingDefinition::Global;
constexpr std::uint8_t GlobalOnly = SettingDefinition::Global;

// The extension groups locked on open by default: desktop publishing, CAD, office documents and
// the application-qualified Revit data files.
const char* const InDesignExtensions = "indd,idlk";
const char* const CadExtensions = "dbl,dwl,dwl2,dwt,dwg";
const char* const OfficeExtensions = "ppt,pptx,xls,xlsx,doc,docx";
const char* const RevitExtensions = "rvt,revit:dat";
// Also the last item of the Revit group, so by default the fast-unlocking extension is among those
// locked on open.
const char* const HighContentionExtensions = "revit:dat";
const char* const DefaultWindowsLabel = "Zelto";

// The rules a value must pass besides having the default's type.
using Config::IsText;

// Refuses text of exactly one byte, such as a drive letter without its colon: L fails, while L:
// (two bytes) and a full path pass. Empty text passes too, which matters because it is the default
// of the Windows mount point.
bool IsTextNotOneByte(const TupleElement& value)
{
    // GetWord is read as a length here, which makes sense only for text, so the type test has to
    // come first.
    return IsText(value) && value.GetWord() != 1;
}

// The limit is inclusive and counts bytes, not characters: 32 ASCII letters pass, but 17
// characters of two bytes each make 34 and are refused.
bool IsTextOfAtMost32Bytes(const TupleElement& value)
{
    return IsText(value) && value.GetWord() <= 32;
}

// Compares with the names that MountPointSchemeToString produces, so validator, default and hint
// share one spelling; the match is exact, including case. A new scheme has to be added here and in
// MountPointSchemeHint, or it is refused or goes unmentioned.
bool IsMountPointSchemeName(const TupleElement& value)
{
    if (!IsText(value))
    {
        return false;
    }
    const std::string text = value.TextAsString();
    return text == MountPointSchemeToString(MountPointScheme::UserHome) ||
           text == MountPointSchemeToString(MountPointScheme::GenericVolume) ||
           text == MountPointSchemeToString(MountPointScheme::SystemPath);
}

// Adds no rule of its own. Unlike a null validator in a row, it gives the definition a validator
// that can be called.
bool AcceptsAnything(const TupleElement&)
{
    return true;
}

// Looks at the outer type only; the items are not examined, so an empty list, the default of
// PinnedEntries, passes.
bool IsList(const TupleElement& value)
{
    return value.GetType() == TupleElementType::Tuple;
}

// Key material comes in whole 32-byte keys; empty means none.
bool IsWholeKeys(const TupleElement& value)
{
    // A length of 0 leaves remainder 0 and passes, as do 32 and 64; a length of 33 leaves 1 and is
    // refused.
    return IsText(value) && value.GetWord() % 32 == 0;
}

bool IsMountTypeName(const TupleElement& value)
{
    if (!IsText(value))
    {
        return false;
    }
    const std::string text = value.TextAsString();
    return text == MountTypeToString(MountType::Fuse) || text == MountTypeToString(MountType::Smb);
}

// The bounds repeat those in the ioTimeoutHint text and must change with it; the default of 150
// lies between them.
bool IsTimeoutSeconds(const TupleElement& value)
{
    return Config::IsUint32Between(value, 1, 3600);
}

// Tests the type only, so the whole 32-bit range passes, including the 0 that the read-ahead hint
// names for switching it off.
bool IsUint32(const TupleElement& value)
{
    return value.GetType() == TupleElementType::UInt32;
}

// One-element default values.
Tuple Text(const std::string& text)
{
    // The parameter has already turned a literal or character pointer into a std::string, so the
    // tuple is made from a string and not from a pointer.
    return MakeTuple(text);
}

// The helper fixes the width of the element. The default also sets the type that a value must
// have, so calling MakeTuple on a bare literal, which is an int, could give the setting another
// type.
Tuple Uint32(std::uint32_t value)
{
    return MakeTuple(value);
}

Tuple Uint64(std::uint64_t value)
{
    return MakeTuple(value);
}

Tuple EmptyList()
{
    // The inner empty tuple is the value and the outer one its wrapper. A plain empty tuple would
    // have no element 0 for MakeDefinition to read.
    return MakeTuple(Tuple());
}

// Chooses the text converters that MakeDefinition attaches: Bool brings one for input only,
// DataSize one for input and one for display, None neither.
enum class Converters
{
    None,
    Bool,
    DataSize,
};

// One row of a definition table.
struct Row
{
    // A reference, not a copy: the string has to live as long as the row. The entries of Names do,
    // being namespace-scope objects.
    const std::string& name;
    // Owned here: the row outlives the temporaries it was written from.
    Tuple defaultValue;
    // This and the next four fields are plain bytes filled by position in the tables. Two values
    // in the wrong order could still compile, so check new rows against the order effect, edit,
    // level, encryption, scopes.
    std::uint8_t effect;
    std::uint8_t edit;
    std::uint8_t level;
    std::uint8_t encryption;
    std::uint8_t scopes;
    // May be null; the definition then gets an empty validator.
    bool (*validator)(const TupleElement&);
    Converters converters;
    std::string description;
    std::string hint;
};

// Builds one definition from a row: the key from section and name, the default from element 0 of
// the wrapped tuple, and function objects for the checks and conversions that the row asks for.
// Those it does not ask for stay default-constructed. The row is only read, and the lambdas
// capture nothing from it.
SettingDefinition MakeDefinition(const Row& row)
{
    Config::SettingInputConverter input;
    Config::SettingDisplayConverter display;
    if (row.converters == Converters::Bool)
    {
        input = [](const std::string& text, const std::string& context) {
            return Config::ConvertBooleanWord(text, context);
        };
    }
    else if (row.converters == Converters::DataSize)
    {
        input = [](const std::string& text, const std::string& context) {
            return Config::ConvertBinaryDataSize(text, context);
        };
        // Only sizes get a display converter: the input side reads a size written with a unit, and
        // this one formats the value's text for showing it again.
        display = [](const std::string& text) { return Config::FormatBinaryDataSize(text); };
    }
    Config::SettingValidator validator;
    if (row.validator != nullptr)
    {
        validator = row.validator;
    }
    return Config::MakeSettingEntry(
        {Section, row.name},
        Config::SettingProperties(row.defaultValue.Get(0), row.effect, row.edit, row.level,
                                  row.encryption, row.scopes, row.description, row.hint,
                                  std::move(validator), std::move(input), std::move(display)));
}

// Joins the four groups with commas into
// indd,idlk,dbl,dwl,dwl2,dwt,dwg,ppt,pptx,xls,xlsx,doc,docx,rvt,revit:dat. The groups carry no
// comma at either end because the format adds the three separators; an extra one would produce an
// empty item.
std::string LockingExtensionsDefault()
{
    return (boost::format("%1%,%2%,%3%,%4%") % InDesignExtensions % CadExtensions %
            OfficeExtensions % RevitExtensions)
        .str();
}

std::string MountPointSchemeHint()
{
    return (boost::format("'%1%' or '%2%' or '%3%'") %
            MountPointSchemeToString(MountPointScheme::UserHome) %
            MountPointSchemeToString(MountPointScheme::GenericVolume) %
            MountPointSchemeToString(MountPointScheme::SystemPath))
        .str();
}

// The word default is fixed text behind the SMB name; it has to move if the MountType row gets
// another default.
std::string MountTypeHint()
{
    return (boost::format("'%1%' or '%2%' (default)") % MountTypeToString(MountType::Fuse) %
            MountTypeToString(MountType::Smb))
        .str();
}

// The names of the section's settings besides the mount names.
namespace Names {

// These are std::string objects to which the rows hold references. They are constructed during
// start-up, so a getter that reads them must not run from another source file's static
// initialiser, where they might not exist yet.
const std::string LockingExtensions = "LockingExtensions";
const std::string HighContentionLockingExtensions = "HighContentionLockingExtensions";
const std::string FileLocking = "FileLocking";
const std::string IoTimeout = "IoTimeout";
const std::string ReadAhead = "ReadAhead";
const std::string WindowsPermissions = "WindowsPermissions";
const std::string DefaultMountPointScheme = "DefaultMountPointScheme";
const std::string RootPoint = "RootPoint";
const std::string PinnedEntries = "PinnedEntries";
const std::string ForbidSpecialCharacters = "ForbidSpecialCharacters";
const std::string DriverDebugLogs = "DriverDebugLogs";
const std::string MultiLoginEnabled = "MultiLoginEnabled";
const std::string AuditDirCryptoKey = "AuditDirCryptoKey";
const std::string ValidateExtendedAttributes = "ValidateExtendedAttributes";
const std::string ForcePathsNfdForm = "ForcePathsNfdForm";
const std::string MountType = "MountType";
const std::string MaxFsSize = "MaxFsSize";
const std::string MaxFsEntries = "MaxFsEntries";
const std::string MaxStorageSize = "MaxStorageSize";
const std::string MaxExternalFilesSize = "MaxExternalFilesSize";
const std::string MaxExternalFilesCount = "MaxExternalFilesCount";
const std::string FileSystemAccessMode = "FileSystemAccessMode";

} // namespace Names

// Starts with a space because each actor table puts its own opening sentence in front. The stated
// default repeats the Uint32(1048576) of the two ReadAhead rows and has to change with them.
const char* const ReadAheadDetails =
    " Must be greater than or equal to 4096 (cpu page size) and an even power of 2, e.g. 4096, "
    "16384, 65536, 262144, 1048576, 4194304. The default is 1048576.";
const char* const ReadAheadHint = "0 disables read-ahead, default: 1048576.";
const char* const FlagHint = "0 = disabled, 1 = enabled.";
const char* const OffByDefaultHint = "0 = disabled (default), 1 = enabled";

// The texts of the rows that both actor lists share.
struct SharedTexts
{
    // Each actor getter creates one object of this type while it builds its list; the rows copy
    // the strings, so the object may go away afterwards. Rewording a text here changes both lists.
    std::string lockingExtensions =
        "Windows only. File extensions for which locking will be applied on open.";
    std::string lockingExtensionsHint =
        "Comma separated e.g. (\"docx,pptx,rvt\"). Empty string disables file locking.";
    std::string highContention =
        "Windows only. File extensions for which fast unlocking will be applied.";
    std::string highContentionHint = "Comma separated e.g. (\"docx,pptx,rvt\").";
    std::string fileLocking = "Windows only. Enable or disable file locking.";
    std::string ioTimeout =
        "IO operation timeout in seconds. On Windows this setting affects only reads. On macOS "
        "both reads and writes are affected. On Linux it has no effect. The recommended timeout "
        "should be more than 'ObjectScheduler.RetryTimeout'. Use with caution.";
    std::string ioTimeoutHint = "Seconds - integer between 1 and 3600.";
    std::string windowsPermissions =
        "Windows only. Enable or disable Windows NTFS permissions. Requires admin privileges.";
    std::string mountPointLinux = "Linux only. Path which will be used as a mount point.";
    std::string mountPointLinuxHint = "Valid absolute path (e.g. \"/media/domain/filespace\").";
    std::string mountPointOsx = "macOS only. Path which will be used as a mount point.";
    std::string mountPointOsxHint = "Valid absolute path (e.g. \"/Volumes/domain/filespace\").";
    std::string mountPointIos = "iOS only. Internal use only.";
    std::string mountPointAndroid = "Android only. Internal use only.";
    std::string mountPointWindows =
        "Windows only. Path which will be used as a mount point and drive letter.";
    std::string mountPointWindowsHint =
        "Specify a full folder path (e.g. C:\\Volumes\\domain\\filespace), a drive letter (e.g. "
        "L:), or a network path (limited support: e.g. \\\\zelto\\filespace or "
        "\\\\zelto\\filespace;L:).";
    std::string windowsLabel = "Windows only. The label of the filespace drive.";
    std::string windowsLabelHint = "A string with a maximum length of 32 characters";
    std::string defaultMountPointScheme = "Determines where the filespace will be mounted when no "
                                          "mount point is explicitly provided.";
    std::string rootPoint =
        "Folder within the filespace to appear as the root folder. Path starts at the Zelto "
        "filespace root, not the local file system root.";
    std::string rootPointHint = "Valid Zelto path (e.g. /dir1/dir2)";
    std::string pinnedEntries = "Pinned entries";
    std::string pinnedEntriesHint = "List of pinned entries separated by commas";
    // Begins with a std::string so that + joins strings; two bare literals cannot be added. The
    // double quote goes in as a piece of its own, between the question mark and the less-than sign
    // of the resulting text.
    std::string forbidSpecialCharacters =
        std::string("Forbid creating file names which are not compatible with Windows. These are "
                    "names containing a special character \\/:*?") +
        "\"" +
        "<>| , have a trailing space or dot or represent a reserved name on Windows. Since Zelto "
        "version 2.0.3633, this setting is set globally to 1 upon Filespace initialization";
    std::string forbidSpecialCharactersHint =
        "0 = allow special characters and filenames, 1 = forbid special characters and filenames";
    std::string driverDebugLogs = "Enable debug logs in the file system driver";
    std::string multiLogin =
        "Indicates if the Filespace has been configured for the multi-login use case.";
    std::string auditDirCryptoKey = "Crypto key of the audit directory";
    std::string auditDirCryptoKeyHint = "Binary blob";
    std::string fuseAllowOther =
        "Linux only. Enables the FUSE 'allow_other' mount option.When enabled, allows users "
        "other than the mounting user or root to access the filesystem.";
};

// Appends the wording common to the limits. The argument must be a complete sentence with its full
// stop, since the added part begins with a space and a new sentence; it must not be null, because
// a std::string is built from it.
std::string LimitDescription(const char* what)
{
    return std::string(what) + " The option must always be preceded by the '--global' option. "
                               "Setting it to 0 removes the limit.";
}

} // namespace FileSystemSettingsLocal

namespace Config {

// Returns one list shared by all callers, in the order of the table. ValidateExtendedAttributes
// and MountType appear in this list but not in the V6 one.
const SettingDefinitionList& GetFileSystemActorSettings()
{
    using namespace FileSystemSettingsLocal;
    // The lambda runs on the first call: the language makes other threads that arrive meanwhile
    // wait, and if it throws, the next call tries again. Later calls only return the reference.
    static const SettingDefinitionList definitions = [] {
        using Def = SettingDefinition;
        const SharedTexts texts;
        const std::string lockingDefault = LockingExtensionsDefault();
        // Columns follow the fields of Row: name, default, effect, edit, level, encryption,
        // scopes, validator, converters, description, hint. IoTimeout, for instance, defaults to
        // 150 seconds, takes effect after a restart, has both scopes and goes through
        // IsTimeoutSeconds without a text converter. When changing a default, keep it acceptable
        // to the validator in its row and in step with any default named in its description or
        // hint.
        const Row rows[] = {
            {Names::LockingExtensions, Text(lockingDefault), Def::Immediate, Def::Yes, 0,
             Def::ClientSide, LocalAndGlobal, &IsText, Converters::None, texts.lockingExtensions,
             texts.lockingExtensionsHint},
            {Names::HighContentionLockingExtensions, Text(HighContentionExtensions), Def::Immediate,
             Def::Yes, 1, Def::ClientSide, LocalAndGlobal, &IsText, Converters::None,
             texts.highContention, texts.highContentionHint},
            {Names::FileLocking, Uint32(1), Def::AfterRestart, Def::Yes, 1, Def::ClientSide,
             LocalAndGlobal, &IsUint32Flag, Converters::None, texts.fileLocking, FlagHint},
            {Names::IoTimeout, Uint32(150), Def::AfterRestart, Def::Yes, 1, Def::ClientSide,
             LocalAndGlobal, &IsTimeoutSeconds, Converters::None, texts.ioTimeout,
             texts.ioTimeoutHint},
            {Names::ReadAhead, Uint32(1048576), Def::AfterRestart, Def::Yes, 1, Def::ClientSide,
             LocalAndGlobal, &IsUint32, Converters::None,
             std::string("Windows only. The read-ahead size in bytes.") + ReadAheadDetails,
             ReadAheadHint},
            {Names::WindowsPermissions, Uint32(1), Def::AfterRestart, Def::Admin, 0,
             Def::ClientSide, LocalAndGlobal, &IsUint32Flag, Converters::None,
             texts.windowsPermissions, FlagHint},
            {MountSettingNames::MountPointLinux, Text(""), Def::AfterRestart, Def::Yes, 0,
             Def::ClientSide, LocalAndGlobal, &IsText, Converters::None, texts.mountPointLinux,
             texts.mountPointLinuxHint},
            {MountSettingNames::MountPointOSX, Text(""), Def::AfterRestart, Def::Yes, 0,
             Def::ClientSide, LocalAndGlobal, &IsText, Converters::None, texts.mountPointOsx,
             texts.mountPointOsxHint},
            {MountSettingNames::MountPointiOS, Text(""), Def::Immediate, Def::No, 2,
             Def::ClientSide, LocalAndGlobal, nullptr, Converters::None, texts.mountPointIos, ""},
            {MountSettingNames::MountPointAndroid, Text(""), Def::Immediate, Def::No, 2,
             Def::ClientSide, LocalAndGlobal, nullptr, Converters::None, texts.mountPointAndroid,
             ""},
            {MountSettingNames::MountPointWindows, Text(""), Def::AfterRestart, Def::Yes, 0,
             Def::ClientSide, LocalAndGlobal, &IsTextNotOneByte, Converters::None,
             texts.mountPointWindows, texts.mountPointWindowsHint},
            {MountSettingNames::MountPointWindowsLabel, Text(DefaultWindowsLabel),
             Def::AfterRestart, Def::Yes, 0, Def::ClientSide, LocalAndGlobal,
             &IsTextOfAtMost32Bytes, Converters::None, texts.windowsLabel, texts.windowsLabelHint},
            {Names::DefaultMountPointScheme,
             Text(MountPointSchemeToString(MountPointScheme::UserHome)), Def::AfterRestart,
             Def::Admin, 0, Def::None, LocalAndGlobal, &IsMountPointSchemeName, Converters::None,
             texts.defaultMountPointScheme, MountPointSchemeHint()},
            {Names::RootPoint, Text(""), Def::AfterRestart, Def::Yes, 0, Def::ClientSide,
             LocalAndGlobal, &AcceptsAnything, Converters::None, texts.rootPoint,
             texts.rootPointHint},
            {Names::PinnedEntries, EmptyList(), Def::Immediate, Def::No, 2, Def::ClientSide,
             LocalAndGlobal, &IsList, Converters::None, texts.pinnedEntries,
             texts.pinnedEntriesHint},
            {Names::ForbidSpecialCharacters, Uint32(0), Def::Immediate, Def::Yes, 0, Def::None,
             LocalAndGlobal, &IsUint32Flag, Converters::Bool, texts.forbidSpecialCharacters,
             texts.forbidSpecialCharactersHint},
            {Names::DriverDebugLogs, Uint32(0), Def::AfterRestart, Def::Yes, 1, Def::ClientSide,
             LocalAndGlobal, &IsUint32Flag, Converters::None, texts.driverDebugLogs,
             OffByDefaultHint},
            {Names::MultiLoginEnabled, Uint32(0), Def::Immediate, Def::Yes, 2, Def::None,
             GlobalOnly, &IsUint32Flag, Converters::None, texts.multiLogin, OffByDefaultHint},
            {Names::AuditDirCryptoKey, Text(""), Def::Immediate, Def::No, 2, Def::ClientSide,
             GlobalOnly, &IsWholeKeys, Converters::None, texts.auditDirCryptoKey,
             texts.auditDirCryptoKeyHint},
            {Names::ValidateExtendedAttributes, Uint32(1), Def::Immediate, Def::Yes, 1, Def::None,
             LocalAndGlobal, &IsUint32Flag, Converters::None,
             "macOS only (Before Sequoia). Working with files containing any extended attribute "
             "with size greater than 512KiB before Sonoma and 4MiB on Sonoma will result in a "
             "termination of the file operation.",
             "0 = disabled, 1 = enabled (default)"},
            {MountSettingNames::FuseAllowOtherLinux, Uint32(0), Def::AfterRestart, Def::Yes, 0,
             Def::None, LocalAndGlobal, &IsUint32Flag, Converters::Bool, texts.fuseAllowOther,
             OffByDefaultHint},
            {Names::MountType, Text(MountTypeToString(::MountType::Smb)), Def::AfterRestart,
             Def::Yes, 2, Def::None, LocalAndGlobal, &IsMountTypeName, Converters::None,
             "macOs only. Mount using either the kernel FUSE driver or SMB.", MountTypeHint()},
        };
        SettingDefinitionList list;
        for (const Row& row : rows)
        {
            list.push_back(MakeDefinition(row));
        }
        return list;
    }();
    return definitions;
}

// Built like the actor list. Its limits share one shape: a 64-bit default of 0, which means no
// limit, immediate effect, not editable, global scope and no validator. The last row is no limit
// but the access mode, a 32-bit flag with a validator.
const SettingDefinitionList& GetFileSystemLimitSettings()
{
    using namespace FileSystemSettingsLocal;
    static const SettingDefinitionList definitions = [] {
        using Def = SettingDefinition;
        // For the three size rows, which convert sizes with units; the two count rows have no
        // converter and leave the hint empty.
        const char* const sizeUnits = "Supported units: B, MB, GB, TB.";
        // The access mode's 0 and 1 line up with the first two states of AccessModeFromState,
        // read-write and read-only, so the default of 0 corresponds to a writable filespace.
        const Row rows[] = {
            {Names::MaxFsSize, Uint64(0), Def::Immediate, Def::No, 0, Def::None, GlobalOnly,
             nullptr, Converters::DataSize, LimitDescription("Sets the maximum file system size."),
             sizeUnits},
            {Names::MaxFsEntries, Uint64(0), Def::Immediate, Def::No, 0, Def::None, GlobalOnly,
             nullptr, Converters::None,
             LimitDescription("Maximum number of entries (files + directories + symlinks)."), ""},
            {Names::MaxStorageSize, Uint64(0), Def::Immediate, Def::No, 0, Def::None, GlobalOnly,
             nullptr, Converters::DataSize,
             LimitDescription("Sets the maximum object storage consumed by user data."), sizeUnits},
            {Names::MaxExternalFilesSize, Uint64(0), Def::Immediate, Def::No, 0, Def::None,
             GlobalOnly, nullptr, Converters::DataSize,
             LimitDescription("Sets the maximum total size of external files."), sizeUnits},
            {Names::MaxExternalFilesCount, Uint64(0), Def::Immediate, Def::No, 0, Def::None,
             GlobalOnly, nullptr, Converters::None,
             LimitDescription("Sets the maximum number of external files."), ""},
            {Names::FileSystemAccessMode, Uint32(0), Def::Immediate, Def::No, 2, Def::None,
             GlobalOnly, &IsUint32Flag, Converters::Bool,
             "Indicates whether the filespace is put in read-only mode",
             DescribeFileSystemAccessModes()},
        };
        SettingDefinitionList list;
        for (const Row& row : rows)
        {
            list.push_back(MakeDefinition(row));
        }
        return list;
    }();
    return definitions;
}

namespace V6 {

// A complete table of its own, not a patch of the current one, so a row changed in one list has to
// be considered for the other. Here RootPoint takes effect immediately, DefaultMountPointScheme
// and ForbidSpecialCharacters are marked ClientSide, ForbidSpecialCharacters has no Bool
// converter, and FuseAllowOtherLinux is not editable and has level 2. ForcePathsNfdForm exists
// only in this list.
const SettingDefinitionList& GetFileSystemActorSettingsV6()
{
    using namespace FileSystemSettingsLocal;
    static const SettingDefinitionList definitions = [] {
        using Def = SettingDefinition;
        const SharedTexts texts;
        const std::string lockingDefault = LockingExtensionsDefault();
        // ReadAhead comes last here, not after IoTimeout, and its description opens with a
        // different sentence before the shared details, so neither the positions nor all the texts
        // match the current actor list.
        const Row rows[] = {
            {Names::LockingExtensions, Text(lockingDefault), Def::Immediate, Def::Yes, 0,
             Def::ClientSide, LocalAndGlobal, &IsText, Converters::None, texts.lockingExtensions,
             texts.lockingExtensionsHint},
            {Names::HighContentionLockingExtensions, Text(HighContentionExtensions), Def::Immediate,
             Def::Yes, 1, Def::ClientSide, LocalAndGlobal, &IsText, Converters::None,
             texts.highContention, texts.highContentionHint},
            {Names::FileLocking, Uint32(1), Def::AfterRestart, Def::Yes, 1, Def::ClientSide,
             LocalAndGlobal, &IsUint32Flag, Converters::None, texts.fileLocking, FlagHint},
            {Names::IoTimeout, Uint32(150), Def::AfterRestart, Def::Yes, 1, Def::ClientSide,
             LocalAndGlobal, &IsTimeoutSeconds, Converters::None, texts.ioTimeout,
             texts.ioTimeoutHint},
            {Names::WindowsPermissions, Uint32(1), Def::AfterRestart, Def::Admin, 0,
             Def::ClientSide, LocalAndGlobal, &IsUint32Flag, Converters::None,
             texts.windowsPermissions, FlagHint},
            {MountSettingNames::MountPointLinux, Text(""), Def::AfterRestart, Def::Yes, 0,
             Def::ClientSide, LocalAndGlobal, &IsText, Converters::None, texts.mountPointLinux,
             texts.mountPointLinuxHint},
            {MountSettingNames::MountPointOSX, Text(""), Def::AfterRestart, Def::Yes, 0,
             Def::ClientSide, LocalAndGlobal, &IsText, Converters::None, texts.mountPointOsx,
             texts.mountPointOsxHint},
            {MountSettingNames::MountPointiOS, Text(""), Def::Immediate, Def::No, 2,
             Def::ClientSide, LocalAndGlobal, nullptr, Converters::None, texts.mountPointIos, ""},
            {MountSettingNames::MountPointAndroid, Text(""), Def::Immediate, Def::No, 2,
             Def::ClientSide, LocalAndGlobal, nullptr, Converters::None, texts.mountPointAndroid,
             ""},
            {MountSettingNames::MountPointWindows, Text(""), Def::AfterRestart, Def::Yes, 0,
             Def::ClientSide, LocalAndGlobal, &IsTextNotOneByte, Converters::None,
             texts.mountPointWindows, texts.mountPointWindowsHint},
            {MountSettingNames::MountPointWindowsLabel, Text(DefaultWindowsLabel),
             Def::AfterRestart, Def::Yes, 0, Def::ClientSide, LocalAndGlobal,
             &IsTextOfAtMost32Bytes, Converters::None, texts.windowsLabel, texts.windowsLabelHint},
            {Names::DefaultMountPointScheme,
             Text(MountPointSchemeToString(MountPointScheme::UserHome)), Def::AfterRestart,
             Def::Admin, 0, Def::ClientSide, LocalAndGlobal, &IsMountPointSchemeName,
             Converters::None, texts.defaultMountPointScheme, MountPointSchemeHint()},
            {Names::RootPoint, Text(""), Def::Immediate, Def::Yes, 0, Def::ClientSide,
             LocalAndGlobal, &AcceptsAnything, Converters::None, texts.rootPoint,
             texts.rootPointHint},
            {Names::PinnedEntries, EmptyList(), Def::Immediate, Def::No, 2, Def::ClientSide,
             LocalAndGlobal, &IsList, Converters::None, texts.pinnedEntries,
             texts.pinnedEntriesHint},
            {Names::ForbidSpecialCharacters, Uint32(0), Def::Immediate, Def::Yes, 0,
             Def::ClientSide, LocalAndGlobal, &IsUint32Flag, Converters::None,
             texts.forbidSpecialCharacters, texts.forbidSpecialCharactersHint},
            {Names::DriverDebugLogs, Uint32(0), Def::AfterRestart, Def::Yes, 1, Def::ClientSide,
             LocalAndGlobal, &IsUint32Flag, Converters::None, texts.driverDebugLogs,
             OffByDefaultHint},
            {Names::MultiLoginEnabled, Uint32(0), Def::Immediate, Def::Yes, 2, Def::None,
             GlobalOnly, &IsUint32Flag, Converters::None, texts.multiLogin, OffByDefaultHint},
            {Names::AuditDirCryptoKey, Text(""), Def::Immediate, Def::No, 2, Def::ClientSide,
             GlobalOnly, &IsWholeKeys, Converters::None, texts.auditDirCryptoKey,
             texts.auditDirCryptoKeyHint},
            {Names::ForcePathsNfdForm, Uint32(0), Def::AfterRestart, Def::Yes, 2, Def::None,
             LocalAndGlobal, &IsUint32Flag, Converters::Bool,
             "Specifies whether filenames should always use NFD Unicode normalization. Enforcing "
             "Unicode normalization may improve user experience when using non-Latin characters "
             "across different software solutions or operating systems. Important: Normalize all "
             "filenames to NFD before enabling this setting (through macfuse mountpoint). "
             "Switching on the setting may hide some files with non-ascii characters if the "
             "filenames haven\u2019t been normalized in advance.",
             OffByDefaultHint},
            {MountSettingNames::FuseAllowOtherLinux, Uint32(0), Def::AfterRestart, Def::No, 2,
             Def::None, LocalAndGlobal, &IsUint32Flag, Converters::Bool, texts.fuseAllowOther,
             OffByDefaultHint},
            {Names::ReadAhead, Uint32(1048576), Def::AfterRestart, Def::Yes, 1, Def::ClientSide,
             LocalAndGlobal, &IsUint32, Converters::None,
             std::string("Windows only. Sets the read-ahead size in bytes.") + ReadAheadDetails,
             ReadAheadHint},
        };
        SettingDefinitionList list;
        for (const Row& row : rows)
        {
            // Goes through the same MakeDefinition as the other two lists, so a change in how
            // validators or converters are attached reaches the V6 settings as well.
            list.push_back(MakeDefinition(row));
        }
        return list;
    }();
    return definitions;
}

} // namespace V6

} // namespace Config
