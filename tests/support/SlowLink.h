#pragma once
// A slow network between a client and a server on this machine: a TCP
// forwarder on 127.0.0.1 that passes each connection through to a loopback
// port, holding each direction's data for a set time and, if asked, to a
// set bandwidth. It can be told to stall (hold everything, as a link whose
// packets stop arriving) or to cut every connection. It serves loopback
// only and stops by itself when it is destroyed or its lifetime is up.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace testing_support {

class SlowLink {
public:
    struct Options {
        std::chrono::microseconds delay{0}; // each way: a 10 ms round trip is 5 ms
        uint64_t bytesPerSecond = 0;        // each way; 0: as fast as loopback goes
        std::chrono::seconds lifetime{900}; // after this it closes everything and ends
    };

    SlowLink(uint16_t targetPort, Options options);
    ~SlowLink();
    SlowLink(const SlowLink&) = delete;
    SlowLink& operator=(const SlowLink&) = delete;

    // The port clients connect to; 0 when the forwarder could not start.
    uint16_t Port() const { return port_; }

    // Each of these has taken effect when it returns.
    // From now on nothing passes either way; connections stay open.
    void Stall();
    // Data held meanwhile goes on, in order.
    void Resume();
    // Resets every open connection at once; later connections are served.
    void Cut();
    // As the server going away: every connection closed from its side and
    // later ones refused.
    void StopServer();

    // Connections taken so far, and those open now.
    uint64_t Accepted() const { return accepted_.load(); }
    uint64_t Open() const { return open_.load(); }
    // Bytes passed on from the server to its clients so far.
    uint64_t BytesToClients() const { return toClients_.load(); }

private:
    struct Loop;
    // Wakes the loop and waits until it has looked at its flags.
    void Apply();

    std::unique_ptr<Loop> loop_;
    std::thread thread_;
    uint16_t port_ = 0;
    std::atomic<uint64_t> accepted_{0};
    std::atomic<uint64_t> open_{0};
    std::atomic<uint64_t> toClients_{0};
    std::mutex mutex_;
    std::condition_variable applied_;
    uint64_t asked_ = 0, seen_ = 0; // under mutex_
};

} // namespace testing_support
