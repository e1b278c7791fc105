/*
 * Lends SQLite connections to threads in the order they ask, reusing idle ones and opening new
 * ones up to a limit. A request queues a ticket, waits until it is at the front and a connection
 * or a free slot exists, and leaves with a Lease; the lease's end puts the connection back or
 * drops it. The count of open connections is the central invariant: a slot is reserved before
 * opening and released when a connection is dropped, and close() waits for it to reach zero.
 */
#include "src/db/pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace tolvane::db {

namespace detail {

// `created` is carried through each loan and limits the total age, while `since` restarts at each
// return and limits the time spent idle.
struct Idle {
    std::unique_ptr<Connection> connection;
    std::chrono::steady_clock::time_point created;
    std::chrono::steady_clock::time_point since;
};

// Owned jointly by the Pool copies and the leases, so a lease may outlive the Pool it came from.
struct PoolShared {
    PoolOptions options;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Idle> idle;  // the most recently returned last
    // Tickets in order of arrival; only the front one may take a connection.
    std::deque<std::uint64_t> waiting;
    std::uint64_t next_ticket = 0;
    std::size_t open = 0;  // idle + lent + being opened
    bool closed = false;
};

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

SqlError closed_error() {
    return SqlError{SQLITE_MISUSE, "attempted to acquire a connection on a closed pool"};
}

// Every connection gets the same settings, in this order, and nothing else runs on it when it is
// opened, handed out or given back.
SqlResult<std::unique_ptr<Connection>> open_connection(const PoolOptions& options) {
    // NOMUTEX drops SQLite's own locking per connection, which relies on a connection being used
    // by one thread at a time, as a lease requires.
    auto connection = Connection::open(
        options.path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    if (!connection) return connection;
    auto& c = **connection;
    if (auto ok = c.set_busy_timeout(static_cast<int>(options.busy_timeout.count())); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    for (const char* pragma :
         {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON", "PRAGMA synchronous = NORMAL"}) {
        if (auto ok = c.execute(pragma); !ok) return std::unexpected(std::move(ok.error()));
    }
    return connection;
}

bool expired(const detail::Idle& idle, const PoolOptions& options, Clock::time_point now) {
    return now - idle.since >= options.idle_timeout || now - idle.created >= options.max_lifetime;
}

}  // namespace

Lease& Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // Gives back the connection held so far. Overwriting it would close it without lowering
        // the open count, and Pool::close would then wait forever.
        give_back();
        pool_ = std::move(other.pool_);
        connection_ = std::move(other.connection_);
        created_ = other.created_;
    }
    return *this;
}

Lease::~Lease() {
    give_back();
}

void Lease::give_back() {
    // Default-constructed and moved-from leases hold nothing and stop here.
    if (!pool_ || !connection_) return;
    auto pool = std::move(pool_);
    auto connection = std::move(connection_);
    const auto now = Clock::now();
    std::unique_lock lock(pool->mutex);
    // A connection still inside a transaction (its rollback failed) is not handed out again.
    const bool keep =
        !pool->closed && connection->autocommit() && now - created_ < pool->options.max_lifetime;
    // An idle connection still counts as open, so the count drops only on the other branch.
    if (keep) {
        pool->idle.push_back(detail::Idle{std::move(connection), created_, now});
    } else {
        --pool->open;
    }
    // Wakes all waiters because they wait for different things: a ticket for its turn, close() for
    // a count of zero. Waking one could pick a thread that cannot go on.
    pool->changed.notify_all();
    lock.unlock();
    connection.reset();  // closes outside the lock when not kept
}

Transaction::Transaction(Transaction&& other) noexcept
    : lease_(std::move(other.lease_)), open_(std::exchange(other.open_, false)) {}

Transaction::~Transaction() {
    // SQLite ends a transaction by itself after some errors, and a ROLLBACK would then fail;
    // autocommit() tells. This body runs before lease_ is destroyed, so the rollback precedes the
    // return to the pool.
    if (open_ && !lease_->autocommit()) {
        // A failed rollback leaves the connection in its transaction; the pool then discards it.
        (void)lease_->execute("ROLLBACK");
    }
}

SqlResult<void> Transaction::commit() {
    auto done = lease_->execute("COMMIT");
    // After a failed COMMIT open_ stays true, and the destructor rolls back.
    if (done) open_ = false;
    return done;
}

SqlResult<Pool> Pool::open(PoolOptions options) {
    auto shared = std::make_shared<detail::PoolShared>();
    shared->options = std::move(options);
    Pool pool(std::move(shared));
    // Connecting now makes a bad path or file fail here rather than at the first query.
    auto first = pool.acquire();
    if (!first) return std::unexpected(std::move(first.error()));
    return pool;
}

SqlResult<Lease> Pool::acquire() const {
    auto& s = *shared_;
    std::unique_lock lock(s.mutex);
    if (s.closed) return std::unexpected(closed_error());
    const std::uint64_t ticket = s.next_ticket++;
    // Queued even when a connection is free, so a newcomer cannot overtake those already waiting.
    s.waiting.push_back(ticket);
    const auto deadline = Clock::now() + s.options.acquire_timeout;
    const bool ready = s.changed.wait_until(lock, deadline, [&] {
        return s.closed || (s.waiting.front() == ticket &&
                            (!s.idle.empty() || s.open < s.options.max_connections));
    });
    // Runs on success, timeout and closing alike; a ticket left at the front would block the
    // requests behind it. The wake-up lets the next ticket see that its turn has come.
    s.waiting.erase(std::find(s.waiting.begin(), s.waiting.end(), ticket));
    s.changed.notify_all();
    if (s.closed) return std::unexpected(closed_error());
    if (!ready) {
        return std::unexpected(
            SqlError{SQLITE_BUSY, "pool timed out while waiting for an open connection"});
    }

    std::vector<std::unique_ptr<Connection>> stale;
    const auto now = Clock::now();
    // Takes the most recently used connection first and drops expired ones on the way. With a
    // limit of 5, 5 open and one idle but expired, the count falls to 4 and the code below opens a
    // replacement as the fifth.
    while (!s.idle.empty()) {
        detail::Idle idle = std::move(s.idle.back());
        s.idle.pop_back();
        if (expired(idle, s.options, now)) {
            --s.open;
            stale.push_back(std::move(idle.connection));
            continue;
        }
        lock.unlock();
        stale.clear();
        return Lease(shared_, std::move(idle.connection), idle.created);
    }
    // Reserves the slot before unlocking, so threads arriving during the slow open cannot exceed
    // the limit.
    ++s.open;
    lock.unlock();
    stale.clear();
    auto connection = open_connection(s.options);
    if (!connection) {
        lock.lock();
        --s.open;
        s.changed.notify_all();
        return std::unexpected(std::move(connection.error()));
    }
    return Lease(shared_, std::move(*connection), Clock::now());
}

SqlResult<Transaction> Pool::begin() const {
    auto lease = acquire();
    if (!lease) return std::unexpected(std::move(lease.error()));
    // IMMEDIATE takes the write lock at once, so a write transaction never fails half-way on a
    // lock upgrade; waiting for the lock is the busy timeout's.
    if (auto ok = (*lease)->execute("BEGIN IMMEDIATE"); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    return Transaction(std::move(*lease));
}

void Pool::close() const {
    auto& s = *shared_;
    std::vector<detail::Idle> idle;
    {
        std::lock_guard lock(s.mutex);
        s.closed = true;
        idle.swap(s.idle);
        s.open -= idle.size();
        s.changed.notify_all();
    }
    idle.clear();
    // Has no timeout: a thread that calls this while holding a lease of this pool waits for
    // itself.
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.open == 0; });
}

std::size_t Pool::open_connections() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->open;
}

std::size_t Pool::idle_connections() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->idle.size();
}

const std::filesystem::path& Pool::path() const {
    return shared_->options.path;
}

}  // namespace tolvane::db
