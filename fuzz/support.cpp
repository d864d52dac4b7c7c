/*
 * Makes a table through the driver once, takes its four files as byte images, and lets a target
 * write those images back with one of them replaced by its input. makeSampleTable and sampleDecl
 * agree on the field names and keys, so the declaration that made the files can also open them
 * again. Paths from workFile lie in one directory per process, held by a static WorkDir. Setup
 * failures throw, while readAround drops the errors of its reads, since a damaged table is
 * expected to give them.
 */
#include "support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/le.h"
#include "datafile/data_header.h"
#include "vdl/codes.h"

namespace vdl::fuzz {

namespace {

std::string makeWorkDir() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the six X's in place, so the string
    // returned is the real path.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vdl-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
    return pattern;
}

struct WorkDir {
    std::string path = makeWorkDir();
    pid_t owner = ::getpid();
    ~WorkDir() {
        // A forked child (libFuzzer's -fork mode) leaves the directory to
        // the process that made it.
        if (::getpid() != owner) return;
        // With an error_code, remove_all reports a failed removal there instead of throwing out of
        // the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::string& workDir() {
    static WorkDir dir;
    return dir.path;
}

std::string workFile(const std::string& name) { return workDir() + "/" + name; }

// A file that cannot be opened gives empty Bytes, the same as an empty file.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    // Cleared so that the message below cannot show an error left by an earlier call.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the buffer, so a write that fails only then is still seen by the test below.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

void removeFile(const std::string& path) { std::remove(path.c_str()); }

std::string ownerFor(uint16_t fileAttributes) {
    return fileAttributes & (datafile::kAttrOwner | datafile::kAttrScrambled) ? kOwner : "";
}

// The bits are a little-endian word at offset 2, hence the minimum of four bytes: 00 00 04 00
// gives 4.
uint16_t fileAttributesOf(const uint8_t* data, size_t size) { return size >= 4 ? le::u16(data + 2) : 0; }

FileDecl sampleDecl(const std::string& base, uint16_t fileAttributes) {
    FileDecl fileDecl;
    fileDecl.name = base;
    fileDecl.attributes = VDL_FO_CREATE;
    fileDecl.owner = ownerFor(fileAttributes);
    if (fileAttributes & datafile::kAttrScrambled) fileDecl.attributes |= VDL_FO_ENCRYPTED;
    if (fileAttributes & datafile::kAttrReuse) fileDecl.attributes |= VDL_FO_ATTR_08;
    fileDecl.fields = {
        {"SAM:NUMBER", FieldType::Long, 4},
        {"SAM:NAME", FieldType::String, 12},
        {"SAM:AMOUNT", FieldType::Decimal, 5, {}, 2},
        {"SAM:FLAGS", FieldType::Byte, 1},
    };
    // Key parts are field numbers counted from 1, so {2, 1} is the name, then the number.
    fileDecl.keys = {
        {"SAMKEY1", "SAM:BYNUMBER", 0, {1}},
        {"SAMKEY2", "SAM:BYNAME", VDL_KEY_DUPLICATES | VDL_KEY_NOCASE, {2, 1}},
    };
    fileDecl.memos = {{"SAM:NOTES", "SAM:NOTES", 700, 0}};
    return fileDecl;
}

TableImage makeSampleTable(const std::string& base, int records, uint16_t fileAttributes) {
    auto decl = declare(sampleDecl(base, fileAttributes));
    auto expect = [](int32_t error, const char* what) {
        if (error != 0) throw std::runtime_error(std::string("sample table: ") + what + " answers " + std::to_string(error));
    };
    expect(call(decl->file(), FILE_CREATE).error, "create");
    expect(call(decl->file(), FILE_OPEN, nullptr, {0x12}).error, "open");
    const char* names[] = {"ada", "Bob", "cy", "ADA", "eve", "bob"};
    for (int i = 1; i <= records; ++i) {
        // Numbers fall as records are added (93, 86, ... and below zero from record 15), so key
        // order runs against file order.
        decl->setInt("SAM:NUMBER", 100 - 7 * i);
        // Record 1 gets "Bob" and record 5 "bob", equal once case is ignored, which gives the
        // second key its duplicates.
        decl->setString("SAM:NAME", names[i % 6]);
        decl->setDecimal("SAM:AMOUNT", std::to_string(i) + ".25");
        decl->setInt("SAM:FLAGS", i & 0xFF);
        decl->setMemo(0, i % 3 == 0 ? std::string(600, static_cast<char>('a' + i % 26)) : "note " + std::to_string(i));
        expect(call(decl->file(), FILE_ADD).error, "add");
    }
    // Deleting starts after the last add, so no add here can take a freed slot. With 14 records, 5
    // and 10 go; with 3, none.
    for (int i = 5; i <= records; i += 5) {
        expect(call(decl->file(), FILE_GETfl, nullptr, {i}).error, "get");
        expect(call(decl->file(), FILE_DELETE).error, "delete");
    }
    expect(call(decl->file(), FILE_CLOSE).error, "close");
    decl.reset();
    return {readFile(base + ".DAT"), readFile(base + ".K01"), readFile(base + ".K02"), readFile(base + ".MEM")};
}

void writeTable(const std::string& base, const TableImage& image) {
    writeFile(base + ".DAT", image.data);
    writeFile(base + ".K01", image.key1);
    writeFile(base + ".K02", image.key2);
    writeFile(base + ".MEM", image.memo);
}

void readAround(Declaration& decl, uint32_t limit) {
    fileObject* file = decl.file();
    // Positions with `start`, then steps until the first error, which the end of the records also
    // gives, or until `limit` steps.
    auto sequence = [&](uint32_t start, VdlKeyDecl* key, uint32_t step) {
        if (call(file, start, key).error != 0) return;
        for (uint32_t i = 0; i < limit; ++i)
            if (call(file, step).error != 0) break;
    };
    sequence(FILE_SETf, nullptr, FILE_NEXT);
    sequence(FILE_SETf, nullptr, FILE_PREV);
    for (size_t k = 0; k < decl.keyCount(); ++k) {
        sequence(FILE_SETk, decl.key(k), FILE_NEXT);
        sequence(FILE_SETk, decl.key(k), FILE_PREV);
        call(file, FILE_SETkl, decl.key(k), {2});
        call(file, FILE_NEXT);
        call(file, FILE_RECORDSk, decl.key(k));
    }
    for (intptr_t n : {1, 2, 3, 0x7FFFFFFF}) call(file, FILE_GETfl, nullptr, {n});
    call(file, FILE_RECORDSf);
}

Bytes InputReader::take(size_t n) {
    // pos_ never passes size_, so the subtraction cannot wrap: with 10 bytes and pos_ 8, take(5)
    // gives 2 bytes.
    n = std::min(n, size_ - pos_);
    Bytes out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
}

}  // namespace vdl::fuzz
