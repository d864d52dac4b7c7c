// `vdl load TABLE FILE`: adds the records of a JSON-lines or CSV file,
// reading one row at a time, so that memory stays flat whatever the size of
// the input. Without a transaction the input is read twice: a first pass
// checks every row before the first record is added, the second adds them.
// With --all-or-nothing the load runs as one transaction in a single pass: a
// row that cannot be read, or a record the table refuses, rolls every record
// of the load back.
#include <memory>
#include <optional>

#include <fmt/core.h>

#include "commands.h"
#include "input_rows.h"
#include "left_transaction.h"
#include "open_table.h"
#include "progress.h"
#include "record_codec.h"

namespace vdl::cli {

namespace {

struct LoadOptions {
    std::string table, input, format, owner, driver;
    bool replace = false, skipDuplicates = false, quiet = false, allOrNothing = false;
    double timeout = kDefaultTimeoutSeconds;
    ValueRules rules;
    std::string delimiter = ",";
};

// A record whose add answered 40 replaces the record it collides with: the
// first unique key (in the table's order) whose value finds a record there.
// Answers the error of the change (40 again when it collides with another
// record on another key), or 40 when no key finds the record in the way.
int32_t replaceRecord(OpenedTable& t, const TableSchema& schema, const RowValues& row) {
    for (size_t k = 0; k < schema.keys.size(); ++k) {
        if (!schema.keys[k].unique) continue;
        putRow(t.session->decl(), schema, row);
        CallResult found = call(t.session->file(), FILE_GETk, t.session->key(k));
        if (found.error == VDL_E_NOT_FOUND) continue;
        if (found.error != 0) return found.error;
        putRow(t.session->decl(), schema, row);
        return call(t.session->file(), FILE_PUT).error;
    }
    return VDL_E_DUPLICATE;
}

// The first unique key whose value in `row` finds a record in the table:
// "key CUS:BYID value 30" (components joined by ", "), or empty.
std::string takenKeyText(OpenedTable& t, const TableSchema& schema, const RowValues& row) {
    for (size_t k = 0; k < schema.keys.size(); ++k) {
        const KeyDef& key = schema.keys[k];
        if (!key.unique) continue;
        putRow(t.session->decl(), schema, row);
        if (call(t.session->file(), FILE_GETk, t.session->key(k)).error != 0) continue;
        std::string values;
        for (const std::string& component : key.components) {
            const int c = schema.columnIndex(component);
            const std::optional<Json>& v = c >= 0 ? row.fields[static_cast<size_t>(c)] : std::nullopt;
            values += (values.empty() ? "" : ", ") + quotedText(v ? cellText(*v) : std::string());
        }
        return fmt::format("key {} value {}", key.name, values);
    }
    return {};
}

std::string records(size_t n) { return fmt::format("{} {}", n, n == 1 ? "record" : "records"); }

// ", 2 replaced, 1 skipped as a duplicate": what else the load did.
std::string othersText(size_t replaced, size_t skipped) {
    std::string text;
    if (replaced) text += fmt::format(", {} replaced", records(replaced));
    if (skipped) text += fmt::format(", {} skipped as {}", records(skipped), skipped == 1 ? "a duplicate" : "duplicates");
    return text;
}

int runLoad(const LoadOptions& o) {
    if (o.replace && o.skipDuplicates) throw std::runtime_error("--replace and --skip-duplicates exclude each other");
    if (o.allOrNothing && (o.replace || o.skipDuplicates))
        throw std::runtime_error("--all-or-nothing excludes --replace and --skip-duplicates");
    // The layout first, so that the input is checked against the table
    // before the table is even opened for writing.
    TableLayout layout = readLayout(o.table, o.owner);
    TableSchema schema = schemaOf(layout, o.owner);
    std::optional<InputFormat> format;
    if (!o.format.empty()) format = o.format == "csv" ? InputFormat::Csv : InputFormat::JsonLines;
    const std::string delimiter = o.delimiter == "\\t" || o.delimiter == "tab" ? std::string("\t") : o.delimiter;
    if (delimiter.size() != 1 || delimiter == "\"" || delimiter == "\r" || delimiter == "\n")
        throw std::runtime_error(fmt::format("--delimiter takes one character other than a quote or a line end, not {}",
                                             quotedText(o.delimiter)));
    // Opening the input reads its CSV header: a missing file or a bad header
    // is refused before the table is opened.
    RowReader reader(o.input, format, schema, o.rules, delimiter[0], !o.allOrNothing);
    uint64_t total = 0;
    InputRow row;
    if (!o.allOrNothing) {
        while (reader.next(row)) ++total;
        reader.rewind();
    }

    // Shared, as the driver's rules have it for a file others may read and
    // write meanwhile: every write takes the header lock.
    // The journal of a transaction goes beside the table, where vdl may
    // write, wherever vdl itself is installed.
    std::optional<JournalDirectory> journal;
    if (o.allOrNothing) journal.emplace(directoryOf(layout.dataFile));
    OpenedTable t = openTable(o.table, o.owner, o.driver, kOpenWriteShared, o.timeout);
    if (o.allOrNothing) t.session->run(FILE_LOGOUT);
    // Streaming: the driver stops flushing after every write; FILE_FLUSH
    // below makes the whole load reach the disk once.
    t.session->run(FILE_STREAM, nullptr, {}, VDL_E_NOT_SERVED);
    // Without a first pass the number of rows is unknown: a count is shown.
    Progress progress("loading", total, !o.quiet);
    size_t added = 0, replaced = 0, skipped = 0;
    // Ends a load the transaction of which is rolled back.
    auto rolledBack = [&]() {
        CallResult back = call(t.session->file(), FILE_ROLLBACK);
        if (back.error != 0) {
            fmt::print(stderr, "vdl load: the load cannot be rolled back: {}; run vdl recover {}\n",
                       errorText(back.error), o.table);
            return 1;
        }
        fmt::print(stderr, "vdl load: nothing was added: the {} before it were rolled back\n", records(added));
        return 1;
    };
    for (;;) {
        try {
            if (!reader.next(row)) break;
        } catch (const InputError& e) {
            progress.finish();
            fmt::print(stderr, "vdl load: {}\n", e.what());
            if (o.allOrNothing) return rolledBack();
            // The first pass found no such row: the input changed since.
            fmt::print(stderr, "vdl load: the input changed while it was loaded; {} {} added before it{}, none after\n",
                       records(added), added == 1 ? "was" : "were", othersText(replaced, skipped));
            call(t.session->file(), FILE_FLUSH);
            return 1;
        }
        putRow(t.session->decl(), schema, row.values);
        CallResult r = call(t.session->file(), FILE_ADD);
        if (r.error == VDL_E_DUPLICATE && o.skipDuplicates) {
            ++skipped;
            progress.update(added + replaced + skipped);
            continue;
        }
        if (r.error == VDL_E_DUPLICATE && o.replace) {
            r.error = replaceRecord(t, schema, row.values);
            if (r.error == 0) {
                ++replaced;
                progress.update(added + replaced + skipped);
                continue;
            }
        }
        if (r.error != 0 && o.allOrNothing) {
            progress.finish();
            std::string taken = r.error == VDL_E_DUPLICATE ? takenKeyText(t, schema, row.values) : std::string();
            fmt::print(stderr, "vdl load: {}:{}: the record cannot be added: {}{}\n", o.input, row.line,
                       errorText(r.error), taken.empty() ? "" : ": " + taken + " is taken");
            return rolledBack();
        }
        if (r.error != 0) {
            progress.finish();
            fmt::print(stderr, "vdl load: {}:{}: the record cannot be added: {}\n", o.input, row.line,
                       errorText(r.error));
            fmt::print(stderr, "vdl load: {} {} added before it{}, none after\n", records(added),
                       added == 1 ? "was" : "were", othersText(replaced, skipped));
            call(t.session->file(), FILE_FLUSH);
            return 1;
        }
        ++added;
        progress.update(added + replaced + skipped);
    }
    progress.finish();
    if (o.allOrNothing) t.session->run(FILE_COMMIT);
    else t.session->run(FILE_FLUSH);
    t.session->close();
    if (!o.quiet) fmt::print("added {} to {}{}\n", records(added), layout.dataFile, othersText(replaced, skipped));
    return 0;
}

}  // namespace

void addLoadCommand(CLI::App& app, int& status) {
    auto o = std::make_shared<LoadOptions>();
    auto* cmd = app.add_subcommand("load", "add the records of a JSON-lines or CSV file to a table");
    cmd->add_option("TABLE", o->table, "the table's data file")->required();
    cmd->add_option("FILE", o->input, "JSON lines (one object per line) or CSV with a header row; - for standard input")
        ->required();
    cmd->add_option("--format", o->format, "csv or jsonl (default: by the file's suffix, else its content)")
        ->check(CLI::IsMember({"csv", "jsonl"}));
    cmd->add_flag("--replace", o->replace, "a record whose unique key is taken replaces the record there");
    cmd->add_flag("--skip-duplicates", o->skipDuplicates, "leave out records whose unique key is taken");
    cmd->add_flag("--all-or-nothing", o->allOrNothing,
                  "one transaction: a record the table refuses undoes the whole load (journal beside the table)");
    cmd->add_option("--delimiter", o->delimiter, "the character between CSV values (\\t or tab for a tab)")->capture_default_str();
    cmd->add_flag("--allow-nan", o->rules.allowNan, "let NaN and infinity into real fields");
    cmd->add_flag("--empty-as-zero", o->rules.emptyAsZero, "an empty CSV value of a numeric field is 0, not an error");
    cmd->add_option_function<std::string>(
           "--encoding", [o](const std::string& name) { o->rules.encoding = encodingNamed(name); },
           "the input's character set: utf-8 (the default), cp1252 or windows-1252, cp437, latin1 or iso-8859-1")
        ->check(CLI::Validator(
            [](std::string& name) {
                try {
                    encodingNamed(name);
                    return std::string();
                } catch (const std::exception& e) {
                    return std::string(e.what());
                }
            },
            "ENCODING"));
    cmd->add_option("--timeout", o->timeout, "seconds to wait for a table another process holds")->capture_default_str();
    cmd->add_flag("--quiet,-q", o->quiet, "print no progress bar nor summary; errors still show");
    cmd->add_option("--owner", o->owner, "the table's owner string");
    cmd->add_option("--driver", o->driver, "path of the driver library");
    cmd->callback([o, &status] { status = guarded("load", [&] { return runLoad(*o); }); });
}

}  // namespace vdl::cli
