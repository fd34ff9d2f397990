// Every call of a store timed by its kind, for the metrics: the database's share of a
// request's time, seen from the service (a wait for a pooled connection included).
#include "server/storage/store.h"

#include "server/log/metrics.h"

namespace {

// Each call site names its kind once; the histogram's handle is kept from then on.
#define TALLYFORGE_TIMED(kind)                                      \
    static const std::size_t timedKind = metrics::queryKind(kind); \
    const metrics::QueryTimer timer(timedKind)

// Decorator that forwards each ResultStore call to the wrapped store. The timer is a local built
// before the forwarded call, so its lifetime spans the whole call, including the return value's
// construction.
class MeasuredStore final : public ResultStore {
public:
    // Takes sole ownership of the inner store. measuredStore never passes null, so store_ is
    // always set.
    explicit MeasuredStore(std::unique_ptr<ResultStore> store) : store_(std::move(store)) {}
    using ResultStore::insertBatch;

    // The using-declaration above keeps any other insertBatch overloads of ResultStore visible
    // through this class, although this override would otherwise hide them by name. The changed
    // pointer is passed through untouched.
    std::vector<InsertOutcome> insertBatch(const std::vector<NewResult>& results, SketchRows* changed) override {
        // timedKind is a static local, so queryKind runs once per method, on its first call. C++
        // makes that first initialisation thread-safe. Each method is its own scope, so each keeps
        // its own handle.
        TALLYFORGE_TIMED("insert_batch");
        return store_->insertBatch(results, changed);
    }
    std::optional<StoredResult> find(const std::string& id) override {
        TALLYFORGE_TIMED("find");
        return store_->find(id);
    }
    // limit is passed on unchanged, and any range rule is the inner store's.
    std::vector<StoredResult> recent(int limit) override {
        TALLYFORGE_TIMED("recent");
        return store_->recent(limit);
    }
    std::int64_t count() override {
        TALLYFORGE_TIMED("count");
        return store_->count();
    }
    // The version and limit go through in the order the inner store declares them.
    std::vector<StoredResult> checkedBefore(std::int64_t version, int limit) override {
        TALLYFORGE_TIMED("checked_before");
        return store_->checkedBefore(version, limit);
    }
    void setRankedFigures(const std::vector<std::pair<std::string, RankFigures>>& rows, std::int64_t version) override {
        TALLYFORGE_TIMED("set_ranked_figures");
        store_->setRankedFigures(rows, version);
    }
    std::vector<StoredResult> derivedBefore(std::int64_t version, int limit) override {
        TALLYFORGE_TIMED("derived_before");
        return store_->derivedBefore(version, limit);
    }
    void setDerived(const std::vector<std::pair<std::string, DerivedColumns>>& rows, std::int64_t version) override {
        TALLYFORGE_TIMED("set_derived");
        store_->setDerived(rows, version);
    }
    std::vector<StoredResult> ofMachine(const std::string& machine, int limit) override {
        TALLYFORGE_TIMED("of_machine");
        return store_->ofMachine(machine, limit);
    }
    // An empty from, together with newer, is handed on as is. Paging rules live in the inner
    // store.
    std::vector<StoredResult> recentPage(const std::optional<ResultPosition>& from, bool newer, int limit) override {
        TALLYFORGE_TIMED("recent_page");
        return store_->recentPage(from, newer, limit);
    }
    std::vector<StoredResult> ofModel(bool graphics, const std::string& key, int limit) override {
        TALLYFORGE_TIMED("of_model");
        return store_->ofModel(graphics, key, limit);
    }
    std::optional<std::string> processorResultFrom(const std::string& key, std::int64_t score) override {
        TALLYFORGE_TIMED("processor_result_from");
        return store_->processorResultFrom(key, score);
    }
    std::vector<ModelFigures> modelFigures() override {
        TALLYFORGE_TIMED("model_figures");
        return store_->modelFigures();
    }
    std::size_t countIntoStandings(int limit) override {
        TALLYFORGE_TIMED("count_into_standings");
        return store_->countIntoStandings(limit);
    }
    std::vector<std::string> unnamedModels() override {
        TALLYFORGE_TIMED("unnamed_models");
        return store_->unnamedModels();
    }
    void nameModel(const std::string& key, const std::string& name) override {
        TALLYFORGE_TIMED("name_model");
        store_->nameModel(key, name);
    }
    // If the inner store calls take before it returns, the callback's own time is counted under
    // read_standings as well.
    void readStandings(std::int64_t since, std::int64_t* horizon,
                       const std::function<void(const SketchRows&)>& take) override {
        TALLYFORGE_TIMED("read_standings");
        store_->readStandings(since, horizon, take);
    }
    std::optional<StoredResult> findListed(const std::string& id) override {
        TALLYFORGE_TIMED("find_listed");
        return store_->findListed(id);
    }
    std::optional<ResultOwnership> ownership(const std::string& id) override {
        TALLYFORGE_TIMED("ownership");
        return store_->ownership(id);
    }
    bool replaceOwnerKey(const std::string& id, const std::string& was, const std::string& now) override {
        TALLYFORGE_TIMED("replace_owner_key");
        return store_->replaceOwnerKey(id, was, now);
    }
    // The wrapper neither reads nor fills changed: the inner store does.
    bool setHidden(const std::string& id, bool hidden, SketchRows* changed) override {
        TALLYFORGE_TIMED("set_hidden");
        return store_->setHidden(id, hidden, changed);
    }
    // atMs is the caller's time, passed on unchanged.
    bool deleteResult(const std::string& id, std::int64_t atMs, SketchRows* changed) override {
        TALLYFORGE_TIMED("delete_result");
        return store_->deleteResult(id, atMs, changed);
    }
    bool wasDeleted(const std::string& id) override {
        TALLYFORGE_TIMED("was_deleted");
        return store_->wasDeleted(id);
    }
    // Untimed: query plans add nothing to the histograms.
    std::string queryPlan(const std::string& sql, const std::vector<std::string>& arguments, bool asIfLarge) override {
        return store_->queryPlan(sql, arguments, asIfLarge);
    }
    std::int64_t sizeOnDisk() override {
        TALLYFORGE_TIMED("size_on_disk");
        return store_->sizeOnDisk();
    }
    std::string setting(const std::string& name, const std::string& proposed) override {
        TALLYFORGE_TIMED("setting");
        return store_->setting(name, proposed);
    }
    // const and untimed, so it asks the wrapped store directly.
    bool sharedWithOtherInstances() const override { return store_->sharedWithOtherInstances(); }
    void checkReachable() override {
        TALLYFORGE_TIMED("check_reachable");
        store_->checkReachable();
    }
    // An integrity check is timed like any query, so a long check shows up in check_integrity's
    // histogram.
    std::string checkIntegrity() override {
        TALLYFORGE_TIMED("check_integrity");
        return store_->checkIntegrity();
    }

private:
    std::unique_ptr<ResultStore> store_;
};

#undef TALLYFORGE_TIMED

}  // namespace

// A null store comes back as null rather than as a wrapper around nothing.
std::unique_ptr<ResultStore> measuredStore(std::unique_ptr<ResultStore> store) {
    if (!store) return store;
    return std::make_unique<MeasuredStore>(std::move(store));
}
