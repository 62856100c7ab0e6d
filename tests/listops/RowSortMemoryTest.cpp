// Memory running out inside the sort's second thread. A program of its own,
// as it stands in for the global allocator so that it can fail there.

#include "listops/RowSort.h"
#include "scan/Rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

namespace {

std::atomic<bool> failOffMainThread{false};
std::atomic<int> refused{0};
std::thread::id mainThread;

} // namespace

// Allocated with malloc, so freed with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n)
{
    if (failOffMainThread.load(std::memory_order_relaxed) && std::this_thread::get_id() != mainThread) {
        refused.fetch_add(1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return operator new(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

TEST(SortOrder, MemoryRunningOutOnTheSecondThreadReachesTheCaller)
{
    // Long enough for the caption sort to take two threads.
    scan::RowStore rows;
    const std::size_t n = 250001;
    for (std::size_t i = 0; i < n; ++i)
        rows.AppendRow("file-" + std::to_string((i * 7919) % n), {"/", "01/01/2000 00:00", "01/01/2000 00:00", "01/01/2000 00:00"});

    mainThread = std::this_thread::get_id();
    failOffMainThread = true;
    bool raised = false;
    try {
        listops::SortOrder(rows, 0, {});
    } catch (const std::bad_alloc&) {
        raised = true;
    }
    failOffMainThread = false;
    EXPECT_TRUE(raised);
    EXPECT_GT(refused.load(), 0); // the second thread was refused, not the caller

    // Nothing was left half done: the next sort gives every Row once, in order.
    const listops::SortResult r = listops::SortOrder(rows, 0, {});
    ASSERT_EQ(r.order.size(), n);
    EXPECT_TRUE(std::is_sorted(r.order.begin(), r.order.end(), [&](uint32_t a, uint32_t b) {
        return rows.Caption(a) < rows.Caption(b);
    }));
}
