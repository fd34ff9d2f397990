// PostgreSQL through libpqxx, for deployments that outgrow one machine. Several service
// instances may share one database: inserts rely on the unique digest, and schema
// upgrades take an advisory lock. The database may restart or vanish under a running
// service: connections that lost their link are dropped, and time-outs bound how long
// any request waits for it.

#include <libpq-fe.h>
#include <pqxx/pqxx>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "server/rules/identifier.h"
#include "server/storage/connection_pool.h"
#include "server/storage/database_url.h"
#include "server/storage/queries.h"
#include "server/storage/store.h"

namespace {

constexpr long long kSchemaLockKey = 0x74616c6c79;  // any fixed number shared by instances

// One statement for the whole batch, so a commit costs one round trip for the rows
// however many there are.
std::string insertSql(std::size_t rows) {
    return postgresParameters(query::insertResults(rows)) + " RETURNING id, digest";
}

// A delta of the sketches in one statement, one round trip: the models (whose counts
// decide whether their values are kept), the buckets, the values of the models that keep
// them, and the values of a model that went past kExactResults with this write dropped.
// The same decisions as SketchRowWriter makes (server/rules/standings.cpp), each kind of
// row written in the order given, so that instances lock rows in one order.
const char* const kWriteSketchDelta =
    "WITH m AS ("
    " INSERT INTO standing_models (model, name, results, exact, version, changed)"
    " SELECT u.m, u.n, u.r, CASE WHEN u.r > $4::bigint THEN 0 ELSE 1 END, 1, pg_current_xact_id()::text::bigint"
    " FROM unnest($1::text[], $2::text[], $3::bigint[]) WITH ORDINALITY AS u(m, n, r, o) ORDER BY u.o"
    " ON CONFLICT (model) DO UPDATE SET results = standing_models.results + excluded.results,"
    " exact = CASE WHEN standing_models.results + excluded.results > $4::bigint THEN 0 ELSE standing_models.exact END,"
    " name = CASE WHEN standing_models.name = '' THEN excluded.name ELSE standing_models.name END,"
    " version = standing_models.version + 1, changed = excluded.changed"
    " WHERE standing_models.exact = 1 OR standing_models.model = ''"
    " RETURNING model, name, results, exact, version),"
    " b AS ("
    " INSERT INTO standing_buckets (model, figure, bucket, results, version, changed)"
    " SELECT u.m, u.f, u.k, u.r, 1, pg_current_xact_id()::text::bigint"
    " FROM unnest($5::text[], $6::bigint[], $7::bigint[], $8::bigint[]) WITH ORDINALITY AS u(m, f, k, r, o) ORDER BY u.o"
    " ON CONFLICT (model, figure, bucket) DO UPDATE SET results = standing_buckets.results + excluded.results,"
    " version = standing_buckets.version + 1, changed = excluded.changed"
    " RETURNING model, figure, bucket, results, version),"
    " v AS ("
    " INSERT INTO standing_values (model, figure, value, results, version, changed)"
    " SELECT u.m, u.f, u.k, u.r, 1, pg_current_xact_id()::text::bigint"
    " FROM unnest($9::text[], $10::bigint[], $11::bigint[], $12::bigint[]) WITH ORDINALITY AS u(m, f, k, r, o)"
    " JOIN m ON m.model = u.m AND m.exact = 1 ORDER BY u.o"
    " ON CONFLICT (model, figure, value) DO UPDATE SET results = standing_values.results + excluded.results,"
    " version = standing_values.version + 1, changed = excluded.changed"
    " RETURNING model, figure, value, results, version),"
    " d AS ("
    " DELETE FROM standing_values WHERE model IN (SELECT m.model FROM m"
    " JOIN unnest($1::text[], $3::bigint[]) AS u(m, r) ON u.m = m.model WHERE m.exact = 0 AND m.results - u.r <= $4::bigint))"
    " SELECT 0, model, name, results, exact, version, 0, 0 FROM m"
    " UNION ALL SELECT 1, model, '', results, 0, version, figure, bucket FROM b"
    " UNION ALL SELECT 2, model, '', results, 0, version, figure, value FROM v";

// An array parameter: {"a","b"} for texts, {1,2} for numbers.
std::string textArray(const std::vector<std::string>& items) {
    std::string out = "{";
    for (const std::string& item : items) {
        out += out.size() > 1 ? ",\"" : "\"";
        for (char c : item) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}
std::string numberArray(const std::vector<std::int64_t>& items) {
    std::string out = "{";
    for (std::int64_t item : items) out += (out.size() > 1 ? "," : "") + std::to_string(item);
    return out + "}";
}

SketchContribution countedOf(const pqxx::row& row, int sign) {
    SketchContribution c{row[0].is_null() ? "" : row[0].as<std::string>(), "",
                         row[1].is_null() ? "" : row[1].as<std::string>(), "", {}, sign};
    for (std::size_t i = 0; i < RankFigures::kCount; ++i) {
        if (!row[int(i) + 2].is_null()) c.figures.values[i] = row[int(i) + 2].as<std::int64_t>();
    }
    return c;
}

class PostgresSketchWriter final : public SketchWriter {
public:
    explicit PostgresSketchWriter(pqxx::work& txn) : txn_(txn) {}

    SketchRows write(const SketchDelta& delta) override {
        SketchRows out;
        if (delta.models.empty()) return out;
        std::vector<std::string> models, names;
        std::vector<std::int64_t> results;
        for (const SketchDelta::Model& m : delta.models) {
            models.push_back(m.model);
            names.push_back(m.name);
            results.push_back(m.results);
        }
        const Counts buckets(delta.buckets), values(delta.values);
        const auto rows = txn_.exec_prepared("write_sketch_delta", textArray(models), textArray(names), numberArray(results),
                                             kExactResults, buckets.models, buckets.figures, buckets.keys, buckets.results,
                                             values.models, values.figures, values.keys, values.results);
        for (const auto& row : rows) {
            const auto kind = row[0].as<int>();
            if (kind == 0) {
                out.models.push_back({row[1].as<std::string>(), row[2].as<std::string>(), row[3].as<std::int64_t>(),
                                      row[4].as<std::int64_t>() != 0, row[5].as<std::int64_t>()});
            } else {
                out.counts.push_back({row[1].as<std::string>(), row[6].as<std::size_t>(), kind == 2, row[7].as<std::int64_t>(),
                                      row[3].as<std::int64_t>(), row[5].as<std::int64_t>()});
            }
        }
        return out;
    }

private:
    // A list of count rows as the statement's four array parameters.
    struct Counts {
        explicit Counts(const std::vector<SketchDelta::Count>& rows) {
            std::vector<std::string> m;
            std::vector<std::int64_t> f, k, r;
            for (const SketchDelta::Count& c : rows) {
                m.push_back(c.model);
                f.push_back(std::int64_t(c.figure));
                k.push_back(c.key);
                r.push_back(c.results);
            }
            models = textArray(m);
            figures = numberArray(f);
            keys = numberArray(k);
            results = numberArray(r);
        }
        std::string models, figures, keys, results;
    };
    pqxx::work& txn_;
};

// Sketch rows handed over at a time when every row is read: what the reading holds
// besides the standings it fills.
constexpr std::size_t kStandingsPage = 20000;

// Connections out at once per instance; two instances stay well inside PostgreSQL's
// default max_connections of 100.
constexpr std::size_t kMaxConnections = 40;

// What every connection gets unless the address says otherwise: a connection attempt
// gives up after 3 s; a statement after 15 s (nginx stops waiting then); a server that
// vanished without closing the connection (power, network) is noticed within seconds,
// both while sending (tcp_user_timeout) and while waiting for an answer (keepalives).
const std::vector<std::pair<std::string, std::string>> kConnectionDefaults = {
    {"connect_timeout", "3"},      {"options", "-c statement_timeout=15000"},
    {"keepalives", "1"},           {"keepalives_idle", "5"},
    {"keepalives_interval", "2"},  {"keepalives_count", "3"},
    {"tcp_user_timeout", "5000"},
};

// libpq's messages end in a newline and may hold several lines.
std::string tidy(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Whether the failure says the server is out of reach or stopping, rather than that the
// statement was wrong. SQLSTATE classes: 08 connection exception, 57P admin or crash
// shutdown and "cannot connect now" while it starts, 53300 too many connections.
bool serverGone(const std::exception& e) {
    if (dynamic_cast<const pqxx::broken_connection*>(&e) || dynamic_cast<const pqxx::in_doubt_error*>(&e)) return true;
    if (const auto* sql = dynamic_cast<const pqxx::sql_error*>(&e)) {
        const std::string& state = sql->sqlstate();
        return state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0 || state == "53300";
    }
    return false;
}

// Two transactions that waited for each other (two instances storing the same results
// in another order): the server rolled one back, which may simply run again.
bool deadlocked(const std::exception& e) {
    const auto* sql = dynamic_cast<const pqxx::sql_error*>(&e);
    return sql && (sql->sqlstate() == "40P01" || sql->sqlstate() == "40001");
}

bool timedOut(const std::exception& e) {
    const auto* sql = dynamic_cast<const pqxx::sql_error*>(&e);
    return sql && (sql->sqlstate() == "57014" || sql->sqlstate() == "55P03");  // canceled, lock not available
}

std::unique_ptr<pqxx::connection> connect(const std::string& url) {
    std::unique_ptr<pqxx::connection> made;
    try {
        made = std::make_unique<pqxx::connection>(url);
    } catch (const pqxx::broken_connection& e) {
        throw StoreUnavailable("cannot connect to PostgreSQL: " + tidy(e.what()));
    }
    // The statements of the query table, by the names the store runs them by.
    const std::pair<const char*, std::string> statements[] = {
        {"find", query::kFind},
        {"count", query::kCount},
        {"checked_before", query::kCheckedBefore},
        {"set_figures", query::setRankedFigures()},
        {"derived_before", query::kDerivedBefore},
        {"of_machine", query::kOfMachine},
        {"from_score", query::kFromScore},
        {"newest", query::kNewest},
        {"older", query::kOlderThan},
        {"newer", query::kNewerThan},
        {"oldest", query::kOldest},
        {"of_cpu", query::kOfCpuModel},
        {"of_gpu", query::kOfGpuModel},
        {"set_derived", query::kSetDerived},
        {"sketch_models_since", query::kSketchModelsSince},
        {"sketch_buckets_since", query::kSketchBucketsSince},
        {"sketch_values_since", query::kSketchValuesSince},
        {"unnamed_models", query::kUnnamedModels},
        {"name_model", query::kNameModel},
        {"uncounted", query::kUncounted},
        {"model_figures", query::modelFigures()},
        {"read_setting", query::kReadSetting},
        {"add_setting", query::kAddSetting},
        {"find_listed", query::kFindListed},
        {"ownership", query::kOwnership},
        {"replace_owner_key", query::kReplaceOwnerKey},
        {"hide_counted", query::hideCounted()},
        {"hide_uncounted", query::kHideUncounted},
        {"show_hidden", query::showHidden()},
        {"delete_result", query::deleteResult()},
        {"add_tombstone", query::kAddTombstone},
        {"was_deleted", query::kWasDeleted},
    };
    for (const auto& [name, sql] : statements) made->prepare(name, postgresParameters(sql));
    made->prepare("by_digests", "SELECT digest, id FROM results WHERE digest = ANY($1::text[])");
    made->prepare("write_sketch_delta", kWriteSketchDelta);
    // The set forms of query::countIntoSketches() and query::takeOutOfSketches().
    std::string figures;
    for (const char* c : kFigureColumns) figures += std::string(", ") + c;
    made->prepare("count_into_sketches", "UPDATE results SET sketched = 1 WHERE id = ANY($1::text[]) AND sketched IS NULL "
                                         "RETURNING cpu_model, gpu_model" + figures);
    made->prepare("take_out_of_sketches", "UPDATE results SET sketched = NULL WHERE id = ANY($1::text[]) AND sketched = 1 "
                                          "RETURNING cpu_model, gpu_model" + figures);
    return made;
}

// Null stands for a missing figure.
std::vector<const char*> pointers(const std::vector<std::optional<std::string>>& values) {
    std::vector<const char*> out;
    for (const auto& v : values) out.push_back(v ? v->c_str() : nullptr);
    return out;
}

class PostgresStore final : public ResultStore {
public:
    explicit PostgresStore(const std::string& url)
        : address_(url),
          url_(withDefaults(url, kConnectionDefaults)),
          pingUrl_(withDefaults(url, {{"connect_timeout", "2"}})),
          connections_([this] { return connect(url_); }, kMaxConnections, std::chrono::seconds(5),
                       [](pqxx::connection& c) { return c.is_open(); }) {
        migrate();
    }

    using ResultStore::insertBatch;
    std::vector<InsertOutcome> insertBatch(const std::vector<NewResult>& results, SketchRows* changed) override {
        return withConnection([&](pqxx::connection& c) {
            std::vector<InsertOutcome> ids;
            pqxx::work txn(c);
            ids = insertAll(txn, results);
            std::vector<SketchContribution> added;
            for (std::size_t i = 0; i < ids.size(); ++i) {
                if (ids[i].added) added.push_back(contributionOf(results[i]));
            }
            PostgresSketchWriter sketches(txn);
            SketchRows rows = sketches.write(sketchDeltaOf(added));
            txn.commit();
            if (changed) *changed = std::move(rows);
            return ids;
        });
    }

    std::size_t countIntoStandings(int limit) override {
        return withConnection([&](pqxx::connection& c) {
            pqxx::work txn(c);
            std::vector<std::string> ids;
            for (const auto& row : txn.exec_prepared("uncounted", limit)) ids.push_back(row[0].as<std::string>());
            if (ids.empty()) return std::size_t(0);
            std::vector<SketchContribution> counted;
            for (const auto& row : txn.exec_prepared("count_into_sketches", textArray(ids))) counted.push_back(countedOf(row, 1));
            PostgresSketchWriter sketches(txn);
            sketches.write(sketchDeltaOf(counted));
            txn.commit();
            return counted.size();
        });
    }

    std::vector<std::string> unnamedModels() override {
        return withConnection([&](pqxx::connection& c) {
            pqxx::read_transaction txn(c);
            std::vector<std::string> out;
            for (const auto& row : txn.exec_prepared("unnamed_models")) out.push_back(row[0].as<std::string>());
            return out;
        });
    }

    void nameModel(const std::string& key, const std::string& name) override {
        withConnection([&](pqxx::connection& c) {
            pqxx::work txn(c);
            const auto changed = txn.exec1("SELECT pg_current_xact_id()::text::bigint")[0].as<std::int64_t>();
            txn.exec_prepared("name_model", name, changed, key);
            txn.commit();
            return 0;
        });
    }

    // The horizon is read first: a row changed by a transaction that was still running
    // then has a number at or after it, whenever it commits, and is read again next time.
    // The changed rows are a few seconds' writes; every row is read apart, at start.
    void readStandings(std::int64_t since, std::int64_t* horizon, const std::function<void(const SketchRows&)>& take) override {
        if (since == 0) return readEveryStanding(horizon, take);
        withConnection([&](pqxx::connection& c) {
            pqxx::transaction<pqxx::isolation_level::repeatable_read, pqxx::read_only> txn(c);
            const auto first = txn.exec1("SELECT pg_snapshot_xmin(pg_current_snapshot())::text::bigint")[0].as<std::int64_t>();
            SketchRows rows;
            for (const auto& row : txn.exec_prepared("sketch_models_since", since)) {
                rows.models.push_back({row[0].as<std::string>(), row[1].as<std::string>(), row[2].as<std::int64_t>(),
                                       row[3].as<std::int64_t>() != 0, row[4].as<std::int64_t>()});
            }
            const auto add = [&](const pqxx::result& result, bool values) {
                for (const auto& row : result) {
                    rows.counts.push_back({row[0].as<std::string>(), row[1].as<std::size_t>(), values,
                                           row[2].as<std::int64_t>(), row[3].as<std::int64_t>(), row[4].as<std::int64_t>()});
                }
            };
            for (const bool values : {false, true}) add(txn.exec_prepared(values ? "sketch_values_since" : "sketch_buckets_since", since), values);
            take(rows);
            if (horizon) *horizon = first;
            return 0;
        });
    }

    // Every sketch row, as the start reads them: in one snapshot, the counts through COPY,
    // which hands a million rows over several times faster than a query's result does, on
    // a connection of its own (the pool's run libpqxx) without a statement time-out.
    void readEveryStanding(std::int64_t* horizon, const std::function<void(const SketchRows&)>& take) {
        std::unique_ptr<PGconn, decltype(&PQfinish)> owned(PQconnectdb(url_.c_str()), &PQfinish);
        PGconn* c = owned.get();
        // Unavailable when the link is gone, else a fault of the statement.
        const auto fail = [&](const std::string& what) {
            const std::string why = "PostgreSQL: " + what + ": " + tidy(PQerrorMessage(c));
            if (PQstatus(c) != CONNECTION_OK) throw StoreUnavailable(why);
            throw std::runtime_error(why);
        };
        if (PQstatus(c) != CONNECTION_OK) throw StoreUnavailable("cannot connect to PostgreSQL: " + tidy(PQerrorMessage(c)));
        using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;
        const auto run = [&](const std::string& sql, ExecStatusType want) {
            Result r(PQexec(c, sql.c_str()), &PQclear);
            if (PQresultStatus(r.get()) != want) fail(sql.substr(0, sql.find(' ', 12)));
            return r;
        };
        run("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", PGRES_COMMAND_OK);
        run("SET LOCAL statement_timeout = 0", PGRES_COMMAND_OK);
        const Result first = run("SELECT pg_snapshot_xmin(pg_current_snapshot())::text::bigint", PGRES_TUPLES_OK);
        SketchRows rows;
        const Result models = run(query::kSketchModels, PGRES_TUPLES_OK);
        for (int i = 0; i < PQntuples(models.get()); ++i) {
            const auto number = [&](int column) { return std::strtoll(PQgetvalue(models.get(), i, column), nullptr, 10); };
            rows.models.push_back({PQgetvalue(models.get(), i, 0), PQgetvalue(models.get(), i, 1), number(2), number(3) != 0, number(4)});
        }
        for (const bool values : {false, true}) {
            run(values ? query::kCopySketchValues : query::kCopySketchBuckets, PGRES_COPY_OUT);
            char* line = nullptr;
            int size = 0;
            while ((size = PQgetCopyData(c, &line, 0)) > 0) {
                // "model\tfigure\tkey\tresults\tversion\n": model keys need no escapes.
                const char* at = line;
                const char* tab = static_cast<const char*>(std::memchr(at, '\t', std::size_t(size)));
                SketchCountRow row;
                row.model.assign(at, tab ? std::size_t(tab - at) : 0);
                row.value = values;
                char* next = tab ? const_cast<char*>(tab) + 1 : line + size;
                row.figure = std::size_t(std::strtoull(next, &next, 10));
                row.key = std::strtoll(next, &next, 10);
                row.results = std::strtoll(next, &next, 10);
                row.version = std::strtoll(next, &next, 10);
                PQfreemem(line);
                rows.counts.push_back(std::move(row));
                if (rows.counts.size() == kStandingsPage) {
                    take(rows);
                    rows = {};
                }
            }
            if (size == -2) fail("COPY");
            const Result done(PQgetResult(c), &PQclear);
            if (PQresultStatus(done.get()) != PGRES_COMMAND_OK) fail("COPY");
            while (PGresult* more = PQgetResult(c)) PQclear(more);
        }
        run("COMMIT", PGRES_COMMAND_OK);
        take(rows);
        if (horizon) *horizon = std::strtoll(PQgetvalue(first.get(), 0, 0), nullptr, 10);
    }

    std::string queryPlan(const std::string& sql, const std::vector<std::string>& arguments, bool asIfLarge) override {
        return withConnection([&](pqxx::connection& c) {
            pqxx::read_transaction txn(c);
            if (asIfLarge) txn.exec("SET LOCAL enable_seqscan = off");
            std::vector<const char*> params;
            for (const std::string& a : arguments) params.push_back(a.c_str());
            std::string plan;
            for (const auto& row : txn.exec_params("EXPLAIN " + postgresParameters(sql), pqxx::prepare::make_dynamic_params(params))) {
                plan += (plan.empty() ? "" : "\n") + row[0].as<std::string>();
            }
            return plan;
        });
    }

    std::int64_t sizeOnDisk() override {
        return withConnection([&](pqxx::connection& c) {
            pqxx::read_transaction txn(c);
            return txn.exec1("SELECT pg_database_size(current_database())")[0].as<std::int64_t>();
        });
    }

    std::optional<StoredResult> find(const std::string& id) override {
        std::vector<StoredResult> rows = rowsOf("find", id);
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
    }

    std::vector<StoredResult> recent(int limit) override { return rowsOf("newest", limit); }

    std::optional<StoredResult> findListed(const std::string& id) override {
        std::vector<StoredResult> rows = rowsOf("find_listed", id);
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
    }

    std::optional<ResultOwnership> ownership(const std::string& id) override {
        return withConnection([&](pqxx::connection& c) -> std::optional<ResultOwnership> {
            pqxx::read_transaction txn(c);
            const pqxx::result rows = txn.exec_prepared("ownership", id);
            if (rows.empty()) return std::nullopt;
            return ResultOwnership{rows[0][0].is_null() ? "" : rows[0][0].as<std::string>(),
                                   !rows[0][1].is_null() && rows[0][1].as<std::int64_t>() == 0};
        });
    }

    bool wasDeleted(const std::string& id) override {
        return withConnection([&](pqxx::connection& c) {
            pqxx::read_transaction txn(c);
            return !txn.exec_prepared("was_deleted", id).empty();
        });
    }

    // Safe to run twice: the second finds the key replaced and changes nothing.
    bool replaceOwnerKey(const std::string& id, const std::string& was, const std::string& now) override {
        return withConnection([&](pqxx::connection& c) {
            pqxx::work txn(c);
            const bool replaced = txn.exec_prepared("replace_owner_key", now, id, was).affected_rows() == 1;
            txn.commit();
            return replaced;
        });
    }

    bool setHidden(const std::string& id, bool hidden, SketchRows* changed) override {
        return withConnection([&](pqxx::connection& c) {
            pqxx::work txn(c);
            std::vector<SketchContribution> counted;
            for (const auto& row : txn.exec_prepared(hidden ? "hide_counted" : "show_hidden", id)) {
                counted.push_back(countedOf(row, hidden ? -1 : 1));
            }
            if (hidden && counted.empty()) txn.exec_prepared("hide_uncounted", id);
            PostgresSketchWriter sketches(txn);
            SketchRows rows = sketches.write(sketchDeltaOf(counted));
            const bool found = !txn.exec_prepared("ownership", id).empty();
            txn.commit();
            if (changed) *changed = std::move(rows);
            return found;
        });
    }

    bool deleteResult(const std::string& id, std::int64_t atMs, SketchRows* changed) override {
        return withConnection([&](pqxx::connection& c) {
            pqxx::work txn(c);
            const pqxx::result deleted = txn.exec_prepared("delete_result", id);
            if (deleted.empty()) return false;
            std::vector<SketchContribution> counted;
            const int sketched = int(RankFigures::kCount) + 2;
            for (const auto& row : deleted) {
                if (!row[sketched].is_null() && row[sketched].as<std::int64_t>() == 1) counted.push_back(countedOf(row, -1));
            }
            txn.exec_prepared("add_tombstone", id, atMs);
            PostgresSketchWriter sketches(txn);
            SketchRows rows = sketches.write(sketchDeltaOf(counted));
            txn.commit();
            if (changed) *changed = std::move(rows);
            return true;
        });
    }

    std::vector<StoredResult> checkedBefore(std::int64_t version, int limit) override {
        return rowsOf("checked_before", version, limit);
    }

    void setRankedFigures(const std::vector<std::pair<std::string, RankFigures>>& rows,
                          std::int64_t version) override {
        withConnection([&](pqxx::connection& c) {
            pqxx::work txn(c);
            takeOut(txn, rows);
            for (const auto& [id, figures] : rows) {
                std::vector<std::optional<std::string>> values{std::to_string(version)};
                for (const auto& v : figures.values) {
                    values.push_back(v ? std::optional<std::string>(std::to_string(*v)) : std::nullopt);
                }
                values.push_back(id);
                const auto params = pointers(values);
                txn.exec_prepared("set_figures", pqxx::prepare::make_dynamic_params(params));
            }
            txn.commit();
            return 0;
        });
    }

    std::vector<StoredResult> derivedBefore(std::int64_t version, int limit) override {
        return rowsOf("derived_before", version, limit);
    }

    std::vector<StoredResult> ofMachine(const std::string& machine, int limit) override {
        return rowsOf("of_machine", machine, limit);
    }

    void setDerived(const std::vector<std::pair<std::string, DerivedColumns>>& rows,
                    std::int64_t version) override {
        withConnection([&](pqxx::connection& c) {
            pqxx::work txn(c);
            takeOut(txn, rows);
            for (const auto& [id, d] : rows) {
                txn.exec_prepared("set_derived", version, d.machine, d.cpuModel, d.gpuModel, id);
            }
            txn.commit();
            return 0;
        });
    }

    std::vector<StoredResult> recentPage(const std::optional<ResultPosition>& from, bool newer, int limit) override {
        std::vector<StoredResult> rows = from ? rowsOf(newer ? "newer" : "older", from->receivedAtMs, from->id, limit)
                                              : rowsOf(newer ? "oldest" : "newest", limit);
        if (newer) std::reverse(rows.begin(), rows.end());
        return rows;
    }

    std::vector<StoredResult> ofModel(bool graphics, const std::string& key, int limit) override {
        return rowsOf(graphics ? "of_gpu" : "of_cpu", key, limit);
    }

    std::optional<std::string> processorResultFrom(const std::string& key, std::int64_t score) override {
        return withConnection([&](pqxx::connection& c) -> std::optional<std::string> {
            pqxx::read_transaction txn(c);
            const pqxx::result rows = txn.exec_prepared("from_score", key, score);
            if (rows.empty()) return std::nullopt;
            return rows[0][0].as<std::string>();
        });
    }

    std::vector<ModelFigures> modelFigures() override {
        return withConnection([&](pqxx::connection& c) {
            pqxx::read_transaction txn(c);
            std::vector<ModelFigures> out;
            for (const auto& row : txn.exec_prepared("model_figures")) {
                ModelFigures m{row[0].is_null() ? "" : row[0].as<std::string>(),
                               row[1].is_null() ? "" : row[1].as<std::string>(), {}};
                for (std::size_t i = 0; i < RankFigures::kCount; ++i) {
                    if (!row[int(i) + 2].is_null()) m.figures.values[i] = row[int(i) + 2].as<std::int64_t>();
                }
                out.push_back(std::move(m));
            }
            return out;
        });
    }

    std::string setting(const std::string& name, const std::string& proposed) override {
        return withConnection([&](pqxx::connection& c) {
            pqxx::work txn(c);
            txn.exec_prepared("add_setting", name, proposed);
            const std::string value = txn.exec_prepared1("read_setting", name)[0].as<std::string>();
            txn.commit();
            return value;
        });
    }

    bool sharedWithOtherInstances() const override { return true; }

    // A walk over every row: at 10,000,000 results it outlasts the pages' time-out, and
    // only the operator's `stats` and the benchmarks ask for it.
    std::int64_t count() override {
        return withConnection([&](pqxx::connection& c) {
            pqxx::read_transaction txn(c);
            txn.exec("SET LOCAL statement_timeout = 0");
            return txn.exec_prepared("count")[0][0].as<std::int64_t>();
        });
    }

    // First a bare connection attempt, bounded by connect_timeout: a server that accepts
    // TCP connections but answers nothing (stopped, swapping) would hold a query forever,
    // since statement_timeout runs on the server.
    void checkReachable() override {
        switch (PQping(pingUrl_.c_str())) {
            case PQPING_OK: break;
            case PQPING_REJECT: throw StoreUnavailable("PostgreSQL is starting or stopping and refuses connections");
            case PQPING_NO_RESPONSE: throw StoreUnavailable("PostgreSQL does not answer");
            default: throw StoreUnavailable("PostgreSQL cannot be asked: the address is incomplete");
        }
        withConnection([&](pqxx::connection& c) {
            pqxx::read_transaction txn(c);
            txn.exec("SET LOCAL statement_timeout = 1000");
            txn.exec("SELECT 1");
            return 0;
        });
    }

    // The server checks its own pages and WAL; what can go wrong at this level is a
    // unique index that no longer matches the table, so compare the two.
    std::string checkIntegrity() override {
        return withConnection([&](pqxx::connection& c) -> std::string {
            pqxx::read_transaction txn(c);
            const auto row = txn.exec1(
                "SELECT count(*), count(DISTINCT id), count(DISTINCT digest) FROM results");
            const auto rows = row[0].as<std::int64_t>();
            if (row[1].as<std::int64_t>() != rows || row[2].as<std::int64_t>() != rows) {
                return "duplicate identifiers or digests in the results table";
            }
            return "ok";
        });
    }

private:
    // Takes the results, by identifier, out of the sketches where they are counted, inside
    // the caller's transaction, so that they are counted in again as they are about to be.
    template <typename Value>
    static void takeOut(pqxx::work& txn, const std::vector<std::pair<std::string, Value>>& rows) {
        std::vector<std::string> ids;
        for (const auto& row : rows) ids.push_back(row.first);
        std::vector<SketchContribution> counted;
        for (const auto& row : txn.exec_prepared("take_out_of_sketches", textArray(ids))) counted.push_back(countedOf(row, -1));
        PostgresSketchWriter sketches(txn);
        sketches.write(sketchDeltaOf(counted));
    }

    template <typename... Args>
    std::vector<StoredResult> rowsOf(const char* statement, Args&&... args) {
        return withConnection([&](pqxx::connection& c) {
            pqxx::read_transaction txn(c);
            std::vector<StoredResult> out;
            for (const auto& row : txn.exec_prepared(statement, args...)) {
                out.push_back({row[0].c_str(), row[1].c_str(), row[2].template as<std::int64_t>()});
            }
            return out;
        });
    }

    std::vector<InsertOutcome> insertAll(pqxx::work& txn, const std::vector<NewResult>& rows) {
        std::vector<InsertOutcome> out(rows.size());
        std::vector<std::size_t> pending(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) pending[i] = i;
        for (int attempt = 0; !pending.empty(); ++attempt) {
            if (attempt == 8) throw std::runtime_error("no free identifier found");
            std::vector<std::optional<std::string>> values;
            std::vector<std::string> ids;
            for (std::size_t i : pending) {
                const NewResult& r = rows[i];
                ids.push_back(newResultIdentifier());
                values.push_back(ids.back());
                values.push_back(r.digest);
                values.push_back(r.document);
                values.push_back(std::to_string(r.receivedAtMs));
                values.push_back(std::to_string(r.checksVersion));
                values.push_back(std::to_string(r.derivedVersion));
                values.push_back(r.derived.machine);
                values.push_back(r.derived.cpuModel);
                values.push_back(r.derived.gpuModel);
                values.push_back("1");  // sketched: counted in by the same transaction
                for (const auto& v : r.figures.values) {
                    values.push_back(v ? std::optional<std::string>(std::to_string(*v)) : std::nullopt);
                }
                values.push_back(r.ownerKey);
            }
            const auto params = pointers(values);
            std::map<std::string, std::string> added;  // digest -> id
            for (const auto& row : txn.exec_params(insertSql(pending.size()), pqxx::prepare::make_dynamic_params(params))) {
                added[row[1].as<std::string>()] = row[0].as<std::string>();
            }
            // Rows that were skipped: the digest is stored already (perhaps by another
            // instance, whose commit the insert waited for, or earlier in this batch), or,
            // very rarely, the new identifier was taken.
            std::string missing = "{";
            for (std::size_t k = 0; k < pending.size(); ++k) {
                if (!added.count(rows[pending[k]].digest)) missing += (missing.size() > 1 ? "," : "") + rows[pending[k]].digest;
            }
            std::map<std::string, std::string> existing;
            if (missing.size() > 1) {
                for (const auto& row : txn.exec_prepared("by_digests", missing + "}")) {
                    existing[row[0].as<std::string>()] = row[1].as<std::string>();
                }
            }
            std::vector<std::size_t> again;
            for (std::size_t k = 0; k < pending.size(); ++k) {
                const std::size_t i = pending[k];
                if (const auto a = added.find(rows[i].digest); a != added.end()) {
                    out[i] = {a->second, a->second == ids[k]};  // a repeat within the batch gets the first's id
                } else if (const auto e = existing.find(rows[i].digest); e != existing.end()) {
                    out[i] = {e->second, false};
                } else {
                    again.push_back(i);
                }
            }
            pending = std::move(again);
        }
        return out;
    }

    // Runs work on a pooled connection. One whose link failed is dropped, with the idle
    // ones (a restarted server broke them all), and the work is tried once more on a new
    // connection: every statement here may run twice (reads; updates that set values; the
    // insert, whose unique digest makes a second run find the first one's row). What still
    // fails for want of the server is StoreUnavailable.
    template <typename Work>
    auto withConnection(Work&& work) -> decltype(work(std::declval<pqxx::connection&>())) {
        for (int attempt = 0;; ++attempt) {
            auto lease = connections_.acquire();
            try {
                return work(*lease);
            } catch (const std::exception& e) {
                if (timedOut(e)) throw StoreUnavailable("PostgreSQL statement timed out: " + tidy(e.what()));
                if (deadlocked(e) && attempt == 0) continue;
                if (!serverGone(e) && lease->is_open()) throw;
                lease.discard();
                connections_.discardIdle();
                if (attempt > 0) throw StoreUnavailable("lost the connection to PostgreSQL: " + tidy(e.what()));
            }
        }
    }

    void migrate() {
        // A bare connection: the pooled ones prepare statements on columns that the
        // upgrade may be about to add. No statement time-out: an upgrade may take long.
        std::unique_ptr<pqxx::connection> bare;
        try {
            auto defaults = kConnectionDefaults;
            defaults.erase(defaults.begin() + 1);  // the statement time-out
            bare = std::make_unique<pqxx::connection>(withDefaults(address_, defaults));
        } catch (const pqxx::broken_connection& e) {
            throw StoreUnavailable("cannot connect to PostgreSQL: " + tidy(e.what()));
        }
        pqxx::connection& c = *bare;
        pqxx::work txn(c);
        txn.exec_params("SELECT pg_advisory_xact_lock($1)", kSchemaLockKey);
        txn.exec("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)");
        const pqxx::result row = txn.exec("SELECT version FROM schema_version");
        std::size_t version = 0;
        if (row.empty()) {
            txn.exec("INSERT INTO schema_version (version) VALUES (0)");
        } else {
            version = row[0][0].as<std::size_t>();
        }
        const auto& steps = schemaSteps();
        if (version > steps.size()) {
            throw std::runtime_error("the database schema is version " + std::to_string(version) +
                                     ", newer than this service knows (" +
                                     std::to_string(steps.size()) + ")");
        }
        for (std::size_t v = version; v < steps.size(); ++v) {
            for (const std::string& sql : steps[v]) txn.exec(postgresSchema(sql));
        }
        txn.exec("UPDATE schema_version SET version = " + std::to_string(steps.size()));
        txn.commit();
    }

    std::string address_;  // as given
    std::string url_;      // with the time-outs
    std::string pingUrl_;
    ConnectionPool<pqxx::connection> connections_;
};

}  // namespace

std::unique_ptr<ResultStore> openPostgresStore(const std::string& url, std::string* whyNot) {
    try {
        return std::make_unique<PostgresStore>(url);
    } catch (const std::exception& e) {
        if (whyNot) {
            *whyNot = e.what();
            while (!whyNot->empty() && (whyNot->back() == '\n' || whyNot->back() == ' ')) {
                whyNot->pop_back();
            }
        }
        return nullptr;
    }
}
