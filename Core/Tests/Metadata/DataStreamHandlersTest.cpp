#include "Common/BasicTypes/InvalidConfigException.h"
#include "Common/ThrownMessage.h"
#include "Metadata/DataStream/DataStreamHandlersBuilder.h"
#include "Metadata/DataStream/NullDataStreamReader.h"
#include "Metadata/DataStream/NullDataStreamWriter.h"
#include "Metadata/MetadataTestSupport.h"

#include <typeinfo>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace DataStreamHandlersTestLocal {

using namespace MetadataTest;

namespace {

TEST(DataStreamHandlersTest, UnsetVersionIsAnInvalidConfiguration)
{
    const DataStreamHandlersBuilder::Params unset{FilespaceVersion::Unknown};
    EXPECT_EQ(ThrownMessage<InvalidConfigException>(
                  [&] { DataStreamHandlersBuilder::BuildReader(unset, {}); }),
              "Invalid configuration.");
    EXPECT_EQ(ThrownMessage<InvalidConfigException>(
                  [&] { DataStreamHandlersBuilder::BuildWriter(unset, {}); }),
              "Invalid configuration.");
}

TEST(DataStreamHandlersTest, EveryKnownVersionGetsTheInertPair)
{
    bool called = false;
    DataStreamHandlersBuilder::ReaderInterface readerInterface{
        [&](const FileId&, std::uint64_t, BasicMutableBuffer*) {
            called = true;
            return std::uint64_t{5};
        },
        [&](const FileId&) {
            called = true;
            return std::uint64_t{5};
        }};
    for (const std::uint16_t version : {3, 4, 6, 7, 8, 9, 10, 11, 12})
    {
        SCOPED_TRACE(version);
        const DataStreamHandlersBuilder::Params params{FilespaceVersion(version)};
        const auto reader = DataStreamHandlersBuilder::BuildReader(params, readerInterface);
        const auto writer = DataStreamHandlersBuilder::BuildWriter(params, {});
        const auto& builtReader = *reader;
        const auto& builtWriter = *writer;
        EXPECT_EQ(typeid(builtReader), typeid(NullDataStreamReader));
        EXPECT_EQ(typeid(builtWriter), typeid(NullDataStreamWriter));

        std::string bytes = "keep";
        BasicMutableBuffer out(bytes.data(), bytes.size());
        EXPECT_EQ(reader->Read({F, 0, false}, out), 0u);
        EXPECT_EQ(bytes, "keep");
        EXPECT_EQ(reader->GetSize(F), 0u);

        FileId stream = L;
        writer->Write({"name", Bytes("value"), 0, false, F, std::nullopt}, &stream);
        EXPECT_EQ(stream, L);
        EXPECT_FALSE(writer->ShouldUseDataStream("name", 1u << 30));
    }
    EXPECT_FALSE(called);
}

} // namespace

} // namespace DataStreamHandlersTestLocal
