// Writes that fail part-way. Every write of an add, a put and a delete is
// made to fail in turn (with an error, and short by one byte); the operation
// must answer the failure, and the table must open again with every record
// and memo as the last successful operation left them. White box: the
// driver linked into this test shares the test's fault injection.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "platform/platform.h"
#include "record_tables.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/program.h"

namespace vdl::test {
namespace {

struct Row {
    int64_t number;
    std::string memo;
};
using Rows = std::map<uint32_t, Row>;  // live records by number

FileDecl faultDecl(const std::string& path) {
    TableOptions options;
    options.memo = true;
    options.reuse = true;
    return recordTableDecl(path, options);
}

int32_t add(DirectTable& t, int64_t number, const std::string& memo) {
    t.decl().setInt("REC:NUMBER", number);
    t.decl().setMemo(0, memo);
    return t.call(FILE_ADD);
}

// Records 1..4 with memos of one and two blocks; record 3 deleted.
void buildBaseline(const std::string& path) {
    DirectTable t(faultDecl(path));
    ASSERT_EQ(t.call(FILE_CREATE), 0);
    ASSERT_EQ(t.call(FILE_OPEN, {0x42}), 0);
    for (int64_t i = 1; i <= 4; ++i) ASSERT_EQ(add(t, i * 10, std::string(i % 2 ? 300 : 20, char('a' + i))), 0);
    ASSERT_EQ(t.call(FILE_GETfl, {3}), 0);
    ASSERT_EQ(t.call(FILE_DELETE), 0);
    ASSERT_EQ(t.call(FILE_CLOSE), 0);
}

Rows baselineRows() {
    return {{1, {10, std::string(300, 'b')}}, {2, {20, std::string(20, 'c')}}, {4, {40, std::string(20, 'e')}}};
}

// Opens the table afresh and compares every record with `rows`; then adds
// a record with a long memo (which takes free memo blocks) and checks again,
// so that a record naming a free chain would show.
void expectTable(const std::string& path, const Rows& rows) {
    DirectTable t(faultDecl(path));
    ASSERT_EQ(t.call(FILE_OPEN, {0x42}), 0);
    for (int round = 0; round < 2; ++round) {
        VdlResult live = 0;
        ASSERT_EQ(t.call(FILE_RECORDSf, {}, &live), 0);
        EXPECT_EQ(live, rows.size() + round);
        for (uint32_t n = 1; n <= 6; ++n) {
            const auto it = rows.find(n);
            const int32_t error = t.call(FILE_GETfl, {static_cast<intptr_t>(n)});
            if (it == rows.end()) {
                if (round == 0) {
                    EXPECT_EQ(error, VDL_E_NOT_FOUND) << "record " << n;
                }
                continue;
            }
            ASSERT_EQ(error, 0) << "record " << n;
            EXPECT_EQ(t.decl().getInt("REC:NUMBER"), it->second.number) << "record " << n;
            EXPECT_EQ(t.decl().memo(0), it->second.memo) << "record " << n;
        }
        if (round == 0) {
            ASSERT_EQ(add(t, 99, std::string(590, 'z')), 0);
        }
    }
    t.call(FILE_CLOSE);
}

struct Case {
    const char* name;
    std::function<int32_t(DirectTable&)> prepare;  // reads what the operation acts on
    std::function<int32_t(DirectTable&)> operation;
    Rows after;
};

std::vector<Case> cases() {
    Rows added = baselineRows();
    added[3] = {77, std::string(400, 'n')};  // takes deleted record 3
    Rows changed = baselineRows();
    changed[2] = {21, std::string(500, 'p')};
    Rows deleted = baselineRows();
    deleted.erase(1);
    Rows appended = baselineRows();
    appended[3] = {88, "short"};
    return {
        {"add", [](DirectTable&) { return 0; }, [](DirectTable& t) { return add(t, 77, std::string(400, 'n')); }, added},
        {"append", [](DirectTable&) { return 0; },
         [](DirectTable& t) {
             t.decl().setInt("REC:NUMBER", 88);
             t.decl().setMemo(0, "short");
             return t.call(FILE_APPEND);
         },
         appended},
        {"put", [](DirectTable& t) { return t.call(FILE_GETfl, {2}); },
         [](DirectTable& t) {
             t.decl().setInt("REC:NUMBER", 21);
             t.decl().setMemo(0, std::string(500, 'p'));
             return t.call(FILE_PUT);
         },
         changed},
        {"delete", [](DirectTable& t) { return t.call(FILE_GETfl, {1}); },
         [](DirectTable& t) { return t.call(FILE_DELETE); }, deleted},
    };
}

// Runs the case on a fresh baseline with the given write failing (0: none);
// answers the operation's error and the writes it made.
int32_t runCase(const Case& c, const std::string& path, uint32_t failing, int error, size_t shortBy, uint32_t* writes) {
    buildBaseline(path);
    DirectTable t(faultDecl(path));
    EXPECT_EQ(t.call(FILE_OPEN, {0x42}), 0);
    EXPECT_EQ(c.prepare(t), 0);
    if (failing != 0) {
        platform::fault::failWrite(failing, error, shortBy);
    } else {
        platform::fault::clear();
    }
    const int32_t result = c.operation(t);
    if (writes != nullptr) *writes = platform::fault::writesSeen();
    platform::fault::clear();
    t.call(FILE_CLOSE);
    return result;
}

TEST(RecordFault, EveryFailingWriteLeavesTheLastGoodState) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("f");
        uint32_t writes = 0;
        ASSERT_EQ(runCase(c, path, 0, 0, 0, &writes), 0);
        expectTable(path, c.after);
        ASSERT_GT(writes, 0u);

        struct Mode {
            int error;
            size_t shortBy;
            int32_t answer;
        };
        for (const Mode mode : {Mode{platform::kEIO, 0, 5}, Mode{platform::kEACCES, 0, 13}, Mode{platform::kENOSPC, 0, 5},
                                 Mode{0, 1, VDL_E_SHORT_WRITE}}) {
            for (uint32_t k = 1; k <= writes; ++k) {
                SCOPED_TRACE("write " + std::to_string(k) + " of " + std::to_string(writes) + ", error " +
                             std::to_string(mode.error) + ", short by " + std::to_string(mode.shortBy));
                TempDir fresh;
                const std::string at = fresh.file("f");
                const int32_t result = runCase(c, at, k, mode.error, mode.shortBy, nullptr);
                if (result == 0) {
                    // Only a write after the operation took effect may fail
                    // unseen (giving back a memo chain no record names).
                    expectTable(at, c.after);
                } else {
                    EXPECT_EQ(result, mode.answer);
                    expectTable(at, baselineRows());
                }
            }
        }
    }
}

}  // namespace
}  // namespace vdl::test
