#include "server/storage/queries.h"

#include "core/protocol.h"

const std::vector<ResultColumn>& insertedColumns() {
    static const std::vector<ResultColumn> columns = [] {
        std::vector<ResultColumn> c = {{"id", "TEXT"},          {"digest", "TEXT"},        {"document", "TEXT"},
                                       {"received_at", "BIGINT"}, {"checks_version", "BIGINT"}, {"derived_version", "BIGINT"},
                                       {"machine", "TEXT"},     {"cpu_model", "TEXT"},     {"gpu_model", "TEXT"}};
        for (const char* figure : kFigureColumns) c.push_back({figure, "BIGINT"});
        return c;
    }();
    return columns;
}

namespace query {

namespace {
const std::string kSelectStored = std::string("SELECT ") + kStoredResultColumns + " FROM results ";
}  // namespace

const std::string kFind = kSelectStored + "WHERE id = ?";
const std::string kCheckedBefore = kSelectStored + "WHERE checks_version IS NULL OR checks_version < ?i LIMIT ?i";
const std::string kDerivedBefore = kSelectStored + "WHERE derived_version IS NULL OR derived_version < ?i LIMIT ?i";
const std::string kOfMachine = kSelectStored + "WHERE machine = ? ORDER BY received_at DESC, id LIMIT ?i";
const std::string kOfCpuModel = kSelectStored + "WHERE cpu_model = ? ORDER BY received_at DESC, id LIMIT ?i";
const std::string kOfGpuModel = kSelectStored + "WHERE gpu_model = ? ORDER BY received_at DESC, id LIMIT ?i";
const std::string kNewest = kSelectStored + "ORDER BY received_at DESC, id DESC LIMIT ?i";
const std::string kOldest = kSelectStored + "ORDER BY received_at, id LIMIT ?i";
const std::string kOlderThan =
    kSelectStored + "WHERE (received_at, id) < (?i, ?) ORDER BY received_at DESC, id DESC LIMIT ?i";
const std::string kNewerThan = kSelectStored + "WHERE (received_at, id) > (?i, ?) ORDER BY received_at, id LIMIT ?i";
// The lowest identifier of each model: any one serves, this one along the model's index.
const std::string kCpuModelSamples =
    kSelectStored + "WHERE id IN (SELECT min(id) FROM results WHERE cpu_model <> '' GROUP BY cpu_model)";
const std::string kGpuModelSamples =
    kSelectStored + "WHERE id IN (SELECT min(id) FROM results WHERE gpu_model <> '' GROUP BY gpu_model)";

const std::string kCount = "SELECT count(*) FROM results";
const std::string kFromScore =
    "SELECT id FROM results WHERE cpu_model = ? AND cpu_integer_best >= ?i ORDER BY cpu_integer_best LIMIT 1";
const std::string kSetDerived =
    "UPDATE results SET derived_version = ?i, machine = ?, cpu_model = ?, gpu_model = ? WHERE id = ?";
const std::string kReadSetting = "SELECT value FROM service_settings WHERE name = ?";
const std::string kAddSetting = "INSERT INTO service_settings (name, value) VALUES (?, ?) ON CONFLICT DO NOTHING";

std::string setRankedFigures() {
    std::string sql = "UPDATE results SET checks_version = ?i";
    for (const char* c : kFigureColumns) sql += std::string(", ") + c + " = ?i";
    return sql + " WHERE id = ?";
}

std::string modelFigures() {
    std::string sql = "SELECT cpu_model, gpu_model";
    std::string any;
    for (const char* c : kFigureColumns) {
        sql += std::string(", ") + c;
        any += std::string(any.empty() ? "" : " OR ") + c + " IS NOT NULL";
    }
    return sql + " FROM results WHERE " + any;
}

std::string insertResults(std::size_t rows) {
    std::string names, values;
    for (const ResultColumn& c : insertedColumns()) {
        names += std::string(names.empty() ? "" : ", ") + c.name;
        values += std::string(values.empty() ? "" : ", ") + (std::string(c.type) == "BIGINT" ? "?i" : "?");
    }
    std::string sql = "INSERT INTO results (" + names + ") VALUES ";
    for (std::size_t r = 0; r < rows; ++r) sql += (r ? ", (" : "(") + values + ")";
    return sql + " ON CONFLICT DO NOTHING";
}

}  // namespace query

std::string sqliteParameters(const std::string& sql) {
    std::string out;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        out += sql[i];
        if (sql[i] == '?' && i + 1 < sql.size() && sql[i + 1] == 'i') ++i;
    }
    return out;
}

std::string postgresParameters(const std::string& sql) {
    std::string out;
    int n = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        if (sql[i] != '?') {
            out += sql[i];
            continue;
        }
        out += "$" + std::to_string(++n);
        if (i + 1 < sql.size() && sql[i + 1] == 'i') {
            out += "::bigint";
            ++i;
        }
    }
    return out;
}
