// What vdl says when the system refuses a driver call: a read-only file of
// a table (key, memo or data file) is named as read-only, at once, instead
// of a damaged memo or a table in use; a full disk is named as such, with
// the file the write was for, though the driver posts only 5 for it.
#include <gtest/gtest.h>

#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "../../tools/vdl/os_failure_text.h"
#include "driver/entry.h"
#include "platform/platform.h"
#include "vdl/program.h"
#include "vdl_runner.h"

namespace vdl::test {
namespace {

const char* kSchema = R"({
  "fields": [
    {"name": "ORD:ID",   "type": "long"},
    {"name": "ORD:NAME", "type": "string", "length": 12}
  ],
  "keys": [
    {"name": "ORD:BYID",   "components": ["ORD:ID"]},
    {"name": "ORD:BYNAME", "components": ["ORD:NAME", "ORD:ID"], "unique": false}
  ],
  "memo": {"name": "ORD:NOTES", "size": 200}
})";

// Root writes files whatever their mode says. As root the test starts vdl
// without root's powers for the while: with the "no root" security bit set,
// a program it starts as user 0 gets no capabilities, so a file's mode holds
// for it as for its owner (the test's directory and files are root's, and so
// are the directories above them, which root's owner bits let it pass
// through wherever the checkout lies). Where that bit cannot be set, vdl is
// run as an ordinary user instead (real and effective ids; root stays the
// saved id, to come back to), with the directory and its files given to
// that user, which needs the build tree to be reachable by everybody.
class WithoutRootPowers {
public:
    static constexpr uid_t kUser = 65534;  // nobody
    explicit WithoutRootPowers(const TempDir& dir) {
        if (::geteuid() != 0) return;
        const int bits = ::prctl(PR_GET_SECUREBITS);
        if (bits >= 0 && ::prctl(PR_SET_SECUREBITS, static_cast<unsigned long>(bits) | SECBIT_NOROOT) == 0) {
            savedBits_ = bits;
            return;
        }
        for (const char* name : {"", "T.DAT", "T.K01", "T.K02", "T.MEM", "more.jsonl"}) {
            const std::string path = name[0] == '\0' ? dir.path() : dir.file(name);
            if (::chown(path.c_str(), kUser, kUser) != 0) return;
        }
        if (::setresgid(kUser, kUser, 0) != 0) return;
        if (::setresuid(kUser, kUser, 0) != 0) {
            (void)::setresgid(0, 0, 0);
            return;
        }
        switched_ = true;
    }
    ~WithoutRootPowers() {
        if (savedBits_ >= 0) (void)::prctl(PR_SET_SECUREBITS, static_cast<unsigned long>(savedBits_));
        if (!switched_) return;
        (void)::setresuid(0, 0, 0);
        (void)::setresgid(0, 0, 0);
        // A change of ids makes the process undumpable, which the leak
        // checker of a sanitizer build needs it to be.
        (void)::prctl(PR_SET_DUMPABLE, 1);
    }
    WithoutRootPowers(const WithoutRootPowers&) = delete;
    WithoutRootPowers& operator=(const WithoutRootPowers&) = delete;
    // False when the test runs as root and could give up its powers neither way.
    bool bound() const { return savedBits_ >= 0 || switched_ || ::geteuid() != 0; }

private:
    int savedBits_ = -1;
    bool switched_ = false;
};

struct ReadOnlyCase {
    const char* file;  // made read-only
    std::vector<std::string> args;
    bool refused;  // false: a command that only reads works as before
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os) {
    *os << c.file << ":";
    for (const std::string& a : c.args) *os << ' ' << a;
}

class VdlReadOnlyFile : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(VdlReadOnlyFile, IsNamedAsReadOnly) {
    const ReadOnlyCase& c = GetParam();
    TempDir dir;
    writeText(dir.file("s.json"), kSchema);
    writeText(dir.file("rows.jsonl"), "{\"ORD:ID\": 1, \"ORD:NAME\": \"anna\", \"ORD:NOTES\": \"first\"}\n");
    writeText(dir.file("more.jsonl"), "{\"ORD:ID\": 2, \"ORD:NAME\": \"bert\"}\n");
    ASSERT_EQ(runVdl(dir, {"create", "T", "--schema", "s.json"}).status, 0);
    VdlRun load = runVdl(dir, {"load", "T", "rows.jsonl"});
    if (notServed(load)) GTEST_SKIP() << load.err;
    ASSERT_EQ(load.status, 0) << load.err;
    ASSERT_EQ(::chmod(dir.file(c.file).c_str(), 0444), 0);

    VdlRun run;
    {
        WithoutRootPowers user(dir);
        if (!user.bound()) GTEST_SKIP() << "running as root, which could not give up its powers";
        run = runVdl(dir, c.args);
    }
    if (!c.refused) {
        EXPECT_EQ(run.status, 0) << run.err;
        return;
    }
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(std::string("permission denied: ") + c.file + " is read-only"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("missing or damaged"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("in use by another process"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VdlReadOnlyFile,
    ::testing::Values(ReadOnlyCase{"T.K01", {"put", "T", "--key", "byid", "1", "--set", "name=carl"}, true},
                      ReadOnlyCase{"T.K02", {"delete", "T", "--key", "byid", "1"}, true},
                      ReadOnlyCase{"T.MEM", {"put", "T", "--key", "byid", "1", "--set", "name=carl"}, true},
                      ReadOnlyCase{"T.DAT", {"load", "T", "more.jsonl"}, true},
                      ReadOnlyCase{"T.MEM", {"get", "T", "--key", "byid", "1"}, false}));

// The same table driven in this process, where the platform's fault seam
// reaches the driver's writes.
class InjectedWriteFailure : public ::testing::Test {
protected:
    // Nothing here needs the disk itself to keep the data.
    void SetUp() override { platform::fault::skipSyncs(true); }
    void TearDown() override {
        platform::fault::clear();
        close();
        platform::fault::skipSyncs(false);
    }
    // A new table `name` of a few hundred records, enough that further adds
    // split key nodes.
    void fill(const std::string& name) {
        close();
        FileDecl d;
        d.name = dir.file(name);
        d.attributes = VDL_FO_CREATE;
        d.fields = {{"ORD:ID", FieldType::Long, 4}, {"ORD:NAME", FieldType::String, 12}};
        d.keys = {{"ORDKEY1", "ORD:BYID", 0, {1}}, {"ORDKEY2", "ORD:BYNAME", VDL_KEY_DUPLICATES, {2, 1}}};
        d.memos = {{"ORD:NOTES", "ORD:NOTES", 200, 0}};
        decl = std::make_unique<Declaration>(d);
        ASSERT_EQ(call(FILE_CREATE), 0);
        ASSERT_EQ(call(FILE_OPEN, 0x22), 0);
        for (int32_t id = 1; id <= 300; ++id) ASSERT_EQ(add(id), 0) << id;
    }
    void close() {
        if (!decl) return;
        call(FILE_CLOSE);
        call(FILE_DESTROY);
        decl.reset();
    }
    int32_t call(uint32_t code, intptr_t number = 0) {
        VdlSlot slots[8] = {static_cast<VdlSlot>(number)};
        Vdl$clearerror();
        driver::entry(code, decl->file(), slots);
        return Vdl$ERRORCODE();
    }
    int32_t add(int32_t id) {
        decl->setInt("ORD:ID", id);
        decl->setString("ORD:NAME", "NAME" + std::to_string(id % 7));
        decl->setMemo(0, std::string(static_cast<size_t>(id % 300), 'm'));
        return call(FILE_ADD);
    }
    TempDir dir;
    std::unique_ptr<Declaration> decl;
};

struct InjectedCase {
    const char* name;
    int error;            // injected, in the C library numbering
    int32_t posted;       // what the driver posts for it, as it always did
    const char* words;    // what vdl says, before the file
    const char* after;    // and after it
};

TEST_F(InjectedWriteFailure, EveryWriteOfAnAddIsNamedWithItsFile) {
    const InjectedCase cases[] = {
        {"full disk", platform::kENOSPC, 5, "no space left on device (writing ", "; error 5)"},
        {"quota", platform::crtError(EDQUOT), 5, "disk quota exceeded (writing ", "; error 5)"},
        {"refused", platform::kEACCES, 13, "permission denied: ", " is read-only (error 13)"},
    };
    int32_t id = 1000;
    for (const InjectedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fill(std::string("T") + std::to_string(id)));
        std::set<std::string> files;
        for (uint32_t nth = 1; nth < 200; ++nth) {
            platform::fault::failWrite(nth, c.error);
            const int32_t posted = add(id++);
            platform::fault::clear();
            if (posted == 0) break;  // past the last write of an add
            ASSERT_EQ(posted, c.posted) << nth;
            VdlOsFailure failure{};
            ASSERT_EQ(platform::copyLastFailure(&failure), 1) << nth;
            const std::string file = failure.path;
            EXPECT_EQ(cli::failureText(posted, failure), c.words + file + c.after) << nth;
            files.insert(file.substr(file.rfind('.')));
        }
        EXPECT_TRUE(files.count(".K01") && files.count(".K02")) << "the failures met no key file";
    }
    // A call that fails in nothing the system refuses tells no failure.
    EXPECT_EQ(call(FILE_RECORDSf), 0);
    VdlOsFailure failure{};
    EXPECT_EQ(platform::copyLastFailure(&failure), 0);
}

// Which failures the words take up: only one that is why the driver
// answered the code, so that a failure the driver met and went past (a
// transaction log looked for, a lock tried again) never names the wrong
// cause.
TEST(FailureText, NamesOnlyTheFailureThatMadeTheCode) {
    struct Row {
        int32_t code;
        int osErrno;
        int32_t error;
        const char* call;
        const char* path;
        const char* said;  // "" when the failure explains nothing
    };
    const Row rows[] = {
        {73, EACCES, 13, "open", "T.MEM", "permission denied: T.MEM is read-only (error 73)"},
        {73, ENOENT, 2, "open", "T.LOG", ""},
        {46, ENOENT, 2, "open", "T.LOG", ""},
        {13, EACCES, 13, "share", "T.DAT", "the table is in use by another process; error 13"},
        {5, EACCES, 13, "lock", "T.DAT", ""},
        {5, EROFS, 30, "write", "T.K01",
         "permission denied: T.K01 is read-only (its file system is mounted read-only) (error 5)"},
        {1, EPERM, 1, "create", "T.DAT", "permission denied (creating T.DAT; error 1)"},
        {48, ENOSPC, 28, "write", "T.TR$", "no space left on device (writing T.TR$; error 48)"},
    };
    for (const Row& r : rows) {
        VdlOsFailure f{};
        f.osErrno = r.osErrno;
        f.error = r.error;
        std::snprintf(f.call, sizeof f.call, "%s", r.call);
        std::snprintf(f.path, sizeof f.path, "%s", r.path);
        EXPECT_EQ(cli::failureText(r.code, f), r.said) << r.code << " " << r.call << " " << r.path;
    }
}

}  // namespace
}  // namespace vdl::test
