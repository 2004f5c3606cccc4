#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"

using namespace KvHelperSupport;

namespace {

constexpr std::uint8_t Space = MetadataKeySpace::DataStores;
constexpr std::uint8_t DataStoreKind = 1;
constexpr std::uint8_t RekeyKind = 2;
constexpr std::uint8_t KeyIdKind = 10;
constexpr std::uint8_t LinkedFileKind = 11;
constexpr std::uint8_t SingleObjectFileKind = 20;
constexpr std::uint8_t S3Kind = 0;

} // namespace

namespace ExternalFilesKvHelper {

namespace DataStores {

Tuple MakeKey(const std::string& name)
{
    return MakeAdaptiveTuple(Space, DataStoreKind, std::string_view(name));
}

TupleRange MakeRange()
{
    return MakePrefixRange(MakeAdaptiveTuple(Space, DataStoreKind));
}

Tuple MakeValue(const DataStoreKeyId& keyId, const DataStore& dataStore)
{
    const S3DataStore& s3 = std::get<S3DataStore>(dataStore);
    const Tuple settings = MakeAdaptiveTuple(
        std::string_view(s3.bucketName), std::string_view(s3.region), std::string_view(s3.endpoint),
        s3.useHttps, static_cast<std::uint8_t>(s3.useVirtualAddressing ? 1 : 0),
        s3.urlExpirationMinutes);
    const Tuple credentials = MakeAdaptiveTuple(keyId, std::string_view(s3.accessKeyId),
                                                static_cast<const ConstTuple&>(s3.hubSecretKey),
                                                static_cast<const ConstTuple&>(s3.adminSecretKey));
    return MakeAdaptiveTuple(static_cast<std::uint8_t>(dataStore.index()),
                             static_cast<const ConstTuple&>(settings),
                             static_cast<const ConstTuple&>(credentials));
}

DataStore ParseValue(const ConstTuple& value)
{
    ElementReader reader(value);
    const std::uint8_t kind = LowByte(reader.Next());
    const ConstTuple settings = AsTuple(reader.Next());
    const ConstTuple credentials = AsTuple(reader.Next());
    if (kind != S3Kind)
    {
        THROW_EXCEPTION(NotImplementedException(), "data store kind", kind);
    }

    S3DataStore s3;
    ElementReader settingsReader(settings);
    s3.bucketName = PayloadString(settingsReader.Next());
    s3.region = PayloadString(settingsReader.Next());
    s3.endpoint = PayloadString(settingsReader.Next());
    s3.useHttps = LowByte(settingsReader.Next());
    s3.useVirtualAddressing = settingsReader.Next().GetWord() != 0;
    s3.urlExpirationMinutes = static_cast<std::uint32_t>(settingsReader.Next().GetWord());

    ElementReader credentialsReader(credentials);
    credentialsReader.Skip();
    s3.accessKeyId = PayloadString(credentialsReader.Next());
    s3.hubSecretKey.Assign(AsTuple(credentialsReader.Next()));
    s3.adminSecretKey.Assign(AsTuple(credentialsReader.Next()));
    return DataStore(std::move(s3));
}

std::string ParseName(const ConstTuple& key)
{
    return PayloadString(key.Get(2));
}

DataStoreKeyId ParseKeyId(const ConstTuple& value)
{
    return AsTuple(value.Get(2)).Get(0).AsUuid();
}

} // namespace DataStores

namespace DataStoreIds {

Tuple MakeKey(const DataStoreKeyId& keyId)
{
    return MakeAdaptiveTuple(Space, KeyIdKind, keyId);
}

std::string ParseValue(const ConstTuple& value)
{
    return PayloadString(value.Get(0));
}

} // namespace DataStoreIds

namespace Rekeys {

Tuple MakeKey(const DataStoreRekeyKey& key)
{
    return MakeAdaptiveTuple(Space, RekeyKind, std::string_view(key.name), key.keyId);
}

Tuple MakePendingValue(const std::string& accessKeyId)
{
    return MakeAdaptiveTuple(std::uint64_t{0}, std::string_view(accessKeyId));
}

Tuple MakeCompletedValue(std::uint64_t completedAtMs)
{
    return MakeAdaptiveTuple(completedAtMs, TupleElement::AnySuffix());
}

TupleRange MakeRange()
{
    return MakePrefixRange(MakeAdaptiveTuple(Space, RekeyKind));
}

TupleRange MakeRange(const std::string& name)
{
    return MakePrefixRange(MakeAdaptiveTuple(Space, RekeyKind, std::string_view(name)));
}

DataStoreRekeyKey ParseKey(const ConstTuple& key)
{
    ElementReader reader(key);
    reader.Skip();
    reader.Skip();
    DataStoreRekeyKey parsed;
    parsed.name = PayloadString(reader.Next());
    parsed.keyId = reader.Next().AsUuid();
    return parsed;
}

std::uint64_t ParseCompletionTime(const ConstTuple& value)
{
    return value.Get(0).GetWord();
}

} // namespace Rekeys

namespace LinkedFiles {

Tuple MakeKey(const DataStoreKeyId& keyId, const FileId& file)
{
    return MakeAdaptiveTuple(Space, LinkedFileKind, keyId, file);
}

Tuple MakeValue()
{
    return Tuple();
}

} // namespace LinkedFiles

namespace SingleObjectFiles {

Tuple MakeKey(std::uint64_t group, const FileId& file)
{
    return MakeAdaptiveTuple(Space, SingleObjectFileKind, group, file);
}

TupleRange MakeKeyRange(std::uint64_t group, const FileId& file)
{
    return MakeSingleKeyRange(MakeKey(group, file));
}

Tuple MakeValue()
{
    return Tuple();
}

TupleRange MakeRange()
{
    return MakePrefixRange(MakeAdaptiveTuple(Space, SingleObjectFileKind));
}

} // namespace SingleObjectFiles

namespace Telemetry {

Tuple MakeNamePayload(const std::string& name)
{
    return MakeAdaptiveTuple(std::string_view(name));
}

Tuple MakeAddPayload(const std::string& name, std::uint32_t urlExpirationMinutes)
{
    return MakeAdaptiveTuple(std::string_view(name), urlExpirationMinutes);
}

} // namespace Telemetry

} // namespace ExternalFilesKvHelper
