#include "server/storage/store.h"

#include "server/storage/database_url.h"

namespace {

// ", cpu_integer_single BIGINT, ..." for the table's ranked figures.
std::string rankFigureColumns() {
    std::string sql;
    for (const char* column : kFigureColumns) sql += std::string(", ") + column + " BIGINT";
    return sql;
}

}  // namespace

SketchRows ResultStore::standingsSince(std::int64_t since, std::int64_t* horizon) {
    SketchRows all;
    readStandings(since, horizon, [&](const SketchRows& rows) {
        all.models.insert(all.models.end(), rows.models.begin(), rows.models.end());
        all.counts.insert(all.counts.end(), rows.counts.begin(), rows.counts.end());
    });
    return all;
}

SketchContribution contributionOf(const NewResult& r) {
    return {r.derived.cpuModel, r.derived.cpuName, r.derived.gpuModel, r.derived.gpuName, r.figures, 1};
}

std::string postgresSchema(const std::string& statement) {
    const std::string sqliteOnly = kWithoutRowid;
    if (statement.size() >= sqliteOnly.size() &&
        statement.compare(statement.size() - sqliteOnly.size(), sqliteOnly.size(), sqliteOnly) == 0) {
        return statement.substr(0, statement.size() - sqliteOnly.size());
    }
    return statement;
}

const std::vector<std::vector<std::string>>& schemaSteps() {
    static const std::vector<std::vector<std::string>> steps = [] {
        std::vector<std::string> first = {
            "CREATE TABLE results ("
            " id TEXT PRIMARY KEY,"
            " digest TEXT NOT NULL UNIQUE,"
            " document TEXT NOT NULL,"
            " received_at BIGINT NOT NULL" + rankFigureColumns() + ")",
            "CREATE INDEX results_received_at ON results (received_at)"};
        for (const char* column : kFigureColumns) {
            first.push_back(std::string("CREATE INDEX results_") + column + " ON results (" +
                            column + ")");
        }
        // Which version of the result checks set a row's ranked figures; rows stored before
        // the checks existed have none and are checked when the service starts.
        std::vector<std::string> checks = {
            "ALTER TABLE results ADD COLUMN checks_version BIGINT",
            "CREATE INDEX results_checks_version ON results (checks_version)"};
        // What the service derives from each document to group results by: the keyed hash
        // of the machine identifier and the processor and graphics model keys. Rows stored
        // before have none and are filled when the service starts.
        std::vector<std::string> derived = {
            "ALTER TABLE results ADD COLUMN machine TEXT",
            "ALTER TABLE results ADD COLUMN cpu_model TEXT",
            "ALTER TABLE results ADD COLUMN gpu_model TEXT",
            "ALTER TABLE results ADD COLUMN derived_version BIGINT",
            "CREATE INDEX results_machine ON results (machine, received_at)",
            "CREATE INDEX results_cpu_model ON results (cpu_model, received_at)",
            "CREATE INDEX results_gpu_model ON results (gpu_model, received_at)",
            "CREATE INDEX results_cpu_model_best ON results (cpu_model, cpu_integer_best)",
            "CREATE INDEX results_derived_version ON results (derived_version)",
            "CREATE TABLE service_settings (name TEXT PRIMARY KEY, value TEXT NOT NULL)"};
        // The figures' own indexes served only the start-up read of every figure in order,
        // which the service now sorts in memory from the one read of every row it makes
        // anyway; on each insert they cost eight more random index pages.
        std::vector<std::string> unindexed;
        for (const char* column : kFigureColumns) {
            unindexed.push_back(std::string("DROP INDEX IF EXISTS results_") + column);
        }
        // The list of all results pages by seeking along (received_at, id), so the last
        // page costs what the first does; the time alone served an offset scan.
        std::vector<std::string> paged = {"CREATE INDEX IF NOT EXISTS results_received_at_id ON results (received_at, id)",
                                          "DROP INDEX IF EXISTS results_received_at"};
        // The standings' sketches, and which results they count: rows stored before have
        // NULL and are counted in when the service starts, found by the partial index,
        // which holds only them and costs an insert nothing. `changed` serves PostgreSQL's
        // instances to find the rows others changed; SQLite serves one and leaves it 0.
        std::vector<std::string> sketches = {
            "ALTER TABLE results ADD COLUMN sketched BIGINT",
            "CREATE INDEX results_unsketched ON results (received_at) WHERE sketched IS NULL",
            std::string("CREATE TABLE standing_models (model TEXT PRIMARY KEY, name TEXT NOT NULL, results BIGINT NOT NULL,"
            " exact BIGINT NOT NULL, version BIGINT NOT NULL, changed BIGINT NOT NULL)") + kWithoutRowid,
            std::string("CREATE TABLE standing_buckets (model TEXT NOT NULL, figure BIGINT NOT NULL, bucket BIGINT NOT NULL,"
            " results BIGINT NOT NULL, version BIGINT NOT NULL, changed BIGINT NOT NULL,"
            " PRIMARY KEY (model, figure, bucket))") + kWithoutRowid,
            std::string("CREATE TABLE standing_values (model TEXT NOT NULL, figure BIGINT NOT NULL, value BIGINT NOT NULL,"
            " results BIGINT NOT NULL, version BIGINT NOT NULL, changed BIGINT NOT NULL,"
            " PRIMARY KEY (model, figure, value))") + kWithoutRowid,
            "CREATE INDEX standing_models_changed ON standing_models (changed)",
            "CREATE INDEX standing_buckets_changed ON standing_buckets (changed)",
            "CREATE INDEX standing_values_changed ON standing_values (changed)"};
        // Owners: the hash of the secret that lets the person who ran a result hide or delete
        // it (none for results stored before), and the identifiers of deleted results, which
        // answer "gone" for good. A hidden result has `sketched` 0: kept out of the sketches,
        // and never counted in by an instance that counts only NULL.
        std::vector<std::string> owners = {
            "ALTER TABLE results ADD COLUMN owner_key TEXT",
            std::string("CREATE TABLE deleted_results (id TEXT PRIMARY KEY, deleted_at BIGINT NOT NULL)") + kWithoutRowid};
        return std::vector<std::vector<std::string>>{first, checks, derived, unindexed, paged, sketches, owners};
    }();
    return steps;
}

std::unique_ptr<ResultStore> openResultStore(const std::string& url, std::string* whyNot) {
    if (url.rfind("sqlite:", 0) == 0) return measuredStore(openSqliteStore(url.substr(7), whyNot));
    if (isPostgresAddress(url)) return measuredStore(openPostgresStore(url, whyNot));
    if (whyNot) *whyNot = "unknown database URL '" + url + "'";
    return nullptr;
}
