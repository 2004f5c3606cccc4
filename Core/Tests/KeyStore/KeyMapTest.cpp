/*
 * Checks a map built in layers, where freezing the current state yields a layer that later writes
 * do not alter. Deletes hide older values with tombstones, and cursors merge the layers into one
 * ordered walk in either direction. The first tests fix single rules on up to three keys. The last
 * one runs random histories and compares the map and its frozen layers with std::map after each
 * step.
 */
#include "KeyStore/MemKeyStore/KeyMap.h"

#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>

namespace {

// Under the tuple order NumberKey sorts by number, which lets the random test compare walks
// directly with a std::map keyed by integers.
std::shared_ptr<KeyComparator> Order()
{
    return std::make_shared<TupleKeyComparator>();
}

// Every live entry from `from` on, in one direction; every other step places the walk afresh
// after the current key, as an iterator does after a merge, which must not change the walk.
template <bool Reverse>
Records Walk(const KeyMap& layer, const std::string& from)
{
    Records records;
    KeyMap::Cursor<Reverse> cursor;
    // The size is read after an entry has been added: after the first entry the walk goes on with
    // SeekAfter, after the second with Next, and so on in turn. The argument of SeekAfter is the
    // key of the old position, which is replaced only once the call has returned.
    for (auto position = cursor.Seek(layer, Bytes(from)); !position.IsEnd();
         position = records.size() % 2 == 0 ? cursor.Next()
                                            : cursor.SeekAfter(layer, position.key->GetMemRange()))
    {
        records.emplace_back(ToString(position.key->GetMemRange()),
                             ToString(position.value->GetMemRange()));
    }
    return records;
}

// An empty start key lies before all others, so the walk covers the whole layer.
Records Forward(const KeyMap& layer, const std::string& from = "")
{
    return Walk<false>(layer, from);
}

// The bound is inclusive, and an empty one means the end of the layer: the walk starts at the last
// key.
Records Reverse(const KeyMap& layer, const std::string& bound = "")
{
    return Walk<true>(layer, bound);
}

const std::string a = TextKey("a");
const std::string b = TextKey("b");
const std::string c = TextKey("c");

TEST(KeyMapTest, AFrozenLayerKeepsWhatItSaw)
{
    KeyMap top(Order());
    top.Put(Bytes(a), Bytes(std::string("1")));
    const auto frozen = top.GetFrozenLayer();
    top.Delete(Bytes(a));
    // The delete is written above the frozen layer, so the top no longer finds the key while the
    // layer still does.
    EXPECT_EQ(top.Find(Bytes(a)), nullptr);
    ASSERT_NE(frozen->Find(Bytes(a)), nullptr);
    // Counts the keys visible from a layer, not its stored entries, so a tombstone lowers the
    // top's count to 0 and leaves the frozen one at 1.
    EXPECT_EQ(top.CountKeys(), 0);
    EXPECT_EQ(frozen->CountKeys(), 1);

    // Deleted, then put again over the older value: live once.
    top.Put(Bytes(a), Bytes(std::string("2")));
    EXPECT_EQ(top.CountKeys(), 1);
    MutableBuffer out;
    EXPECT_EQ(ToString(top.Get(Bytes(a), out)), "2");
}

TEST(KeyMapTest, DeletesLeaveTombstonesOnlyOverOlderValues)
{
    KeyMap top(Order());
    top.Delete(Bytes(a)); // no layer holds it
    EXPECT_EQ(top.CountKeys(), 0);
    const auto first = top.GetFrozenLayer();
    const auto again = top.GetFrozenLayer();
    EXPECT_EQ(first, again); // no write between: one layer

    top.Delete(Bytes(b)); // still nothing to hide: no entry
    // Getting the same layer back proves that the delete stored nothing; an entry would have
    // forced a new layer.
    EXPECT_EQ(top.GetFrozenLayer(), first);

    top.Put(Bytes(c), Bytes(std::string("3")));
    top.Delete(Bytes(c)); // a tombstone over nothing: the layer is written
    EXPECT_NE(top.GetFrozenLayer(), first);
    EXPECT_EQ(top.CountKeys(), 0);

    // A layer without parent removes instead of leaving a tombstone.
    KeyMap alone(Order());
    // This map has never been frozen, so there is no older layer whose value the delete would have
    // to hide.
    alone.Put(Bytes(a), Bytes(std::string("1")));
    alone.Delete(Bytes(a));
    const auto frozen = alone.GetFrozenLayer();
    EXPECT_TRUE(Forward(*frozen).empty());
}

TEST(KeyMapTest, MergedIterationHidesTombstonesAndPrefersNewerValues)
{
    KeyMap top(Order());
    top.Put(Bytes(a), Bytes(std::string("a0")));
    top.Put(Bytes(b), Bytes(std::string("b0")));
    top.Put(Bytes(c), Bytes(std::string("c0")));
    // Splits the writes over two layers: a0, b0 and c0 below, b1 and the tombstone for c above.
    // Every walk from here on has to merge them.
    const auto older = top.GetFrozenLayer();
    top.Put(Bytes(b), Bytes(std::string("b1")));
    top.Delete(Bytes(c));
    const Records forward{{a, "a0"}, {b, "b1"}};
    EXPECT_EQ(Forward(top), forward);
    const Records reverse{{b, "b1"}, {a, "a0"}};
    EXPECT_EQ(Reverse(top), reverse);
    // Starting at b, which is included, gives the same walk as starting at the end, because c is
    // hidden.
    EXPECT_EQ(Reverse(top, b), reverse);
    EXPECT_EQ(Forward(top, b), (Records{{b, "b1"}}));

    KeyMap empty(Order());
    // Seeking in a map without entries must give an end position at once, in both directions.
    EXPECT_TRUE(KeyMap::Cursor<false>().Seek(empty, MemRange()).IsEnd());
    EXPECT_TRUE(KeyMap::Cursor<true>().Seek(empty, MemRange()).IsEnd());
}

// The layers are a=1 at the bottom, then b=2 with a tombstone for a, then c=3. Releasing the
// middle one must keep both of its effects for the newest layer: b stays visible, and a stays
// hidden even though the oldest layer still holds it.
TEST(KeyMapTest, ReleasingAMiddleLayerMergesIt)
{
    KeyMap top(Order());
    top.Put(Bytes(a), Bytes(std::string("1")));
    auto oldest = top.GetFrozenLayer();
    top.Put(Bytes(b), Bytes(std::string("2")));
    top.Delete(Bytes(a));
    auto middle = top.GetFrozenLayer();
    top.Put(Bytes(c), Bytes(std::string("3")));
    auto newest = top.GetFrozenLayer();
    const Records before = Forward(*newest);
    EXPECT_EQ(before, (Records{{b, "2"}, {c, "3"}}));

    top.ReleaseLayer(middle);
    EXPECT_EQ(Forward(*newest), before);
    EXPECT_EQ(Reverse(*newest), (Records{{c, "3"}, {b, "2"}}));
    EXPECT_EQ(newest->CountKeys(), 2);
    // The oldest layer must not take over anything from the released one: it still has a and has
    // not gained b.
    EXPECT_EQ(Forward(*oldest), (Records{{a, "1"}}));
}

// Random puts, deletes, frozen layers taken and released, checked against std::map after every
// step, in both directions and by count.
TEST(KeyMapTest, BehavesLikeAMapThroughRandomHistories)
{
    using Model = std::map<std::uint32_t, std::string>;
    // The standard fixes the output of mt19937 for a given seed, and the code uses it without a
    // distribution, so a reported seed and step can be replayed.
    for (unsigned seed = 1; seed <= 20; ++seed)
    {
        std::mt19937 random(seed);
        KeyMap top(Order());
        Model model;
        // A frozen layer together with a copy of the model from the moment it was taken.
        struct View
        {
            std::shared_ptr<KeyMap> layer;
            Model model;
        };
        std::vector<View> views;

        // A failed ASSERT only leaves this lambda, so the caller has to ask HasFatalFailure
        // afterwards. The backward walk must be the exact reverse of the forward one.
        const auto check = [&](const KeyMap& layer, const Model& expected) {
            Records forward;
            for (const auto& [key, value] : expected)
            {
                forward.emplace_back(NumberKey(key), value);
            }
            ASSERT_EQ(Forward(layer), forward);
            ASSERT_EQ(Reverse(layer), Records(forward.rbegin(), forward.rend()));
            ASSERT_EQ(layer.CountKeys(), static_cast<std::int64_t>(expected.size()));
        };

        for (int step = 0; step < 300; ++step)
        {
            // Just 24 keys for 300 steps, so keys are often overwritten, deleted and put again
            // across layers.
            const std::uint32_t key = random() % 24;
            // Out of eight outcomes three put, two delete, and one each freezes, releases and
            // walks from a bound.
            switch (random() % 8)
            {
            case 0:
            case 1:
            case 2:
            {
                // The step number is unique within a history, so a stale value from an older layer
                // cannot pass for the current one.
                const auto value = std::to_string(step);
                top.Put(Bytes(NumberKey(key)), Bytes(value));
                model[key] = value;
                break;
            }
            case 3:
            case 4:
                top.Delete(Bytes(NumberKey(key)));
                model.erase(key);
                break;
            case 5:
                views.push_back({top.GetFrozenLayer(), model});
                break;
            case 6:
                if (!views.empty())
                {
                    // Released like the store does: merged only when no other view shares it.
                    const auto index = random() % views.size();
                    // Moved out before the erase, so this reference keeps the layer alive and the
                    // view's own no longer counts.
                    auto released = std::move(views[index].layer);
                    views.erase(views.begin() + index);
                    // Two references are this one and the one held inside the map. Freezing twice
                    // without a write between hands out the same layer, so a second view of it
                    // makes three, and the layer is then not merged.
                    if (released.use_count() == 2)
                    {
                        top.ReleaseLayer(released);
                    }
                }
                break;
            default:
            {
                // A bounded walk from a random key, both ways.
                Records forward;
                for (auto it = model.lower_bound(key); it != model.end(); ++it)
                {
                    forward.emplace_back(NumberKey(it->first), it->second);
                }
                ASSERT_EQ(Forward(top, NumberKey(key)), forward);
                Records reverse;
                // upper_bound points past the key, so stepping back before reading includes the
                // key itself if present. With keys 3 and 7, a bound of 7 gives 7, 3 and a bound of
                // 5 gives 3.
                for (auto it = model.upper_bound(key); it != model.begin();)
                {
                    --it;
                    reverse.emplace_back(NumberKey(it->first), it->second);
                }
                ASSERT_EQ(Reverse(top, NumberKey(key)), reverse);
            }
            }
            check(top, model);
            // All the views are compared again, not just the top, so a write or a release that
            // disturbs another layer is caught at the step that caused it.
            for (const auto& view : views)
            {
                check(*view.layer, view.model);
            }
            // Ends the test at the first mismatch and names the history that led to it.
            if (HasFatalFailure())
            {
                FAIL() << "seed " << seed << " step " << step;
            }
        }
    }
}

} // namespace
