/*
 * Turns an ordered list of Rows into text on several threads while the calling thread writes it
 * out in list order. The list is cut into chunks of kChunk lines; the makers fill a ring of text
 * slots and the writer empties it, which bounds the text held to two chunks a thread. A single
 * mutex and condition variable carry the hand-over, and a failure on either side ends both. A list
 * too short to share out is made and written in a plain loop.
 */
#include "cli/Lines.h"

#include "listops/KeyPlacement.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace cli {

namespace {

constexpr std::size_t kChunk = 4096; // lines a thread makes at a time

// Chunk c of the list is made by thread c % threads into slot c % slots,
// once the writer is done with what that slot held.
class Relay {
public:
    Relay(std::size_t chunks, int threads) : chunks_(chunks), slots_(std::size_t(threads) * 2), texts_(slots_), ready_(slots_, false) {}

    // Waits until chunk c may be made; false once the writer gave up.
    bool MayMake(std::size_t c)
    {
        std::unique_lock lock(mutex_);
        // With 4 threads there are 8 slots, so chunk 8 needs slot 0 again and waits until written_
        // is at least 1.
        changed_.wait(lock, [&] { return over_ || c < written_ + slots_; });
        return !over_;
    }
    // Takes no lock: the text belongs to the maker from MayMake to Made, and to the writer from
    // then until written_ passes the chunk.
    std::string& Slot(std::size_t c) { return texts_[c % slots_]; }
    void Made(std::size_t c)
    {
        std::lock_guard lock(mutex_);
        ready_[c % slots_] = true;
        changed_.notify_all();
    }
    void Failed(std::exception_ptr e)
    {
        std::lock_guard lock(mutex_);
        if (!error_)
            error_ = e;
        over_ = true;
        changed_.notify_all();
    }
    // Writes the chunks in order as they are made.
    void WriteAll(Output& out)
    {
        for (std::size_t c = 0; c < chunks_; ++c) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return ready_[c % slots_] || error_; });
                // Checked before the chunk is written, so an error raises even when this chunk is
                // ready.
                if (error_)
                    std::rethrow_exception(error_);
            }
            out.Write(Slot(c));
            // Emptied before written_ lets the next maker in, because Line adds to what the text
            // holds.
            Slot(c).clear();
            std::lock_guard lock(mutex_);
            ready_[c % slots_] = false;
            written_ = c + 1;
            changed_.notify_all();
        }
    }
    void GiveUp()
    {
        std::lock_guard lock(mutex_);
        over_ = true;
        changed_.notify_all();
    }

private:
    // Declared before texts_ and ready_, whose sizes the constructor takes from slots_.
    std::size_t chunks_, slots_;
    std::vector<std::string> texts_;
    std::vector<bool> ready_;
    std::size_t written_ = 0;
    bool over_ = false;
    std::exception_ptr error_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

} // namespace

void WriteLines(const scan::RowStore& rows, const std::vector<uint32_t>& order, listops::ListFormat format,
                const std::string& root, Output& out)
{
    const std::size_t chunks = (order.size() + kChunk - 1) / kChunk;
    // Never more threads than chunks: 10,000 Rows make 3 chunks, so at most 3 threads. The 1 keeps
    // an empty list off the threads.
    const int threads = std::min<int>(listops::PartsFor(order.size()), int(std::max<std::size_t>(chunks, 1)));
    if (threads <= 1) {
        listops::ListWriter writer(format, root);
        std::string text;
        for (std::size_t k = 0; k < order.size(); ++k) {
            writer.Line(rows, order[k], text);
            if (text.size() >= 65536 || k + 1 == order.size()) {
                out.Write(text);
                text.clear();
            }
        }
        return;
    }
    Relay relay(chunks, threads);
    // Declared after relay, so the threads are joined before the relay they use is destroyed.
    std::vector<std::jthread> makers;
    for (int t = 0; t < threads; ++t)
        makers.emplace_back([&, t] {
            try {
                listops::ListWriter writer(format, root);
                for (std::size_t c = std::size_t(t); c < chunks; c += std::size_t(threads)) {
                    if (!relay.MayMake(c))
                        return;
                    std::string& text = relay.Slot(c);
                    const std::size_t end = std::min(order.size(), (c + 1) * kChunk);
                    for (std::size_t k = c * kChunk; k < end; ++k)
                        writer.Line(rows, order[k], text);
                    relay.Made(c);
                }
            } catch (...) {
                relay.Failed(std::current_exception());
            }
        });
    try {
        relay.WriteAll(out);
    } catch (...) {
        relay.GiveUp(); // the makers stop before the next chunk, and are joined
        throw;
    }
}

} // namespace cli
