#include "Zelto/Python/zeltorane/PyDictionaries.h"

#include <sstream>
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

} // namespace PyDictionariesLocal

using namespace PyDictionariesLocal;

py::dict EntryToDict(const FsEntry& entry)
{
    py::dict dict = NewDict();
    // Strict UTF-8: a name that does not decode raises UnicodeDecodeError.
    dict["name"] = py::str(entry.name);
    dict["size"] = py::int_(entry.size);
    dict["creation_time"] = py::int_(entry.creationTime);
    dict["update_time"] = py::int_(entry.updateTime);
    dict["snapshot_id"] = py::int_(static_cast<std::uint32_t>(entry.snapshotId));
    dict["is_file"] = py::bool_(entry.type == FsEntry::Type::File);
    dict["is_dir"] = py::bool_(entry.type == FsEntry::Type::Directory);
    dict["is_link"] = py::bool_(entry.type == FsEntry::Type::Link);
    dict["is_root"] = py::bool_(entry.isRoot);
    dict["is_share"] = py::bool_(entry.isShare);
    dict["type"] = py::str(TypeName(entry.type));
    std::ostringstream fileId;
    fileId << entry.fileId;
    dict["file_id"] = py::str(fileId.str());
    dict["file_id_external"] = py::int_(static_cast<std::uint64_t>(entry.fileId.Hash()));
    dict["unix_uid"] = py::int_(entry.unixUserId);
    dict["unix_gid"] = py::int_(entry.unixGroupId);
    dict["unix_mode"] = py::int_(entry.unixMode);
    dict["windows_attributes"] = py::int_(entry.windowsAttributes);
    return dict;
}

py::list EntriesToList(const std::vector<FsEntry>& entries)
{
    PyObject* object = PyList_New(0);
    if (!object)
    {
        PyErr_Clear();
        throw std::runtime_error("Could not allocate list object!");
    }
    py::list list = py::reinterpret_steal<py::list>(object);
    for (const FsEntry& entry : entries)
    {
        list.append(EntryToDict(entry));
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
