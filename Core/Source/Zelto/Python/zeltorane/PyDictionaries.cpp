#include "Zelto/Python/zeltorane/PyDictionaries.h"

#include <array>
#include <cstddef>
#include <stdexcept>

namespace py = pybind11;

namespace PyDictionariesLocal {

py::dict NewDict()
{
    PyObject* object = PyDict_New();
    if (!object)
    {
        PyErr_Clear();
        throw std::runtime_error("Could not allocate dict object!");
    }
    return py::reinterpret_steal<py::dict>(object);
}

const char* TypeName(FsEntry::Type type)
{
    switch (type)
    {
    case FsEntry::Type::File:
        return "file";
    case FsEntry::Type::Directory:
        return "dir";
    case FsEntry::Type::Link:
        return "link";
    default:
        return "unknown";
    }
}

// Counts go out as the signed numbers the Python API has always shown.
py::int_ Signed(std::uint64_t value)
{
    return py::int_(static_cast<std::int64_t>(value));
}

// The keys of an entry's dictionary, in their order there.
enum class EntryDictKey : std::size_t
{
    Name,
    Size,
    CreationTime,
    UpdateTime,
    SnapshotId,
    IsFile,
    IsDir,
    IsLink,
    IsRoot,
    IsShare,
    Type,
    FileId,
    FileIdExternal,
    UnixUid,
    UnixGid,
    UnixMode,
    WindowsAttributes,
    Count
};

constexpr std::array<const char*, static_cast<std::size_t>(EntryDictKey::Count)> entryDictKeyTexts =
    {"name",
     "size",
     "creation_time",
     "update_time",
     "snapshot_id",
     "is_file",
     "is_dir",
     "is_link",
     "is_root",
     "is_share",
     "type",
     "file_id",
     "file_id_external",
     "unix_uid",
     "unix_gid",
     "unix_mode",
     "windows_attributes"};

// Made once and interned, then kept until the process ends: every get_entry and every row of a
// listing made all seventeen key strings again, and hashed each of them, for every entry.
// REQUIRES: the interpreter lock is held.
pybind11::handle KeyOf(EntryDictKey key)
{
    static const std::array<PyObject*, entryDictKeyTexts.size()> keys = [] {
        std::array<PyObject*, entryDictKeyTexts.size()> made{};
        for (std::size_t index = 0; index < made.size(); ++index)
        {
            made[index] = PyUnicode_InternFromString(entryDictKeyTexts[index]);
            if (made[index] == nullptr)
            {
                for (std::size_t done = 0; done < index; ++done)
                {
                    Py_DECREF(made[done]);
                }
                throw pybind11::error_already_set();
            }
        }
        return made;
    }();
    return keys[static_cast<std::size_t>(key)];
}

// The keys an entry's dictionary holds False or 0 under until the entry says otherwise. Most
// entries of a listing are files that are not roots, shares or links, and many are empty: each
// such value is left as the copy brought it, the same object a new False or 0 would be.
bool IsFalseByDefault(EntryDictKey key)
{
    switch (key)
    {
    case EntryDictKey::IsFile:
    case EntryDictKey::IsDir:
    case EntryDictKey::IsLink:
    case EntryDictKey::IsRoot:
    case EntryDictKey::IsShare:
        return true;
    default:
        return false;
    }
}

bool IsZeroByDefault(EntryDictKey key)
{
    switch (key)
    {
    case EntryDictKey::Size:
    case EntryDictKey::CreationTime:
    case EntryDictKey::UpdateTime:
    case EntryDictKey::UnixMode:
    case EntryDictKey::WindowsAttributes:
        return true;
    default:
        return false;
    }
}

// A dictionary holding every key of an entry, in their order, each mapped to its default (False,
// 0, or None for a value every entry sets); kept until the process ends. A copy of it takes the
// whole key table at once, and setting a key it holds replaces the value in place, where a
// dictionary built key by key grew its table twice per entry.
// REQUIRES: the interpreter lock is held.
PyObject* EntryDictTemplate()
{
    static PyObject* const dictTemplate = [] {
        py::dict made = NewDict();
        for (std::size_t index = 0; index < entryDictKeyTexts.size(); ++index)
        {
            const auto key = static_cast<EntryDictKey>(index);
            py::object value = py::none();
            if (IsFalseByDefault(key))
            {
                value = py::bool_(false);
            }
            else if (IsZeroByDefault(key))
            {
                value = py::int_(0);
            }
            made[KeyOf(key)] = value;
        }
        return made.release().ptr();
    }();
    return dictTemplate;
}

// The type's name as a Python string, made once and interned, kept until the process ends.
// REQUIRES: the interpreter lock is held.
pybind11::handle TypeNameOf(FsEntry::Type type)
{
    static const std::array<PyObject*, 5> names = [] {
        std::array<PyObject*, 5> made{};
        for (std::size_t index = 0; index < made.size(); ++index)
        {
            made[index] = PyUnicode_InternFromString(TypeName(static_cast<FsEntry::Type>(index)));
            if (made[index] == nullptr)
            {
                for (std::size_t done = 0; done < index; ++done)
                {
                    Py_DECREF(made[done]);
                }
                throw pybind11::error_already_set();
            }
        }
        return made;
    }();
    const auto index = static_cast<std::size_t>(type);
    return index < names.size() ? names[index] : names[0];
}

// Puts the value under the key of an entry dictionary; throws the Python error when the
// dictionary cannot take it.
void Put(PyObject* dict, EntryDictKey key, pybind11::handle value)
{
    if (PyDict_SetItem(dict, KeyOf(key).ptr(), value.ptr()) != 0)
    {
        throw pybind11::error_already_set();
    }
}

void PutFlag(PyObject* dict, EntryDictKey key, bool value)
{
    if (value)
    {
        Put(dict, key, Py_True);
    }
}

void PutCount(PyObject* dict, EntryDictKey key, std::uint64_t value)
{
    if (value != 0 || !IsZeroByDefault(key))
    {
        Put(dict, key, py::int_(value));
    }
}

// A new entry dictionary with every key in place.
py::dict NewEntryDict()
{
    PyObject* object = PyDict_Copy(EntryDictTemplate());
    if (!object)
    {
        PyErr_Clear();
        throw std::runtime_error("Could not allocate dict object!");
    }
    return py::reinterpret_steal<py::dict>(object);
}

} // namespace PyDictionariesLocal

using namespace PyDictionariesLocal;

py::dict EntryToDict(const FsEntry& entry)
{
    py::dict dict = NewEntryDict();
    PyObject* const made = dict.ptr();
    // Strict UTF-8: a name that does not decode raises UnicodeDecodeError.
    Put(made, EntryDictKey::Name, py::str(entry.name));
    PutCount(made, EntryDictKey::Size, entry.size);
    PutCount(made, EntryDictKey::CreationTime, entry.creationTime);
    PutCount(made, EntryDictKey::UpdateTime, entry.updateTime);
    Put(made, EntryDictKey::SnapshotId, py::int_(static_cast<std::uint32_t>(entry.snapshotId)));
    PutFlag(made, EntryDictKey::IsFile, entry.type == FsEntry::Type::File);
    PutFlag(made, EntryDictKey::IsDir, entry.type == FsEntry::Type::Directory);
    PutFlag(made, EntryDictKey::IsLink, entry.type == FsEntry::Type::Link);
    PutFlag(made, EntryDictKey::IsRoot, entry.isRoot);
    PutFlag(made, EntryDictKey::IsShare, entry.isShare);
    Put(made, EntryDictKey::Type, TypeNameOf(entry.type));
    Put(made, EntryDictKey::FileId, py::str(entry.fileId.ToString()));
    Put(made, EntryDictKey::FileIdExternal,
        py::int_(static_cast<std::uint64_t>(entry.fileId.Hash())));
    PutCount(made, EntryDictKey::UnixUid, entry.unixUserId);
    PutCount(made, EntryDictKey::UnixGid, entry.unixGroupId);
    PutCount(made, EntryDictKey::UnixMode, entry.unixMode);
    PutCount(made, EntryDictKey::WindowsAttributes, entry.windowsAttributes);
    return dict;
}

py::list EntriesToList(const std::vector<FsEntry>& entries)
{
    PyObject* object = PyList_New(static_cast<Py_ssize_t>(entries.size()));
    if (!object)
    {
        PyErr_Clear();
        throw std::runtime_error("Could not allocate list object!");
    }
    // Every slot starts empty and the list frees only the ones filled, should a row throw.
    py::list list = py::reinterpret_steal<py::list>(object);
    for (std::size_t index = 0; index < entries.size(); ++index)
    {
        PyList_SET_ITEM(object, static_cast<Py_ssize_t>(index),
                        EntryToDict(entries[index]).release().ptr());
    }
    return list;
}

py::dict SizeToDict(const FsSize& size)
{
    py::dict dict = NewDict();
    dict["entries"] = Signed(size.entries);
    dict["data"] = Signed(size.data);
    dict["storage"] = Signed(size.storage);
    dict["external_files_size"] = Signed(size.externalFilesSize);
    dict["external_files_count"] = Signed(size.externalFilesCount);
    return dict;
}

py::dict StatisticsToDict(const FsStats& statistics)
{
    py::dict entries = NewDict();
    entries["files"] = py::int_(statistics.files);
    entries["dirs"] = py::int_(statistics.directories);
    entries["symlinks"] = py::int_(statistics.links);
    py::dict dict = NewDict();
    dict["entries"] = entries;
    dict["size"] = SizeToDict(statistics.size);
    return dict;
}
