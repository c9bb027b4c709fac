#include "Tree/NameIndex.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace kel {
namespace {

// Adds names 1..hashes.size() with the given hashes, as the tree does: find,
// make room when the bucket is full, find again, add.
void addAll(NameIndex& index, const std::vector<std::uint32_t>& hashes)
{
    for (std::uint32_t i = 0; i < hashes.size(); ++i) {
        const std::uint32_t name = i + 1;
        const auto isName = [&](std::uint32_t first) { return first == name; };
        if (index.empty())
            index.makeRoom(hashes[i]);
        NameIndex::Place place = index.find(hashes[i], isName);
        ASSERT_EQ(NameIndex::first(place), 0u) << "name " << name << " found before it was added";
        if (!index.hasRoom(place)) {
            index.makeRoom(hashes[i]);
            place = index.find(hashes[i], isName);
            ASSERT_TRUE(index.hasRoom(place)) << "no room made for name " << name;
        }
        index.add(place, name, hashes[i]);
    }
}

// How many of the names are found where they were added.
std::size_t found(const NameIndex& index, const std::vector<std::uint32_t>& hashes)
{
    std::size_t count = 0;
    for (std::uint32_t i = 0; i < hashes.size(); ++i) {
        const std::uint32_t name = i + 1;
        count += NameIndex::first(index.find(hashes[i], [&](std::uint32_t first) { return first == name; })) == name;
    }
    return count;
}

TEST(NameIndexTest, EveryNameIsFoundWhateverItsHashesShare)
{
    // Spread hashes make buckets split; hashes that share their leading
    // bits, or are all equal, make a bucket grow instead of splitting again
    // and again (each split would double the directory).
    struct Case {
        const char* what;
        std::uint32_t names;
        std::uint32_t (*hash)(std::uint32_t);
    };
    const Case cases[] = {
        {"spread", 200'000, [](std::uint32_t i) { return i * 0x9E3779B9u; }},
        {"leading 20 bits shared", 60'000, [](std::uint32_t i) { return 0xABCDE000u | (i * 0x9E3779B9u) >> 20; }},
        {"one bit apart in the last place", 2'000, [](std::uint32_t i) { return 0x80000000u | (i & 1); }},
        {"all equal", 2'000, [](std::uint32_t) { return 0x12345678u; }},
        {"sequential", 100'000, [](std::uint32_t i) { return i; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint32_t> hashes;
        for (std::uint32_t i = 0; i < c.names; ++i)
            hashes.push_back(c.hash(i));
        NameIndex index;
        addAll(index, hashes);
        EXPECT_EQ(found(index, hashes), hashes.size());

        // Forgotten names are not found; indexed again with no room made,
        // they all fit.
        index.forgetNames();
        EXPECT_EQ(found(index, hashes), 0u);
        for (std::uint32_t i = 0; i < hashes.size(); ++i) {
            const std::uint32_t name = i + 1;
            index.add(index.find(hashes[i], [&](std::uint32_t first) { return first == name; }), name, hashes[i]);
        }
        EXPECT_EQ(found(index, hashes), hashes.size());

        index.clear();
        EXPECT_TRUE(index.empty());
    }
}

} // namespace
} // namespace kel
