/*
 * Implements the operator's admin tool. runAdmin picks a command from the table by its first
 * argument. It parses the rest into options (--name VALUE or --name=VALUE, limited to --database
 * and the command's own value options) and operands, checks the database address and opens the
 * store. It then runs the command with an AdminCall that holds the store, the options, the
 * operands and both streams. export walks the results a page at a time along (received time,
 * identifier) and writes each one as a CSV row or a JSON line; recheck and stats act on the whole
 * store, and resultCommand builds hide, show and delete.
 */
#include "server/admin.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/protocol.h"
#include "server/log/log.h"
#include "server/pages/listing.h"
#include "server/rules/checks.h"
#include "server/rules/machine.h"
#include "server/rules/standings.h"
#include "server/storage/database_url.h"
#include "server/storage/store.h"
#include "server/storage/walks.h"

namespace {

// Used when --database is not given; its sqlite: prefix means runAdmin requires the file to exist
// already.
constexpr const char* kDefaultDatabase = "sqlite:tallyforge-results.db";
// Rows read per seek of the export: its memory is one page, whatever the table holds.
constexpr int kExportPage = 500;

// usageOf appends this to every command's own options, since every command accepts --database.
const char* const kDatabaseHelp =
    "  --database URL   The service's database, as its own --database (default\n"
    "                   sqlite:tallyforge-results.db).\n"
    "  --help           Show this text.\n";

// Formats milliseconds since the epoch as UTC ISO 8601 with milliseconds: whole seconds go to
// gmtime_r and the remainder becomes the three-digit fraction. For example, 1500 gives
// 1970-01-01T00:00:01.500Z.
std::string utcTime(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms % 1000));
    return text;
}

// One exported row: what the result's pages show of it, and its document less the
// machine identifier, which no answer of the service shows.
struct ExportRow {
    // checks holds the check names joined by single spaces, which writeJsonLine splits again;
    // document stays empty when the stored document does not parse.
    std::string id, receivedAt, processor, graphics, checks, document;
    RankFigures figures;
};

// The identifier and time are filled in first, so a stored document that no longer parses still
// exports as a row with empty text cells, default figures and an empty document.
ExportRow exportRow(const StoredResult& stored) {
    ExportRow row{stored.id, utcTime(stored.receivedAtMs), {}, {}, {}, {}, {}};
    const auto parsed = readStoredDocument(stored);  // logs one that no longer parses
    if (!parsed) return row;
    row.processor = parsed->inventory.processor.name;
    row.graphics = parsed->inventory.gl_gpu.renderer;
    row.figures = rankFiguresOf(parsed->inventory.score);
    for (const ResultCheck& check : checksOf(parsed->inventory)) {
        if (!row.checks.empty()) row.checks += ' ';
        row.checks += check.name;
    }
    row.document = publicDocument(stored.document);
    return row;
}

// The column order matches writeCsv: the four fixed columns, one per entry of kFigureColumns, then
// checks and document, with CRLF line ends.
void writeCsvHeader(std::ostream& out) {
    out << "id,received_at,processor,graphics";
    for (const char* figure : kFigureColumns) out << ',' << figure;
    out << ",checks,document\r\n";
}

// The identifier and time go out as they are, while free text goes through csvCell. A missing
// figure leaves an empty cell, so every row keeps the header's column count.
void writeCsv(std::ostream& out, const ExportRow& row) {
    out << row.id << ',' << row.receivedAt << ',' << csvCell(row.processor) << ',' << csvCell(row.graphics);
    for (const auto& value : row.figures.values) {
        out << ',';
        if (value) out << *value;
    }
    out << ',' << csvCell(row.checks) << ',' << csvCell(row.document) << "\r\n";
}

// One object per line, with keys in insertion order; a missing figure becomes null rather than
// being left out.
void writeJsonLine(std::ostream& out, const ExportRow& row) {
    nlohmann::ordered_json o;
    o["id"] = row.id;
    o["received_at"] = row.receivedAt;
    o["processor"] = row.processor;
    o["graphics"] = row.graphics;
    nlohmann::ordered_json figures = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < RankFigures::kCount; ++i) {
        figures[kFigureColumns[i]] = row.figures.values[i] ? nlohmann::ordered_json(*row.figures.values[i]) : nullptr;
    }
    o["figures"] = std::move(figures);
    nlohmann::ordered_json checks = nlohmann::ordered_json::array();
    if (!row.checks.empty()) {
        // Splits the space-joined names back into an array. at may reach one past the end, so the
        // last name, which has no space after it, is taken when find returns npos and min clamps
        // end to the size. For "a b" this yields "a", then "b", and at becomes 4, which ends the
        // loop.
        for (std::size_t at = 0; at <= row.checks.size();) {
            const std::size_t end = std::min(row.checks.find(' ', at), row.checks.size());
            checks.push_back(row.checks.substr(at, end - at));
            at = end + 1;
        }
    }
    o["checks"] = std::move(checks);
    // An empty document becomes JSON null rather than being parsed; a nonempty one is embedded as
    // parsed JSON, not as a string.
    o["document"] = row.document.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json::parse(row.document);
    // Invalid UTF-8 in a string is written as U+FFFD rather than ending the export.
    out << o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

// --format is checked before any file is opened, so bad usage leaves no truncated output behind.
// Results are read kExportPage at a time, each read starting from the last row's position, until a
// page comes back empty. The count goes to err, so out carries only the data when no file is
// given.
int exportResults(AdminCall& call) {
    const auto format = call.options.count("--format") ? call.options.at("--format") : std::string();
    if (format != "csv" && format != "json") {
        call.err << "tallyforge-results admin export: --format must be csv or json.\n";
        return 2;
    }
    std::ofstream file;
    const auto output = call.options.find("--output");
    if (output != call.options.end()) {
        // trunc replaces an existing file, and binary mode writes the CRLF line ends as given.
        file.open(output->second, std::ios::binary | std::ios::trunc);
        if (!file) {
            call.err << "tallyforge-results admin export: cannot write " << output->second << "\n";
            return 1;
        }
    }
    // Without --output the export goes to the call's out stream.
    std::ostream& out = file.is_open() ? file : call.out;
    if (format == "csv") writeCsvHeader(out);
    std::size_t rows = 0;
    std::optional<ResultPosition> from;
    for (;;) {
        const std::vector<StoredResult> page = call.store.recentPage(from, false, kExportPage);
        if (page.empty()) break;
        for (const StoredResult& stored : page) {
            const ExportRow row = exportRow(stored);
            format == "csv" ? writeCsv(out, row) : writeJsonLine(out, row);
        }
        rows += page.size();
        // The last row's (received time, identifier) becomes the start of the next read, so memory
        // holds one page at a time.
        from = ResultPosition{page.back().receivedAtMs, page.back().id};
    }
    out.flush();
    // The stream state is checked once, after the flush, so the reported count is the number of
    // rows read, not the number known to have reached the output.
    if (!out) {
        call.err << "tallyforge-results admin export: writing failed after " << rows << " results\n";
        return 1;
    }
    call.err << "tallyforge-results admin export: " << rows << (rows == 1 ? " result\n" : " results\n");
    return 0;
}

// Logs before and after the pass, so a stopped run leaves a start without an end in the log; the
// count printed is what recheckEveryStoredResult returns.
int recheck(AdminCall& call) {
    logLine(timestamp() + " admin: recheck of every stored result begins");
    const std::size_t done = recheckEveryStoredResult(call.store);
    logLine(timestamp() + " admin: recheck of every stored result done: " + std::to_string(done) + " results");
    call.out << "rechecked " << done << (done == 1 ? " result\n" : " results\n");
    return 0;
}

// Replays every sketch row from the store into a fresh Standings and counts its model summaries.
// The first flag of summaries picks graphics models (true) or processor models (false).
int stats(AdminCall& call) {
    Standings standings;
    std::int64_t horizon = 0;
    call.store.readStandings(0, &horizon, [&](const SketchRows& rows) { standings.apply(rows); });
    call.out << "results " << call.store.count() << "\n"
             << "processor_models " << standings.summaries(false, false).size() << "\n"
             << "graphics_models " << standings.summaries(true, false).size() << "\n"
             << "database_bytes " << call.store.sizeOnDisk() << "\n";
    return 0;
}

// A command with an empty synopsis gets no extra space, so stats reads "admin stats [--database
// URL]".
std::string usageOf(const AdminCommand& command) {
    const std::string synopsis = *command.synopsis ? std::string(" ") + command.synopsis : std::string();
    return std::string("Usage: tallyforge-results admin ") + command.name + synopsis + " [--database URL]\n\n" +
           command.summary + "\n" + command.details + "\nOptions:\n" + command.options + kDatabaseHelp;
}

// Names are padded to nine columns so that the summaries line up.
std::string commandList(const std::vector<AdminCommand>& commands) {
    std::string text =
        "Usage: tallyforge-results admin COMMAND [--database URL] ...\n\n"
        "Acts on the service's database, while its instances run.\n\nCommands:\n";
    for (const AdminCommand& c : commands) {
        char line[160];
        std::snprintf(line, sizeof line, "  %-9s %s\n", c.name, c.summary);
        text += line;
    }
    return text + "\n'tallyforge-results admin COMMAND --help' describes one.\n"
                  "Exit status: 0 done, 1 the command failed, 2 bad usage or a database that cannot be opened.\n";
}

}  // namespace

// Builds the table entry for a command on one result: a fixed synopsis and help, --reason as its
// only value option, and exactly one operand. The closure checks the identifier's form before the
// reason and logs both before act runs. If act returns false, there was no such result and the
// exit status is 1.
AdminCommand resultCommand(const char* name, const char* summary,
                           std::function<bool(ResultStore&, const std::string&, const std::string&)> act) {
    AdminCommand command{name,
                         "ID --reason TEXT",
                         summary,
                         "The identifier and the reason are logged before the change.\n",
                         "  ID               The result's identifier, as in its page's address.\n"
                         "  --reason TEXT    Why; logged with the identifier. Required.\n",
                         {"--reason"},
                         1,
                         {}};
    command.run = [name, act = std::move(act)](AdminCall& call) {
        // operands is not empty here, because runAdmin has already checked that it holds exactly
        // this command's one operand.
        const std::string& id = call.operands.front();
        const auto reason = call.options.find("--reason");
        if (!isResultIdentifier(id)) {
            call.err << "tallyforge-results admin " << name << ": '" << oneLine(id, 40) << "' is not a result identifier.\n";
            return 2;
        }
        // Writing --reason= with an empty value counts as leaving the reason out.
        if (reason == call.options.end() || reason->second.empty()) {
            call.err << "tallyforge-results admin " << name << ": --reason TEXT is required.\n";
            return 2;
        }
        // The log line naming the command, identifier and reason is written before the store is
        // touched.
        logLine(timestamp() + " admin: " + name + " " + id + " (reason: " + oneLine(reason->second) + ")");
        if (!act(call.store, id, reason->second)) {
            call.err << "tallyforge-results admin " << name << ": no result has the identifier " << id << ".\n";
            return 1;
        }
        call.out << name << " " << id << ": done\n";
        return 0;
    };
    return command;
}

// Built once, on the first call, and kept for the rest of the program; runAdmin uses it as its
// default argument, and commandList prints it in this order.
const std::vector<AdminCommand>& adminCommands() {
    static const std::vector<AdminCommand> commands = {
        {"export", "--format csv|json [--output FILE]",
         "Writes every stored result, newest first, as CSV or JSON lines.",
         "Columns: id, received_at (UTC), processor, graphics, the ranked figures, checks,\n"
         "document (as stored, less the machine identifier). It reads a page of results at a\n"
         "time along an index, so its memory does not grow with their number.\n",
         "  --format csv     RFC 4180: a header line, CRLF line ends; a text cell a spreadsheet\n"
         "                   would run as a formula begins with an apostrophe.\n"
         "  --format json    JSON lines: one object per result and line.\n"
         "  --output FILE    Write there instead of to standard output.\n",
         {"--format", "--output"}, 0, exportResults},
        {"recheck", "",
         "Derives the checks and ranked figures of every stored result again.",
         "Goes through every stored result, 500 per transaction, newest first, and counts\n"
         "each into the standings' sketches again. Safe to stop and run again.\n",
         "", {}, 0, recheck},
        {"stats", "",
         "Prints the numbers of results and models and the database's size.",
         "Lines of NAME VALUE: results, processor_models, graphics_models (models with ranked\n"
         "results, as the model lists count them), database_bytes (the SQLite file and its\n"
         "write-ahead log, or PostgreSQL's pg_database_size).\n",
         "", {}, 0, stats},
        // Running instances take the change into their standings with their next read of
        // the sketches: within seconds on PostgreSQL, at their next start on SQLite.
        resultCommand("hide", "Hides a result from every list, search and standing; its page stays.",
                      [](ResultStore& store, const std::string& id, const std::string&) {
                          return store.setHidden(id, true, nullptr);
                      }),
        resultCommand("show", "Shows a hidden result again.",
                      [](ResultStore& store, const std::string& id, const std::string&) {
                          return store.setHidden(id, false, nullptr);
                      }),
        resultCommand("delete", "Deletes a result for good; its address answers 410.",
                      [](ResultStore& store, const std::string& id, const std::string&) {
                          return store.deleteResult(id, unixMillis(), nullptr);
                      }),
    };
    return commands;
}

// Parses and runs one admin invocation. With no arguments, the command list goes to err with
// status 2; --help or -h prints it to out with status 0.
int runAdmin(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const std::vector<AdminCommand>& commands) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        (args.empty() ? err : out) << commandList(commands);
        return args.empty() ? 2 : 0;
    }
    const AdminCommand* command = nullptr;
    for (const AdminCommand& c : commands) {
        // Names are matched exactly; the loop does not stop, so if two entries share a name the
        // last one wins.
        if (args[0] == c.name) command = &c;
    }
    if (!command) {
        err << "tallyforge-results admin: unknown command '" << oneLine(args[0], 40) << "'.\n" << commandList(commands);
        return 2;
    }
    const std::string prefix = std::string("tallyforge-results admin ") + command->name + ": ";
    std::map<std::string, std::string> options;
    std::vector<std::string> operands;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string name = args[i];
        // --help ends parsing when it is reached, but an unknown option or missing value earlier
        // in the arguments has already ended the run with status 2.
        if (name == "--help" || name == "-h") {
            out << usageOf(*command);
            return 0;
        }
        // Any argument that does not start with "--" is an operand, including a single-dash word.
        if (name.rfind("--", 0) != 0) {
            operands.push_back(name);
            continue;
        }
        std::optional<std::string> value;
        // Splits at the first '=', so the value may itself hold '='; --reason=a=b gives --reason
        // the value a=b.
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const bool known = name == "--database" || std::find(command->valueOptions.begin(), command->valueOptions.end(),
                                                              name) != command->valueOptions.end();
        if (!known) {
            err << prefix << "unknown option '" << oneLine(name, 40) << "'.\n" << usageOf(*command);
            return 2;
        }
        // Otherwise the next argument is the value, whatever it looks like; --reason --help takes
        // "--help" as the reason.
        if (!value) {
            if (i + 1 >= args.size()) {
                err << prefix << name << " needs a value.\n";
                return 2;
            }
            value = args[++i];
        }
        // A repeated option keeps its last value.
        options[name] = *value;
    }
    if (operands.size() != command->operands) {
        err << prefix << "expects " << command->operands << (command->operands == 1 ? " operand" : " operands")
            << ", not " << operands.size() << ".\n" << usageOf(*command);
        return 2;
    }
    const std::string url = options.count("--database") ? options.at("--database") : kDefaultDatabase;
    // "sqlite:" must be followed by at least one path character; the c_str() + 7 and substr(7)
    // below skip those seven prefix characters.
    const bool sqlite = url.rfind("sqlite:", 0) == 0 && url.size() > 7;
    if (!sqlite && !isPostgresAddress(url)) {
        // The text may hold a password: it is not echoed.
        err << prefix << "--database expects sqlite:PATH, postgresql://... or libpq keywords (host=... dbname=...).\n";
        return 2;
    }
    // An operator's typo must not leave a new, empty database behind.
    struct stat file {};
    // Only SQLite paths are checked this way; a PostgreSQL address that cannot be reached shows up
    // as openResultStore's failure.
    if (sqlite && stat(url.c_str() + 7, &file) != 0) {
        err << prefix << "there is no database at " << url.substr(7) << ".\n";
        return 2;
    }
    std::string whyNot;
    const auto store = openResultStore(url, &whyNot);
    if (!store) {
        // As with the format error above, the address is shown only through redactedUrl.
        err << prefix << "cannot open the database " << redactedUrl(url) << ": " << whyNot << "\n";
        return 2;
    }
    // options and operands move into the call; store stays alive until runAdmin returns, which
    // outlives the call.
    AdminCall call{*store, std::move(options), std::move(operands), out, err};
    try {
        // A command's own status passes through unchanged; an exception becomes status 1, with its
        // message on err.
        return command->run(call);
    } catch (const std::exception& e) {
        err << prefix << "failed: " << oneLine(e.what()) << "\n";
        return 1;
    }
}
