#include "FileSystem/Client/V3/ShouldSnapshotKeyFunctor.h"

#include "Common/Tuple/Tuple.h"
#include "Metadata/KvHelpers/LayoutKvHelperBase.h"

#include <boost/uuid/random_generator.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ShouldSnapshotKeyFunctorTestLocal {
namespace {

// Which key spaces a snapshot keeps, and in space 2 every layout record but the object records.
TEST(ShouldSnapshotKeyFunctorTest, KeepsTheSpacesOfTheTableAndTheLayoutButItsObjectRecords)
{
    const std::vector<bool> kept = {true, false, true,  true, false, false, false, false, true,
                                    true, false, false, true, false, false, false, true};
    V3::ShouldSnapshotKeyFunctor filter;
    for (std::size_t space = 0; space < kept.size(); ++space)
    {
        SCOPED_TRACE(space);
        EXPECT_EQ(filter(MakeTuple(static_cast<std::uint8_t>(space), std::string("k"))),
                  kept[space]);
    }
    EXPECT_TRUE(filter(MakeTuple(std::uint8_t{255})));

    const auto layout = CreateLayoutKvHelper(FilespaceVersion::V3);
    const Tuple objectRecord = layout->MakeObjectIdKey(boost::uuids::random_generator()());
    EXPECT_FALSE(filter(objectRecord));
    // A copy makes its own helper and answers the same.
    V3::ShouldSnapshotKeyFunctor copy = filter;
    EXPECT_FALSE(copy(objectRecord));
    EXPECT_TRUE(copy(MakeTuple(std::uint8_t{2}, std::uint8_t{1}, std::string("root"))));
}

TEST(ShouldSnapshotKeyFunctorTest, AKeyWithoutAUint8SpaceIsRefused)
{
    V3::ShouldSnapshotKeyFunctor filter;
    EXPECT_THROW(filter(MakeTuple(std::string("text"))), std::invalid_argument);
    EXPECT_THROW(filter(MakeTuple(std::uint32_t{3})), std::invalid_argument);
    EXPECT_THROW(filter(Tuple()), std::out_of_range);
}

} // namespace
} // namespace ShouldSnapshotKeyFunctorTestLocal
