// The connection pool over one database file.
// Threading: any thread may use a Pool (copies share one pool). One mutex guards the idle list,
// the open count and the queue of waiting requests; connections are opened and closed outside it.
// A Lease or Transaction belongs to one thread for its whole life.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "src/db/sqlite.hpp"

namespace tolvane::db {

struct PoolOptions {
    std::filesystem::path path;
    std::size_t max_connections = 5;
    std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds busy_timeout = std::chrono::seconds(5);
    std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
    std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
};

namespace detail {
struct PoolShared;
struct Idle;
}  // namespace detail

// A connection borrowed from the pool; it goes back when the lease ends.
class Lease {
  public:
    Lease() = default;
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }

  private:
    friend class Pool;
    Lease(std::shared_ptr<detail::PoolShared> pool, std::unique_ptr<Connection> connection,
          std::chrono::steady_clock::time_point created)
        : pool_(std::move(pool)), connection_(std::move(connection)), created_(created) {}
    void give_back();

    std::shared_ptr<detail::PoolShared> pool_;
    std::unique_ptr<Connection> connection_;
    std::chrono::steady_clock::time_point created_;
};

// A transaction holding one connection for its whole length. It rolls back when it ends
// without commit(), so an early return or a failed statement leaves the database unchanged.
class Transaction {
  public:
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) noexcept = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    Connection& connection() { return *lease_; }
    Connection* operator->() { return &*lease_; }
    SqlResult<void> commit();

  private:
    friend class Pool;
    explicit Transaction(Lease lease) : lease_(std::move(lease)), open_(true) {}

    Lease lease_;
    bool open_ = false;
};

class Pool {
  public:
    // Opens the pool and its first connection, which then waits idle in the pool.
    static SqlResult<Pool> open(PoolOptions options);

    // Waits up to the acquire timeout for a free connection; requests are served in order.
    SqlResult<Lease> acquire() const;
    SqlResult<Transaction> begin() const;

    // Refuses new requests, closes the idle connections and waits until every lent one is back.
    void close() const;

    std::size_t open_connections() const;
    std::size_t idle_connections() const;
    const std::filesystem::path& path() const;

  private:
    explicit Pool(std::shared_ptr<detail::PoolShared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<detail::PoolShared> shared_;
};

}  // namespace tolvane::db
