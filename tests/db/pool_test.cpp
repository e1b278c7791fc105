/*
 * Exercises the connection pool on a real database file: the settings of its connections, the
 * upper limit, waiting, transactions and shutdown. A connection is lent out as a lease or inside a
 * transaction and goes back when that object ends or is overwritten. That return is what serves a
 * waiting request and lets close finish, so some tests use a second thread to give leases back
 * later.
 */
#include "src/db/pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/db/db_test_support.hpp"

namespace tolvane::db {
namespace {

using namespace std::chrono_literals;

class PoolTest : public ::testing::Test {
  protected:
    PoolOptions options(std::chrono::milliseconds wait = 30s) {
        PoolOptions o;
        o.path = dir / "t.db";
        o.acquire_timeout = wait;
        return o;
    }
    test::TempDir dir;
};

TEST_F(PoolTest, EveryConnectionGetsTheSettings) {
    auto pool = Pool::open(options());
    ASSERT_TRUE(pool.has_value()) << pool.error().message;
    EXPECT_EQ(pool->open_connections(), 1u);
    EXPECT_EQ(pool->idle_connections(), 1u);

    // Holding two leases at once forces a second connection, so the settings are checked on one
    // opened on demand as well as on the first.
    std::vector<Lease> leases;
    for (int i = 0; i < 2; ++i) leases.push_back(std::move(pool->acquire().value()));
    for (Lease& lease : leases) {
        EXPECT_EQ(test::query_text(*lease, "PRAGMA journal_mode"), "wal");
        EXPECT_EQ(test::query_int(*lease, "PRAGMA foreign_keys"), 1);
        EXPECT_EQ(test::query_int(*lease, "PRAGMA synchronous"), 1);  // NORMAL
        EXPECT_EQ(test::query_int(*lease, "PRAGMA busy_timeout"), 5000);
    }
}

TEST_F(PoolTest, AtMostFiveConnectionsAndWaitersGetTheNextFreeOne) {
    auto pool = Pool::open(options(200ms)).value();
    std::vector<Lease> leases;
    for (int i = 0; i < 5; ++i) leases.push_back(std::move(pool.acquire().value()));
    EXPECT_EQ(pool.open_connections(), 5u);

    // All five leases are still held, so this waits the full 200 ms and then fails.
    auto refused = pool.acquire();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "pool timed out while waiting for an open connection");

    auto waiting = Pool::open(options(10s)).value();  // a second pool on the same file
    std::vector<Lease> held;
    for (int i = 0; i < 5; ++i) held.push_back(std::move(waiting.acquire().value()));
    std::thread giver([&] {
        // Gives the main thread time to start waiting in acquire, and stays far below the 10 s
        // limit.
        std::this_thread::sleep_for(50ms);
        held.pop_back();
    });
    auto served = waiting.acquire();
    giver.join();
    EXPECT_TRUE(served.has_value());
    // Still five: the waiter received the returned connection, not a sixth.
    EXPECT_EQ(waiting.open_connections(), 5u);
}

TEST_F(PoolTest, TransactionRollsBackUnlessCommitted) {
    auto pool = Pool::open(options()).value();
    test::exec(*pool.acquire().value(), "CREATE TABLE t (v INTEGER UNIQUE)");
    {
        auto tx = pool.begin().value();
        test::exec(tx.connection(), "INSERT INTO t VALUES (1)");
        ASSERT_TRUE(tx.commit().has_value());
    }
    {
        auto tx = pool.begin().value();
        test::exec(tx.connection(), "INSERT INTO t VALUES (2)");
        // A failing second statement: the transaction ends without commit.
        EXPECT_FALSE(tx->execute("INSERT INTO t VALUES (1)").has_value());
    }
    {
        // Nothing fails here. Leaving the scope without a commit is enough to undo the insert.
        auto tx = pool.begin().value();
        test::exec(tx.connection(), "INSERT INTO t VALUES (3)");
    }
    auto lease = pool.acquire().value();
    EXPECT_EQ(test::query_rows(*lease, "SELECT v FROM t"), std::vector<std::string>{"1"});
    // Shows that the connection came back with no transaction left open, which would otherwise
    // swallow the next user's writes.
    EXPECT_TRUE(lease->autocommit());
}

TEST_F(PoolTest, CloseClosesEveryConnectionAndRefusesNewRequests) {
    auto pool = Pool::open(options()).value();
    auto lease = pool.acquire().value();
    auto second = pool.acquire().value();
    std::thread returner([&] {
        std::this_thread::sleep_for(50ms);
        // Overwriting a lease with an empty one returns its connection.
        lease = Lease();
        second = Lease();
    });
    pool.close();  // waits for both leases
    returner.join();
    EXPECT_EQ(pool.open_connections(), 0u);
    auto refused = pool.acquire();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "attempted to acquire a connection on a closed pool");
}

TEST_F(PoolTest, AFileThatIsNoDatabaseFailsAtOpenAndHoldsNothing) {
    test::write_file(dir / "t.db", std::string(100, 'x'));
    auto pool = Pool::open(options());
    ASSERT_FALSE(pool.has_value());
    // The pool passes on SQLite's bare text, without the prefix seen in errors from open_database.
    EXPECT_EQ(pool.error().message, "file is not a database");
}

}  // namespace
}  // namespace tolvane::db
