#include "Audit/Utils/Json/AuditRecordJson.h"

#include "Audit/Utils/Json/Detail.h"
#include "Audit/Utils/Json/JsonObject.h"

AuditRecord AuditRecordFromJsonLine(const std::string& line)
{
    const JsonObject root = JsonObject::Parse(line);
    const std::uint64_t timestamp = root.GetUInt64("timestamp");

    const JsonObject operationObject = root.GetObject("operation");
    const AuditOperation::Type type =
        Detail::AuditOperationTypeFromString(operationObject.GetString("action"));
    const FileId fileId = FileId::FromString(operationObject.GetString("fileId"));
    std::string entryPath = operationObject.GetString("entryPath");
    std::optional<std::string> targetPath;
    if (!operationObject.IsNull("targetPath"))
    {
        targetPath = operationObject.GetString("targetPath");
    }

    AuditRecord record(AuditFsEvent(
        AuditOperation(type, fileId, std::move(entryPath), std::move(targetPath)), timestamp));
    record.schemaVersion = root.GetString("schemaVersion");
    const JsonObject user = root.GetObject("user");
    record.user.id = user.GetString("id");
    record.user.name = user.GetString("name");
    const JsonObject device = root.GetObject("device");
    record.device.hostName = device.GetString("hostName");
    record.device.osName = device.GetString("osName");
    record.device.osVersion = device.GetString("osVersion");
    const JsonObject event = root.GetObject("event");
    record.event.filespace = event.GetString("filespace");
    record.event.filespaceUuid = event.GetString("filespaceUuid");
    record.event.nodeId = event.GetString("nodeId");
    return record;
}

std::string AuditRecordToJsonLine(const AuditRecord& record)
{
    JsonObject root = JsonObject::Create();
    root.SetUInt64("timestamp", record.timestamp);
    root.SetString("schemaVersion", record.schemaVersion);

    JsonObject device = root.AddObject("device");
    device.SetString("hostName", record.device.hostName);
    device.SetString("osName", record.device.osName);
    device.SetString("osVersion", record.device.osVersion);

    JsonObject operation = root.AddObject("operation");
    operation.SetString("action",
                        std::string(Detail::AuditOperationTypeToString(record.operation.type)));
    // Node and counter even for the nil id: FileId::ToString's "<nil>" would not read back.
    operation.SetString("fileId", record.operation.fileId.ToVersion().ToString());
    operation.SetString("entryPath", record.operation.entryPath);
    if (record.operation.targetPath.has_value())
    {
        operation.SetString("targetPath", *record.operation.targetPath);
    }

    JsonObject user = root.AddObject("user");
    user.SetString("id", record.user.id);
    user.SetString("name", record.user.name);

    JsonObject event = root.AddObject("event");
    event.SetString("filespace", record.event.filespace);
    event.SetString("filespaceUuid", record.event.filespaceUuid);
    event.SetString("nodeId", record.event.nodeId);

    std::string line = root.ToString();
    line.push_back('\n');
    return line;
}
