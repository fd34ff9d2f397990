// SQLite: one file in WAL mode with synchronous=FULL, so a committed transaction survives
// a crash or power loss. One writing connection (the group-commit thread), a pool of
// reading connections, which WAL lets run alongside the writer, and a checkpointing
// connection that copies the WAL back into the database file in the background, so
// that commits never wait for that copy.
//
// A full disk, a read-only or vanished file, an I/O error and a lock held by another
// process past the busy time-out fail the request as StoreUnavailable, saying which; the
// transaction rolls back, so the file stays as it was. After such an error the writing
// connection is opened afresh for the next write, so that a file made writable again is
// written without a restart.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "server/rules/identifier.h"
#include "server/storage/connection_pool.h"
#include "server/storage/queries.h"
#include "server/storage/store.h"

namespace {

class SqliteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SqliteUnavailable : public StoreUnavailable {
public:
    SqliteUnavailable(int code, const std::string& what) : StoreUnavailable(what), code_(code) {}
    // Whether the connection that saw it should be opened again: its file may have been
    // read-only, replaced or unreadable when it was opened.
    bool reopen() const {
        const int primary = code_ & 0xff;
        return primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR;
    }

private:
    int code_;
};

// Busy waits this long for another process's lock (the service itself never holds the
// write lock for long) before the request is refused.
constexpr int kBusyTimeoutMs = 5000;

[[noreturn]] void throwSqlite(int code, const std::string& message) {
    const char* cause = nullptr;
    switch (code & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED: cause = "the database is locked by another process"; break;
        case SQLITE_FULL: cause = "the disk is full"; break;
        case SQLITE_READONLY: cause = "the database is read-only"; break;
        case SQLITE_IOERR: cause = "input/output error"; break;
        case SQLITE_CANTOPEN: cause = "the database file cannot be opened"; break;
        default: throw SqliteError(message);
    }
    throw SqliteUnavailable(code, std::string("SQLite: ") + cause + " (" + message + ")");
}

class Database {
public:
    Database(const std::string& path, bool writer) {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr); rc != SQLITE_OK) {
            const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            const int code = db_ ? sqlite3_extended_errcode(db_) : rc;
            sqlite3_close(db_);
            db_ = nullptr;
            throwSqlite(code, "cannot open " + path + ": " + why);
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        if (writer) {
            const std::string mode = text("PRAGMA journal_mode=WAL");
            if (mode != "wal") throw SqliteError("cannot switch " + path + " to WAL mode");
            exec("PRAGMA synchronous=FULL");
            exec("PRAGMA cache_size=-65536");  // 64 MiB: index pages stay cached between commits
        } else {
            exec("PRAGMA query_only=1");
        }
    }
    ~Database() { sqlite3_close_v2(db_); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string why = error ? error : sqlite3_errmsg(db_);
            sqlite3_free(error);
            throwSqlite(sqlite3_extended_errcode(db_), why);
        }
    }

    std::string text(const std::string& sql);

    sqlite3* handle() { return db_; }

    [[noreturn]] void fail() { throwSqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)); }

private:
    sqlite3* db_ = nullptr;
};

// A prepared statement, reset for reuse on every bind.
class Statement {
public:
    Statement(Database& db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v3(db.handle(), sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt_,
                               nullptr) != SQLITE_OK) {
            db.fail();
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        next_ = 1;
        return *this;
    }
    Statement& bind(const std::string& value) {
        check(sqlite3_bind_text(stmt_, next_++, value.data(), int(value.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(std::int64_t value) {
        check(sqlite3_bind_int64(stmt_, next_++, value));
        return *this;
    }
    Statement& bind(const std::optional<std::int64_t>& value) {
        if (value) return bind(*value);
        check(sqlite3_bind_null(stmt_, next_++));
        return *this;
    }
    // True while rows come; false when done.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        // Reset at once: a failed statement left as it is would hold its read transaction.
        const int code = sqlite3_extended_errcode(db_.handle());
        const std::string why = sqlite3_errmsg(db_.handle());
        sqlite3_reset(stmt_);
        throwSqlite(code, why);
    }
    std::string columnText(int i) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        return p ? std::string(p, std::size_t(sqlite3_column_bytes(stmt_, i))) : std::string();
    }
    std::int64_t columnInt(int i) { return sqlite3_column_int64(stmt_, i); }
    sqlite3_stmt* raw() { return stmt_; }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) db_.fail();
    }
    Database& db_;
    sqlite3_stmt* stmt_ = nullptr;
    int next_ = 1;
};

std::string Database::text(const std::string& sql) {
    Statement s(*this, sql);
    return s.step() ? s.columnText(0) : std::string();
}

// Reading connection with its statements prepared once.
struct Reader {
    explicit Reader(const std::string& path) : db(path, false) {}
    Database db;
    Statement find{db, sqliteParameters(query::kFind)};
    Statement count{db, query::kCount};
    Statement checkedBefore{db, sqliteParameters(query::kCheckedBefore)};
    Statement derivedBefore{db, sqliteParameters(query::kDerivedBefore)};
    Statement ofMachine{db, sqliteParameters(query::kOfMachine)};
    Statement fromScore{db, sqliteParameters(query::kFromScore)};
    Statement newest{db, sqliteParameters(query::kNewest)};
    Statement older{db, sqliteParameters(query::kOlderThan)};
    Statement newer{db, sqliteParameters(query::kNewerThan)};
    Statement oldest{db, sqliteParameters(query::kOldest)};
    Statement ofCpu{db, sqliteParameters(query::kOfCpuModel)};
    Statement ofGpu{db, sqliteParameters(query::kOfGpuModel)};
    Statement findListed{db, sqliteParameters(query::kFindListed)};
    Statement ownership{db, sqliteParameters(query::kOwnership)};
    Statement wasDeleted{db, sqliteParameters(query::kWasDeleted)};
};

// The models and figures a result counts with, as countIntoSketches() and
// takeOutOfSketches() return them.
SketchContribution countedOf(Statement& s, int sign) {
    SketchContribution c{s.columnText(0), "", s.columnText(1), "", {}, sign};
    for (std::size_t i = 0; i < RankFigures::kCount; ++i) {
        if (sqlite3_column_type(s.raw(), int(i) + 2) != SQLITE_NULL) c.figures.values[i] = s.columnInt(int(i) + 2);
    }
    return c;
}

// A row at a time: within one process a statement costs microseconds.
class SqliteSketchWriter final : public SketchRowWriter {
public:
    explicit SqliteSketchWriter(Database& db)
        : model_(db, sqliteParameters(query::kAddToSketchModel)),
          bucket_(db, sqliteParameters(query::kAddToSketchBucket)),
          value_(db, sqliteParameters(query::kAddToSketchValue)),
          drop_(db, sqliteParameters(query::kDropSketchValues)) {}

protected:
    std::vector<SketchModelRow> addToModels(const std::vector<SketchDelta::Model>& rows) override {
        std::vector<SketchModelRow> out;
        for (const SketchDelta::Model& m : rows) {
            model_.reset().bind(m.model).bind(m.name).bind(m.results).bind(std::int64_t(m.results <= kExactResults));
            model_.bind(kExactResults);
            if (!model_.step()) continue;  // past kExactResults: left as it is
            out.push_back({m.model, model_.columnText(3), model_.columnInt(0), model_.columnInt(1) != 0, model_.columnInt(2)});
            while (model_.step()) {
            }
        }
        model_.reset();
        return out;
    }

    std::vector<SketchCountRow> addToCounts(bool values, const std::vector<SketchDelta::Count>& rows) override {
        Statement& s = values ? value_ : bucket_;
        std::vector<SketchCountRow> out;
        for (const SketchDelta::Count& c : rows) {
            s.reset().bind(c.model).bind(std::int64_t(c.figure)).bind(c.key).bind(c.results);
            if (!s.step()) throw std::runtime_error("a sketch row was not written");
            out.push_back({c.model, c.figure, values, c.key, s.columnInt(0), s.columnInt(1)});
            while (s.step()) {
            }
        }
        s.reset();
        return out;
    }

    void dropValues(const std::vector<std::string>& models) override {
        for (const std::string& m : models) drop_.reset().bind(m).step();
        drop_.reset();
    }

private:
    Statement model_, bucket_, value_, drop_;
};

// Runs work in one write transaction of the connection: committed when it returns, rolled
// back when it throws.
template <typename Work>
auto inTransaction(Database& db, Work&& work) -> decltype(work()) {
    db.exec("BEGIN IMMEDIATE");
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            db.exec("COMMIT");
        } else {
            auto result = work();
            db.exec("COMMIT");
            return result;
        }
    } catch (...) {
        sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Sketch rows handed over at a time when they are read: what the reading holds besides
// the standings it fills.
constexpr std::size_t kStandingsChunk = 20000;

// Pages in the WAL after which the background checkpoint runs. Index pages rewritten
// by many commits are copied once per checkpoint, so fewer checkpoints mean less work.
constexpr int kCheckpointPages = 4000;

class SqliteStore final : public ResultStore {
public:
    explicit SqliteStore(const std::string& path)
        : path_(path),
          checkpointer_(path, true),
          readers_([path] { return std::make_unique<Reader>(path); }) {
        openWriter(false);
        migrate();
        prepareWriter();
        checkpointThread_ = std::thread([this] { checkpointLoop(); });
    }

    ~SqliteStore() override {
        {
            std::lock_guard lock(checkpointMutex_);
            stopping_ = true;
        }
        checkpointWake_.notify_one();
        checkpointThread_.join();
    }

    using ResultStore::insertBatch;
    std::vector<InsertOutcome> insertBatch(const std::vector<NewResult>& results, SketchRows* changed) override {
        return writing([&] { return insertAll(results, changed); });
    }

    std::vector<InsertOutcome> insertAll(const std::vector<NewResult>& results, SketchRows* changed) {
        return inTransaction(*writer_, [&] {
            std::vector<InsertOutcome> ids;
            std::vector<SketchContribution> added;
            ids.reserve(results.size());
            for (const NewResult& r : results) {
                ids.push_back(insertOne(r));
                if (ids.back().added) added.push_back(contributionOf(r));
            }
            SketchRows rows = sketches_->write(sketchDeltaOf(added));
            if (changed) *changed = std::move(rows);
            return ids;
        });
    }

    // Read first: with every result counted, a read-only database still starts.
    std::size_t countIntoStandings(int limit) override {
        std::vector<std::string> ids;
        {
            auto reader = readers_.acquire();
            Statement uncounted(reader->db, sqliteParameters(query::kUncounted));
            uncounted.bind(std::int64_t(limit));
            while (uncounted.step()) ids.push_back(uncounted.columnText(0));
        }
        if (ids.empty()) return 0;
        return writing([&] {
            return inTransaction(*writer_, [&] {
                Statement s(*writer_, sqliteParameters(query::countIntoSketches()));
                std::vector<SketchContribution> counted;
                for (const std::string& id : ids) {
                    s.reset().bind(id);
                    while (s.step()) counted.push_back(countedOf(s, 1));
                }
                s.reset();
                sketches_->write(sketchDeltaOf(counted));
                return counted.size();
            });
        });
    }

    std::vector<std::string> unnamedModels() override {
        auto reader = readers_.acquire();
        Statement s(reader->db, query::kUnnamedModels);
        std::vector<std::string> out;
        while (s.step()) out.push_back(s.columnText(0));
        return out;
    }

    void nameModel(const std::string& key, const std::string& name) override {
        writing([&] {
            Statement s(*writer_, sqliteParameters(query::kNameModel));
            s.bind(name).bind(std::int64_t(0)).bind(key).step();
            s.reset();
            return 0;
        });
    }

    void readStandings(std::int64_t, std::int64_t* horizon, const std::function<void(const SketchRows&)>& take) override {
        auto reader = readers_.acquire();
        if (horizon) *horizon = 0;
        // One read transaction, so that the three tables agree.
        reader->db.exec("BEGIN");
        try {
            SketchRows rows;
            Statement models(reader->db, query::kSketchModels);
            while (models.step()) {
                rows.models.push_back({models.columnText(0), models.columnText(1), models.columnInt(2),
                                       models.columnInt(3) != 0, models.columnInt(4)});
            }
            for (const bool values : {false, true}) {
                Statement s(reader->db, values ? query::kSketchValues : query::kSketchBuckets);
                while (s.step()) {
                    rows.counts.push_back({s.columnText(0), std::size_t(s.columnInt(1)), values, s.columnInt(2),
                                           s.columnInt(3), s.columnInt(4)});
                    if (rows.counts.size() == kStandingsChunk) {
                        take(rows);
                        rows = {};
                    }
                }
            }
            take(rows);
            reader->db.exec("COMMIT");
        } catch (...) {
            sqlite3_exec(reader->db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    std::string queryPlan(const std::string& sql, const std::vector<std::string>& arguments, bool) override {
        auto reader = readers_.acquire();
        Statement s(reader->db, "EXPLAIN QUERY PLAN " + sqliteParameters(sql));
        const std::vector<bool> integers = integerParameters(sql);
        for (std::size_t i = 0; i < arguments.size() && i < integers.size(); ++i) {
            if (integers[i]) {
                s.bind(std::int64_t(std::stoll(arguments[i])));
            } else {
                s.bind(arguments[i]);
            }
        }
        std::string plan;
        while (s.step()) plan += (plan.empty() ? "" : "\n") + s.columnText(3);
        return plan;
    }

    std::int64_t sizeOnDisk() override {
        std::int64_t bytes = 0;
        for (const std::string& file : {path_, path_ + "-wal"}) {
            struct stat st {};
            if (::stat(file.c_str(), &st) == 0) bytes += std::int64_t(st.st_size);
        }
        return bytes;
    }

    std::optional<StoredResult> find(const std::string& id) override {
        auto reader = readers_.acquire();
        std::vector<StoredResult> rows = rowsOf(reader->find.reset().bind(id));
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
    }

    std::optional<StoredResult> findListed(const std::string& id) override {
        auto reader = readers_.acquire();
        std::vector<StoredResult> rows = rowsOf(reader->findListed.reset().bind(id));
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
    }

    std::optional<ResultOwnership> ownership(const std::string& id) override {
        auto reader = readers_.acquire();
        Statement& s = reader->ownership.reset().bind(id);
        std::optional<ResultOwnership> out;
        if (s.step()) {
            const bool hidden = sqlite3_column_type(s.raw(), 1) != SQLITE_NULL && s.columnInt(1) == 0;
            out = ResultOwnership{s.columnText(0), hidden};
        }
        s.reset();
        return out;
    }

    bool wasDeleted(const std::string& id) override {
        auto reader = readers_.acquire();
        Statement& s = reader->wasDeleted.reset().bind(id);
        const bool deleted = s.step();
        s.reset();
        return deleted;
    }

    bool replaceOwnerKey(const std::string& id, const std::string& was, const std::string& now) override {
        return writing([&] {
            Statement s(*writer_, sqliteParameters(query::kReplaceOwnerKey));
            s.bind(now).bind(id).bind(was).step();
            return sqlite3_changes(writer_->handle()) == 1;
        });
    }

    bool setHidden(const std::string& id, bool hidden, SketchRows* changed) override {
        return writing([&] {
            return inTransaction(*writer_, [&] {
                std::vector<SketchContribution> counted;
                Statement s(*writer_, sqliteParameters(hidden ? query::hideCounted() : query::showHidden()));
                s.bind(id);
                while (s.step()) counted.push_back(countedOf(s, hidden ? -1 : 1));
                s.reset();
                if (hidden && counted.empty()) {
                    Statement uncounted(*writer_, sqliteParameters(query::kHideUncounted));
                    uncounted.bind(id).step();
                }
                SketchRows rows = sketches_->write(sketchDeltaOf(counted));
                if (changed) *changed = std::move(rows);
                Statement exists(*writer_, sqliteParameters(query::kOwnership));
                const bool found = exists.bind(id).step();
                exists.reset();
                return found;
            });
        });
    }

    bool deleteResult(const std::string& id, std::int64_t atMs, SketchRows* changed) override {
        return writing([&] {
            return inTransaction(*writer_, [&] {
                std::vector<SketchContribution> counted;
                bool found = false;
                Statement s(*writer_, sqliteParameters(query::deleteResult()));
                s.bind(id);
                while (s.step()) {
                    found = true;
                    const int sketched = int(RankFigures::kCount) + 2;
                    if (sqlite3_column_type(s.raw(), sketched) != SQLITE_NULL && s.columnInt(sketched) == 1) {
                        counted.push_back(countedOf(s, -1));
                    }
                }
                s.reset();
                if (!found) return false;
                Statement tombstone(*writer_, sqliteParameters(query::kAddTombstone));
                tombstone.bind(id).bind(atMs).step();
                SketchRows rows = sketches_->write(sketchDeltaOf(counted));
                if (changed) *changed = std::move(rows);
                return true;
            });
        });
    }

    std::vector<StoredResult> recent(int limit) override {
        auto reader = readers_.acquire();
        return rowsOf(reader->newest.reset().bind(std::int64_t(limit)));
    }

    std::int64_t count() override {
        auto reader = readers_.acquire();
        Statement& s = reader->count.reset();
        const std::int64_t n = s.step() ? s.columnInt(0) : 0;
        s.reset();
        return n;
    }

    std::vector<StoredResult> checkedBefore(std::int64_t version, int limit) override {
        auto reader = readers_.acquire();
        return rowsOf(reader->checkedBefore.reset().bind(version).bind(std::int64_t(limit)));
    }

    std::vector<StoredResult> derivedBefore(std::int64_t version, int limit) override {
        auto reader = readers_.acquire();
        return rowsOf(reader->derivedBefore.reset().bind(version).bind(std::int64_t(limit)));
    }

    std::vector<StoredResult> ofMachine(const std::string& machine, int limit) override {
        auto reader = readers_.acquire();
        return rowsOf(reader->ofMachine.reset().bind(machine).bind(std::int64_t(limit)));
    }

    void setDerived(const std::vector<std::pair<std::string, DerivedColumns>>& rows,
                    std::int64_t version) override {
        writing([&] { updateDerived(rows, version); return 0; });
    }

    void updateDerived(const std::vector<std::pair<std::string, DerivedColumns>>& rows, std::int64_t version) {
        inTransaction(*writer_, [&] {
            takeOut(rows);
            Statement update(*writer_, sqliteParameters(query::kSetDerived));
            for (const auto& [id, d] : rows) {
                update.reset().bind(version).bind(d.machine).bind(d.cpuModel).bind(d.gpuModel).bind(id).step();
            }
            update.reset();
        });
    }

    std::vector<StoredResult> recentPage(const std::optional<ResultPosition>& from, bool newer, int limit) override {
        auto reader = readers_.acquire();
        std::vector<StoredResult> rows;
        if (!from) {
            rows = rowsOf((newer ? reader->oldest : reader->newest).reset().bind(std::int64_t(limit)));
        } else {
            rows = rowsOf((newer ? reader->newer : reader->older).reset().bind(from->receivedAtMs).bind(from->id).bind(std::int64_t(limit)));
        }
        if (newer) std::reverse(rows.begin(), rows.end());
        return rows;
    }

    std::vector<StoredResult> ofModel(bool graphics, const std::string& key, int limit) override {
        auto reader = readers_.acquire();
        return rowsOf((graphics ? reader->ofGpu : reader->ofCpu).reset().bind(key).bind(std::int64_t(limit)));
    }

    std::optional<std::string> processorResultFrom(const std::string& key, std::int64_t score) override {
        auto reader = readers_.acquire();
        Statement& s = reader->fromScore.reset().bind(key).bind(score);
        std::optional<std::string> id;
        if (s.step()) id = s.columnText(0);
        s.reset();
        return id;
    }

    std::vector<ModelFigures> modelFigures() override {
        auto reader = readers_.acquire();
        Statement s(reader->db, query::modelFigures());
        std::vector<ModelFigures> out;
        while (s.step()) {
            ModelFigures m{s.columnText(0), s.columnText(1), {}};
            for (std::size_t i = 0; i < RankFigures::kCount; ++i) {
                if (sqlite3_column_type(s.raw(), int(i) + 2) != SQLITE_NULL) m.figures.values[i] = s.columnInt(int(i) + 2);
            }
            out.push_back(std::move(m));
        }
        return out;
    }

    // Read first: a setting stored already needs no write, so a read-only database starts.
    std::string setting(const std::string& name, const std::string& proposed) override {
        return writing([&] {
            Statement read(*writer_, sqliteParameters(query::kReadSetting));
            read.bind(name);
            if (read.step()) return read.columnText(0);
            read.reset();
            Statement insert(*writer_, sqliteParameters(query::kAddSetting));
            insert.bind(name).bind(proposed).step();
            insert.reset();
            read.reset().bind(name);
            std::string value = read.step() ? read.columnText(0) : proposed;
            read.reset();
            return value;
        });
    }

    void setRankedFigures(const std::vector<std::pair<std::string, RankFigures>>& rows,
                          std::int64_t version) override {
        writing([&] { updateFigures(rows, version); return 0; });
    }

    void updateFigures(const std::vector<std::pair<std::string, RankFigures>>& rows, std::int64_t version) {
        inTransaction(*writer_, [&] {
            takeOut(rows);
            Statement update(*writer_, sqliteParameters(query::setRankedFigures()));
            for (const auto& [id, figures] : rows) {
                update.reset().bind(version);
                for (const auto& v : figures.values) update.bind(v);
                update.bind(id).step();
            }
            update.reset();
        });
    }

    std::string checkIntegrity() override {
        return writing([&] {
            Statement s(*writer_, "PRAGMA integrity_check");
            std::string report;
            while (s.step()) report += (report.empty() ? "" : "\n") + s.columnText(0);
            return report;
        });
    }

    void checkReachable() override {
        auto reader = readers_.acquire();
        Statement s(reader->db, "SELECT count(*) FROM schema_version");
        s.step();
    }

private:
    // Takes the results, by identifier, out of the sketches where they are counted, inside
    // the caller's transaction, so that they are counted in again as they are about to be.
    template <typename Value>
    void takeOut(const std::vector<std::pair<std::string, Value>>& rows) {
        Statement s(*writer_, sqliteParameters(query::takeOutOfSketches()));
        std::vector<SketchContribution> counted;
        for (const auto& row : rows) {
            s.reset().bind(row.first);
            while (s.step()) counted.push_back(countedOf(s, -1));
        }
        s.reset();
        sketches_->write(sketchDeltaOf(counted));
    }

    // Runs work on the writing connection, opened afresh first if the last one failed in
    // a way a new one may not.
    template <typename Work>
    auto writing(Work&& work) -> decltype(work()) {
        std::lock_guard lock(writeMutex_);
        if (!writer_) openWriter();
        try {
            return work();
        } catch (const SqliteUnavailable& e) {
            if (e.reopen()) closeWriter();
            throw;
        }
    }

    // The statements only once the schema is there.
    void openWriter(bool prepare = true) {
        auto db = std::make_unique<Database>(path_, true);
        sqlite3_wal_autocheckpoint(db->handle(), 0);
        sqlite3_wal_hook(db->handle(), &SqliteStore::walGrew, this);
        writer_ = std::move(db);
        if (prepare) prepareWriter();
    }

    void prepareWriter() {
        try {
            insert_.emplace(*writer_, sqliteParameters(query::insertResults(1)));
            byDigest_.emplace(*writer_, "SELECT id FROM results WHERE digest = ?");
            sketches_.emplace(*writer_);
        } catch (...) {
            closeWriter();
            throw;
        }
    }

    void closeWriter() {
        insert_.reset();
        byDigest_.reset();
        sketches_.reset();
        writer_.reset();
    }

    static std::vector<StoredResult> rowsOf(Statement& s) {
        std::vector<StoredResult> rows;
        while (s.step()) rows.push_back({s.columnText(0), s.columnText(1), s.columnInt(2)});
        s.reset();
        return rows;
    }

    // Runs on the writer after each commit. The background checkpoint copies while
    // commits go on, so under steady load it never finds the WAL fully copied and the WAL
    // would grow without end; once it is twice the threshold the writer finishes the
    // copy itself (little is left by then), and the next commit starts the WAL afresh.
    static int walGrew(void* self, sqlite3* db, const char*, int pages) {
        auto* store = static_cast<SqliteStore*>(self);
        if (pages >= 2 * kCheckpointPages) {
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        } else if (pages >= kCheckpointPages) {
            store->checkpointWake_.notify_one();
        }
        return SQLITE_OK;
    }

    // Copies committed pages from the WAL into the database file, alongside the writer.
    // A passive checkpoint never blocks the writer or the readers; the WAL then starts
    // over from its beginning at a later commit once every frame is copied.
    void checkpointLoop() {
        std::unique_lock lock(checkpointMutex_);
        while (!stopping_) {
            checkpointWake_.wait_for(lock, std::chrono::seconds(1));
            if (stopping_) break;
            lock.unlock();
            int logPages = 0, copied = 0;
            sqlite3_wal_checkpoint_v2(checkpointer_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages, &copied);
            lock.lock();
        }
    }

    InsertOutcome insertOne(const NewResult& r) {
        // A new identifier could, with odds of about one in 10^21, meet an existing one;
        // then the insert is skipped without a digest match and gets another try.
        for (int attempt = 0; attempt < 8; ++attempt) {
            const std::string id = newResultIdentifier();
            insert_->reset().bind(id).bind(r.digest).bind(r.document).bind(r.receivedAtMs).bind(r.checksVersion);
            insert_->bind(r.derivedVersion).bind(r.derived.machine).bind(r.derived.cpuModel).bind(r.derived.gpuModel);
            insert_->bind(std::int64_t(1));  // sketched: counted in by the same transaction
            for (const auto& v : r.figures.values) insert_->bind(v);
            insert_->bind(r.ownerKey);
            insert_->step();
            const bool inserted = sqlite3_changes(writer_->handle()) > 0;
            insert_->reset();
            if (inserted) return {id, true};
            Statement& s = byDigest_->reset().bind(r.digest);
            std::optional<std::string> existing;
            if (s.step()) existing = s.columnText(0);
            s.reset();
            if (existing) return {*existing, false};
        }
        throw SqliteError("no free identifier found");
    }

    void migrate() {
        std::lock_guard lock(writeMutex_);
        // Read first: a database at the current version needs no write, so a read-only
        // one still serves its pages.
        const std::string latest = std::to_string(schemaSteps().size());
        if (!writer_->text("SELECT name FROM sqlite_master WHERE name = 'schema_version'").empty() &&
            writer_->text("SELECT version FROM schema_version") == latest) {
            return;
        }
        inTransaction(*writer_, [&] {
            writer_->exec("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)");
            std::string current = writer_->text("SELECT version FROM schema_version");
            if (current.empty()) {
                writer_->exec("INSERT INTO schema_version (version) VALUES (0)");
                current = "0";
            }
            const auto& steps = schemaSteps();
            const std::size_t version = std::stoul(current);
            if (version > steps.size()) {
                throw SqliteError("the database schema is version " + current +
                                  ", newer than this service knows (" +
                                  std::to_string(steps.size()) + ")");
            }
            for (std::size_t v = version; v < steps.size(); ++v) {
                for (const std::string& sql : steps[v]) writer_->exec(sql);
            }
            writer_->exec("UPDATE schema_version SET version = " + std::to_string(steps.size()));
        });
    }

    std::string path_;
    std::mutex writeMutex_;
    std::unique_ptr<Database> writer_;  // null after a failure that needs a new one
    Database checkpointer_;
    std::optional<Statement> insert_;
    std::optional<Statement> byDigest_;
    std::optional<SqliteSketchWriter> sketches_;
    ConnectionPool<Reader> readers_;

    std::mutex checkpointMutex_;
    std::condition_variable checkpointWake_;
    bool stopping_ = false;
    std::thread checkpointThread_;
};

// The database holds raw machine identifiers and the key that hides them, so only the
// service's user may read it. SQLite gives the -wal and -shm files it creates the
// database file's mode, so creating that file first suffices for a new database; an
// older database and its files are tightened.
void keepPrivate(const std::string& path) {
    if (path.empty() || path == ":memory:") return;
    // Made here only when missing: an existing file may be one this user can only read,
    // which the store still serves.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != EEXIST) {
        throw SqliteError("cannot create " + path + ": " + std::strerror(errno));
    }
    // Only the owner may change the mode; a file of another user's is left to them.
    for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 077) == 0 || st.st_uid != ::geteuid()) continue;
        if (::chmod(file.c_str(), st.st_mode & 0700) != 0 && errno != EROFS) {
            throw SqliteError("cannot make " + file + " private: " + std::strerror(errno));
        }
    }
}

}  // namespace

std::unique_ptr<ResultStore> openSqliteStore(const std::string& path, std::string* whyNot) {
    try {
        keepPrivate(path);
        return std::make_unique<SqliteStore>(path);
    } catch (const std::exception& e) {
        if (whyNot) *whyNot = e.what();
        return nullptr;
    }
}
