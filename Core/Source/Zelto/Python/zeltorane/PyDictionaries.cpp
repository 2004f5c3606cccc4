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

// A dictionary holding every key of an entry, in their order, each mapped to None; kept until the
// process ends. A copy of it takes the whole key table at once, and setting a key it holds
// replaces the value in place, where a dictionary built key by key grew its table twice per entry.
// REQUIRES: the interpreter lock is held.
PyObject* EntryDictTemplate()
{
    static PyObject* const dictTemplate = [] {
        py::dict made = NewDict();
        for (std::size_t index = 0; index < entryDictKeyTexts.size(); ++index)
        {
            made[KeyOf(static_cast<EntryDictKey>(index))] = py::none();
        }
        return made.release().ptr();
    }();
    return dictTemplate;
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
    // Strict UTF-8: a name that does not decode raises UnicodeDecodeError.
    dict[KeyOf(EntryDictKey::Name)] = py::str(entry.name);
    dict[KeyOf(EntryDictKey::Size)] = py::int_(entry.size);
    dict[KeyOf(EntryDictKey::CreationTime)] = py::int_(entry.creationTime);
    dict[KeyOf(EntryDictKey::UpdateTime)] = py::int_(entry.updateTime);
    dict[KeyOf(EntryDictKey::SnapshotId)] = py::int_(static_cast<std::uint32_t>(entry.snapshotId));
    dict[KeyOf(EntryDictKey::IsFile)] = py::bool_(entry.type == FsEntry::Type::File);
    dict[KeyOf(EntryDictKey::IsDir)] = py::bool_(entry.type == FsEntry::Type::Directory);
    dict[KeyOf(EntryDictKey::IsLink)] = py::bool_(entry.type == FsEntry::Type::Link);
    dict[KeyOf(EntryDictKey::IsRoot)] = py::bool_(entry.isRoot);
    dict[KeyOf(EntryDictKey::IsShare)] = py::bool_(entry.isShare);
    dict[KeyOf(EntryDictKey::Type)] = py::str(TypeName(entry.type));
    dict[KeyOf(EntryDictKey::FileId)] = py::str(entry.fileId.ToString());
    dict[KeyOf(EntryDictKey::FileIdExternal)] =
        py::int_(static_cast<std::uint64_t>(entry.fileId.Hash()));
    dict[KeyOf(EntryDictKey::UnixUid)] = py::int_(entry.unixUserId);
    dict[KeyOf(EntryDictKey::UnixGid)] = py::int_(entry.unixGroupId);
    dict[KeyOf(EntryDictKey::UnixMode)] = py::int_(entry.unixMode);
    dict[KeyOf(EntryDictKey::WindowsAttributes)] = py::int_(entry.windowsAttributes);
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
