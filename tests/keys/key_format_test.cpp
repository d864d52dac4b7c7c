// Key file header and node codecs, their validation, and key file names.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "key_fixture.h"
#include "keys/key_file_name.h"
#include "keys/key_header.h"
#include "keys/key_node.h"
#include "keys/key_value.h"
#include "vdl/error.h"

namespace vdl::keys {
namespace {

// Pins down the on-disk layout of key headers and nodes, the checks that refuse damaged ones, and
// the naming of key files. The layout tests encode known values and read them back byte by byte
// with the independent little-endian reader here, so an encoder and decoder that are wrong in the
// same way still fail. The validation tests start from a block that passes and damage one thing at
// a time, expecting 46. Node editing is compared with a plain vector model after every step.
uint32_t readLe(const uint8_t* p, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// One expected little-endian number: `width` bytes starting at `offset` in an encoded block.
struct Field {
    size_t offset;
    int width;
    uint32_t value;
};

// The multi-byte values have different bytes throughout, so a swapped field or a wrong byte order
// shows up.
TEST(KeyHeaderTest, BytesSitAtTheirOffsets) {
    KeyHeader h;
    h.rootNode = 0x11121314;
    h.entryCount = 0x21222324;
    h.nodeCount = 0x31323334;
    h.lastLeaf = 0x41424344;
    h.lastRecord = 0x51525354;
    h.firstRecord = 0x61626364;
    h.freeNode = 0x71727374;
    h.keyAttributes = 0x70;
    h.entriesPerNode = 35;
    h.componentCount = 3;
    h.entryLength = 0x010E;
    h.treeDepth = 0x0203;
    const Field table[] = {
        {0, 4, 0x11121314}, {4, 4, 0x21222324}, {8, 4, 0x31323334}, {12, 4, 0x41424344},
        {16, 4, 0x51525354}, {20, 4, 0x61626364}, {24, 4, 0x71727374}, {28, 1, 0x70},
        {29, 1, 35},         {30, 1, 3},          {31, 2, 0x010E},     {33, 2, 0x0203},
    };
    // A non-zero fill makes a stray write visible; the last field is two bytes at 33, so the
    // header ends before byte 35.
    std::array<uint8_t, kBlockSize> block;
    block.fill(0xAA);
    encodeKeyHeader(h, block.data());
    for (const Field& f : table) EXPECT_EQ(readLe(&block[f.offset], f.width), f.value) << "offset " << f.offset;
    EXPECT_EQ(block[35], 0xAA);  // nothing past the header is written
    EXPECT_EQ(decodeKeyHeader(block.data()), h);
}

TEST(KeyHeaderTest, EmptyHeaderGeometry) {
    // A 10-byte key value gives 4 + 10 = 14 bytes an entry, and 499 / 14 leaves room for 35 whole
    // entries.
    KeyHeader h = emptyKeyHeader(0x40, 2, 10);
    EXPECT_EQ(h.entryLength, 14);
    EXPECT_EQ(h.entriesPerNode, 35);
    EXPECT_EQ(h.rootNode, 1u);
    EXPECT_EQ(h.nodeCount, 1u);
    EXPECT_EQ(h.lastLeaf, 1u);
    EXPECT_EQ(h.treeDepth, 1);
    EXPECT_EQ(h.entryCount + h.firstRecord + h.lastRecord + h.freeNode, 0u);
    EXPECT_EQ(validateKeyHeader(h), 0);
    // The longest entry, 4 + 245 = 249 bytes, still fits twice: 498 of 499 bytes.
    EXPECT_EQ(emptyKeyHeader(0, 1, 245).entriesPerNode, 2);

    // A reset must put the root and the counts back but keep the geometry and attributes the
    // header was created with.
    h.rootNode = 9;
    h.entryCount = 100;
    h.nodeCount = 12;
    resetToEmpty(h);
    EXPECT_EQ(h, emptyKeyHeader(0x40, 2, 10));
}

TEST(KeyHeaderTest, AttributesFollowTheKey) {
    struct Case {
        uint8_t kcb;
        uint8_t header;
    };
    // Bit 0x40 is set unless nulls are excluded, duplicates add 0x10 and no-case adds 0x20. An
    // index gives 0x40 + 0x10 + 0x01 = 0x51, so it counts as allowing duplicates as well.
    const Case cases[] = {
        {0, 0x40},
        {VDL_KA_DUPLICATES, 0x50},
        {VDL_KA_NOCASE, 0x60},
        {kKeyExcludesNulls, 0x00},
        {VDL_KA_INDEX, 0x51},
        {VDL_KA_DUPLICATES | VDL_KA_NOCASE | kKeyExcludesNulls, 0x30},
    };
    for (const Case& c : cases) {
        Drv_KCB key{};
        key.keyAttributes = c.kcb;
        EXPECT_EQ(keyHeaderAttributes(key), c.header) << int(c.kcb);
    }
}

TEST(KeyHeaderTest, ImpossibleHeadersAnswer46) {
    // The values leave little slack: with 20 nodes, number 21 is the first one out of range, and
    // 20 * 35 = 700 is the most entries the tree can hold.
    const KeyHeader good = [] {
        KeyHeader h = emptyKeyHeader(0x40, 1, 10);
        h.nodeCount = 20;
        h.rootNode = 7;
        h.lastLeaf = 20;
        h.treeDepth = 3;
        h.entryCount = 500;
        h.freeNode = 4;
        return h;
    }();
    ASSERT_EQ(validateKeyHeader(good), 0);
    struct Case {
        const char* what;
        void (*damage)(KeyHeader&);
    };
    const Case cases[] = {
        {"entry length 0", [](KeyHeader& h) { h.entryLength = 0; }},
        {"entry length 250", [](KeyHeader& h) { h.entryLength = 250; }},
        {"entries per node 0", [](KeyHeader& h) { h.entriesPerNode = 0; }},
        {"one entry a node", [](KeyHeader& h) {
             // Twenty nodes of one entry could not hold the 500 entries of the good header, so the
             // count drops to 10 to leave the node capacity as the only thing wrong.
             h.entriesPerNode = 1;
             h.entryCount = 10;
         }},
        {"entries beyond 499 bytes", [](KeyHeader& h) { h.entriesPerNode = 36; }},
        {"node count 0", [](KeyHeader& h) { h.nodeCount = 0; }},
        {"node count past 32-bit offsets", [](KeyHeader& h) { h.nodeCount = 4194304; }},
        {"root 0", [](KeyHeader& h) { h.rootNode = 0; }},
        {"root beyond node count", [](KeyHeader& h) { h.rootNode = 21; }},
        {"last leaf beyond node count", [](KeyHeader& h) { h.lastLeaf = 21; }},
        {"free node beyond node count", [](KeyHeader& h) { h.freeNode = 21; }},
        {"free node is the root", [](KeyHeader& h) { h.freeNode = 7; }},
        {"depth 0", [](KeyHeader& h) { h.treeDepth = 0; }},
        {"depth beyond node count", [](KeyHeader& h) { h.treeDepth = 21; }},
        {"more entries than nodes hold", [](KeyHeader& h) { h.entryCount = 20 * 35 + 1; }},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so no earlier damage can cause the 46.
        KeyHeader h = good;
        c.damage(h);
        EXPECT_EQ(validateKeyHeader(h), 46) << c.what;
    }
}

// Entry i of a test node: number 1000 + i, key bytes all (i & 0xFF).
std::vector<uint8_t> makeEntry(uint16_t length, uint32_t number, uint8_t fill) {
    // The fill goes in first and the little-endian number then overwrites the first four bytes, so
    // `length` must be at least 4.
    std::vector<uint8_t> e(length, fill);
    e[0] = uint8_t(number);
    e[1] = uint8_t(number >> 8);
    e[2] = uint8_t(number >> 16);
    e[3] = uint8_t(number >> 24);
    return e;
}

TEST(KeyNodeTest, BytesSitAtTheirOffsets) {
    // Six-byte entries, a number and two key bytes, fit 83 times in 499 bytes; entry 1 therefore
    // starts at 13 + 6 = 19.
    KeyNode node(6, 83);
    node.setNext(0x01020304);
    node.setPrevious(0x05060708);
    node.setParent(0x090A0B0C);
    node.append(makeEntry(6, 0x11223344, 0xA1).data());
    node.append(makeEntry(6, 0x55667788, 0xB2).data());
    const Field table[] = {
        {0, 1, 2},           {1, 4, 0x01020304},  {5, 4, 0x05060708}, {9, 4, 0x090A0B0C},
        {13, 4, 0x11223344}, {17, 2, 0xA1A1},     {19, 4, 0x55667788}, {23, 2, 0xB2B2},
        {25, 4, 0},
    };
    for (const Field& f : table) EXPECT_EQ(readLe(node.data() + f.offset, f.width), f.value) << "offset " << f.offset;
    // Two entries end at 13 + 2 * 6 = 25, and the rest of the block must be zero.
    EXPECT_TRUE(std::all_of(node.data() + 25, node.data() + kBlockSize, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(node.header(), (NodeHeader{2, 0x01020304, 0x05060708, 0x090A0B0C}));
    EXPECT_EQ(node.number(1), 0x55667788u);
    EXPECT_EQ(node.keyValue(1)[0], 0xB2);

    // Loading the raw block must reproduce it exactly, and the header codec on its own must agree
    // with what the node's setters wrote.
    KeyNode copy(6, 83);
    copy.load(node.data());
    EXPECT_EQ(std::memcmp(copy.data(), node.data(), kBlockSize), 0);
    uint8_t header[kNodeHeaderSize];
    encodeNodeHeader(node.header(), header);
    EXPECT_EQ(std::memcmp(header, node.data(), kNodeHeaderSize), 0);
    EXPECT_EQ(decodeNodeHeader(header), node.header());
}

// Node operations against a vector of entries; the whole block must match
// the model: header, entries packed from offset 13, zeros after them.
TEST(KeyNodeTest, RandomEditsMatchModel) {
    constexpr uint16_t kLength = 14;
    constexpr uint8_t kCapacity = 35;
    std::mt19937 rng(7321);
    KeyNode node(kLength, kCapacity), other(kLength, kCapacity);
    std::vector<std::vector<uint8_t>> model, otherModel;
    auto expectMatches = [&](const KeyNode& n, const std::vector<std::vector<uint8_t>>& m) {
        // The array starts zeroed, so comparing the whole block also proves that slots freed by a
        // removal or a move are cleared.
        std::array<uint8_t, kBlockSize> expected{};
        expected[0] = uint8_t(m.size());
        // The links are copied from the node itself, which leaves the count, the entries and the
        // zero tail under test.
        std::memcpy(&expected[1], n.data() + 1, 12);  // links are not edited here
        for (size_t i = 0; i < m.size(); ++i) std::memcpy(&expected[13 + i * kLength], m[i].data(), kLength);
        ASSERT_EQ(std::memcmp(expected.data(), n.data(), kBlockSize), 0);
    };
    // Serial numbers are not reused, so an entry's number identifies a single position for the
    // findChild check below.
    uint32_t serial = 1;
    for (int step = 0; step < 5000; ++step) {
        int op = int(rng() % 4);
        // When the node is full, ops 0 and 1 fall through to the move branch, so full nodes get
        // drained instead of ending the growth.
        if (op <= 1 && model.size() < kCapacity) {
            size_t at = rng() % (model.size() + 1);
            auto e = makeEntry(kLength, serial, uint8_t(serial));
            ++serial;
            node.insert(at, e.data());
            model.insert(model.begin() + long(at), e);
        } else if (op == 2 && !model.empty()) {
            size_t at = rng() % model.size();
            node.remove(at);
            model.erase(model.begin() + long(at));
        } else if (!model.empty()) {
            // The move is capped by the room in the target: with 30 entries here and 20 there, at
            // most 15 can go. Zero is a valid count as well.
            size_t room = kCapacity - otherModel.size();
            size_t n = std::min<size_t>(room, rng() % (model.size() + 1));
            if (rng() % 2) {
                // First entries land behind the target's own and last entries land in front of
                // them, which keeps key order between neighbouring nodes; the vector edits mirror
                // this.
                node.moveFirstEntriesTo(other, n);
                otherModel.insert(otherModel.end(), model.begin(), model.begin() + long(n));
                model.erase(model.begin(), model.begin() + long(n));
            } else {
                node.moveLastEntriesTo(other, n);
                otherModel.insert(otherModel.begin(), model.end() - long(n), model.end());
                model.erase(model.end() - long(n), model.end());
            }
            // Swapping node and model together lets both nodes take turns as source and target.
            std::swap(node, other);
            std::swap(model, otherModel);
        }
        expectMatches(node, model);
        expectMatches(other, otherModel);
        if (!model.empty()) {
            size_t pick = rng() % model.size();
            // The search goes by the number stored in the entry and answers its index.
            ASSERT_EQ(node.findChild(node.number(pick)), int(pick));
        }
    }
}

TEST(KeyNodeTest, MisuseAndDamageAreRefused) {
    // Both limits are met exactly: 249 is the longest entry allowed, and two of them fill the
    // node.
    KeyNode node(249, 2);
    auto e = makeEntry(249, 1, 1);
    node.append(e.data());
    node.append(e.data());
    EXPECT_TRUE(node.full());
    EXPECT_THROW(node.append(e.data()), Error);
    EXPECT_THROW(node.entry(2), Error);
    // One 250-byte entry would fit the block but exceeds the length limit; 36 entries of 14 bytes
    // need 504 bytes, more than the 499 available.
    EXPECT_THROW(KeyNode(250, 1), Error);
    EXPECT_THROW(KeyNode(14, 36), Error);
    // setCount accepts a count above the capacity of 2, so the operations that walk or shift
    // entries have to refuse it themselves.
    node.setCount(3);  // a count read from a damaged block
    EXPECT_THROW(node.remove(0), Error);
    EXPECT_THROW(node.findChild(5), Error);
}

TEST(KeyNodeTest, ImpossibleNodesAnswer46) {
    KeyHeader header = emptyKeyHeader(0x40, 1, 10);
    header.nodeCount = 10;
    header.treeDepth = 2;
    // Builds a valid node to be checked as number 4 of 10, so 11 is the first number out of range
    // and 4 is a reference to itself.
    auto branch = [&] {
        KeyNode n(header);
        n.setNext(3);
        n.setPrevious(2);
        n.setParent(1);
        n.append(makeEntry(14, 5, 0x10).data());
        n.append(makeEntry(14, 6, 0x20).data());
        return n;
    };
    ASSERT_EQ(validateNode(branch(), header, 4, true), 0);
    struct Case {
        const char* what;
        // Says whether the node is validated as a branch, where entry numbers are child nodes and
        // get range-checked.
        bool branch;
        void (*damage)(KeyNode&);
    };
    const Case cases[] = {
        {"count beyond entries per node", false, [](KeyNode& n) { n.setCount(36); }},
        {"next beyond node count", false, [](KeyNode& n) { n.setNext(11); }},
        {"previous beyond node count", false, [](KeyNode& n) { n.setPrevious(11); }},
        {"parent beyond node count", false, [](KeyNode& n) { n.setParent(11); }},
        {"next is the node itself", false, [](KeyNode& n) { n.setNext(4); }},
        {"parent is the node itself", false, [](KeyNode& n) { n.setParent(4); }},
        {"child 0", true, [](KeyNode& n) { n.setNumber(1, 0); }},
        {"child beyond node count", true, [](KeyNode& n) { n.setNumber(0, 11); }},
        {"child is the node itself", true, [](KeyNode& n) { n.setNumber(0, 4); }},
    };
    for (const Case& c : cases) {
        KeyNode n = branch();
        c.damage(n);
        EXPECT_EQ(validateNode(n, header, 4, c.branch), 46) << c.what;
    }
    KeyNode leaf = branch();
    // The same zero that is refused as a child must pass in a leaf.
    leaf.setNumber(0, 0);  // record numbers are not node numbers
    EXPECT_EQ(validateNode(leaf, header, 4, false), 0);
}

TEST(KeyFileNameTest, ExtensionsCarryTwoBase36Digits) {
    struct Case {
        uint32_t number;
        bool index;
        const char* extension;
    };
    // The number is written as two base-36 digits: 37 = 1 * 36 + 1 gives 11, 255 = 7 * 36 + 3
    // gives 73. The largest is 35 * 36 + 35 = 1295; 1296 would need a third digit and gives an
    // empty extension.
    const Case cases[] = {
        {1, false, ".K01"},  {9, false, ".K09"},  {10, false, ".K0A"}, {35, false, ".K0Z"},
        {36, false, ".K10"}, {37, false, ".K11"}, {255, false, ".K73"}, {1295, false, ".KZZ"},
        {2, true, ".I02"},   {10, true, ".I0A"},  {1296, false, ""},
    };
    for (const Case& c : cases) EXPECT_STREQ(keyFileExtension(c.number, c.index).data(), c.extension) << c.number;
}

TEST(KeyFileNameTest, NameReplacesTheDataFileExtension) {
    char out[80];
    EXPECT_EQ(makeKeyFileName("data/CUST.DAT", 37, false, out, sizeof out), 0);
    EXPECT_STREQ(out, "data/CUST.K11");

    Drv_FCB file{};
    char name[] = "CUST.DAT";
    file.fileName = name;
    Drv_KCB key{};
    key.owner = &file;
    key.keyNumber = 10;
    key.keyAttributes = VDL_KA_INDEX;
    EXPECT_EQ(makeKeyFileName(key, out, sizeof out), 0);
    EXPECT_STREQ(out, "CUST.I0A");

    // An empty name, a number without an extension and a buffer too short all answer 45; CUST.K01
    // needs nine bytes with its terminator, not five.
    EXPECT_EQ(makeKeyFileName("", 1, false, out, sizeof out), 45);
    EXPECT_EQ(makeKeyFileName("CUST.DAT", 1296, false, out, sizeof out), 45);
    EXPECT_EQ(makeKeyFileName("CUST.DAT", 1, false, out, 5), 45);
}

}  // namespace
}  // namespace vdl::keys
