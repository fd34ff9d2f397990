/*
 * One background thread drains a mutex-guarded queue into batches of at most maxBatch_ results and
 * stores each batch with a single insertBatch call. It then runs the commit callback and fulfils
 * each submitter's promise with its row's identifier. submit only enqueues and wakes the thread.
 * The destructor sets stopping_ and joins. run leaves only once the queue is empty, so submissions
 * queued before destruction are still stored. If a batch fails, every promise in it receives the
 * same exception.
 */
#include "server/storage/group_commit.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "server/log/log.h"
#include "server/log/metrics.h"

// thread_ is the last member declared, so the thread starts only after every member that run reads
// has been initialised.
GroupCommitWriter::GroupCommitWriter(ResultStore& store, CommittedCallback onCommitted, std::size_t maxBatch)
    : store_(store), onCommitted_(std::move(onCommitted)), maxBatch_(maxBatch), thread_([this] { run(); }) {}

GroupCommitWriter::~GroupCommitWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

std::future<std::string> GroupCommitWriter::submit(NewResult result) {
    Pending pending{std::move(result), {}};
    auto future = pending.promise.get_future();
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(pending));
    }
    wake_.notify_one();
    return future;
}

void GroupCommitWriter::run() {
    std::vector<Pending> batch;
    std::vector<NewResult> rows;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // The predicate guards against spurious wakeups, and a notify that arrives before the
            // wait is not lost.
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // While stopping with work still queued, the loop keeps batching. Example: 3000 queued
            // with maxBatch_ 1024 gives batches of 1024, 1024 and 952, and then the thread
            // returns.
            if (queue_.empty()) return;  // stopping, nothing left
            while (!queue_.empty() && batch.size() < maxBatch_) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        rows.clear();
        // batch and rows live outside the loop, so their capacity is reused from one commit to the
        // next.
        for (Pending& p : batch) rows.push_back(std::move(p.result));
        std::vector<InsertOutcome> outcomes;
        SketchRows changed;
        try {
            outcomes = store_.insertBatch(rows, &changed);
            // Outcomes are matched to promises by position further down, so a size mismatch fails
            // the whole batch before any promise is set.
            if (outcomes.size() != batch.size()) throw std::logic_error("the store answered for a different number of rows");
        } catch (...) {
            for (Pending& p : batch) p.promise.set_exception(std::current_exception());
            batch.clear();
            continue;
        }
        metrics::committedBatch(batch.size());
        // Committed: each caller hears its identifier whatever the callback does, and a
        // callback that throws must not end this thread, which every later submission needs.
        const bool added = std::any_of(outcomes.begin(), outcomes.end(), [](const InsertOutcome& o) { return o.added; });
        // When every row was already stored (no outcome added), the callback is skipped.
        if (added && onCommitted_) {
            try {
                onCommitted_(changed);
            } catch (const std::exception& e) {
                // front() is safe because a batch that reaches this point holds at least one row.
                logLine(timestamp() + " after storing result " + outcomes.front().id + " and its batch: " + oneLine(e.what()));
            } catch (...) {
                logLine(timestamp() + " after storing result " + outcomes.front().id + " and its batch: unknown exception");
            }
        }
        // Outcome i answers rows[i], which came from batch[i].
        for (std::size_t i = 0; i < batch.size(); ++i) batch[i].promise.set_value(outcomes[i].id);
        batch.clear();
    }
}
