/*
 * Forwards loopback TCP connections on one poll thread and passes on what it reads once a computed
 * due time has come. The constructor opens the listening socket and a wake-up eventfd, then starts
 * the thread, which owns the connections from then on. Take reads from one end into a queue of
 * stamped chunks, and Give sends the ripe ones to the other end. The calls that steer the link set
 * an atomic flag, wake the thread and wait until a pass of the loop has acted on it.
 */
#include "support/SlowLink.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// What one direction may hold before it stops reading, so that a stalled
// or slow link pushes back on the sender as a real one does.
constexpr std::size_t kMaxHeld = 4 << 20;
// The limit on held bytes is tested before a read, so a direction can pass it by almost one read:
// with 4 MiB less a byte held, another 64 KiB may still come in.
constexpr std::size_t kReadSize = 64 << 10;

struct Chunk {
    Clock::time_point due;
    std::string data;
    std::size_t sent = 0;
};

// One way of a connection, kept apart from the other so that each can finish on its own. heldBytes
// is the sum of the unsent parts of held. Due times in held never go down, so the front chunk
// alone tells whether anything is ripe.
struct Direction {
    int from = -1, to = -1;
    std::deque<Chunk> held;
    std::size_t heldBytes = 0;
    Clock::time_point lastDeparture{};
    Clock::time_point lastDue{};
    bool eof = false;      // the sender has finished
    bool shutDown = false; // and the receiver has been told
};

// Owns both sockets; up and down hold copies of the same descriptors. dead only marks it for the
// sweep at the end of a pass, since erasing it earlier would shift the indexes that match poll
// results to connections.
struct Connection {
    int client = -1, server = -1;
    Direction up, down; // client to server, server to client
    bool dead = false;
};

void NoDelay(int fd)
{
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void Reset(int fd)
{
    if (fd < 0)
        return;
    const linger hard{1, 0}; // close with a reset, as a cut cable looks to TCP
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

struct SlowLink::Loop {
    uint16_t target = 0;
    Options options;
    int listenFd = -1;
    int wakeFd = -1;
    std::atomic<bool> stop{false}, stalled{false}, cut{false}, gone{false};
    bool ended = false; // under the owner's mutex_
    std::vector<std::unique_ptr<Connection>> connections;

    void Run(SlowLink& owner);
    void AcceptAll(SlowLink& owner);
    void Take(Direction& d, Clock::time_point now, SlowLink& owner, bool toClient);
    void Give(Direction& d, Clock::time_point now, SlowLink& owner, bool toClient, Connection& c);
    void CloseAll(bool reset);
};

SlowLink::SlowLink(uint16_t targetPort, Options options) : loop_(std::make_unique<Loop>())
{
    loop_->target = targetPort;
    loop_->options = options;
    loop_->listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    loop_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // On a failure here or below no thread starts and port_ stays 0; the destructor closes
    // whatever was opened.
    if (loop_->listenFd < 0 || loop_->wakeFd < 0)
        return;
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (bind(loop_->listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(loop_->listenFd, 64) != 0 ||
        getsockname(loop_->listenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop_->Run(*this); });
}

SlowLink::~SlowLink()
{
    // stop is set before the wake-up, or the loop could wake, find it false and go back to sleep.
    // The sockets are closed after the join because the loop polls them until then.
    loop_->stop = true;
    if (loop_->wakeFd >= 0) {
        const uint64_t one = 1;
        (void)!write(loop_->wakeFd, &one, sizeof one);
    }
    if (thread_.joinable())
        thread_.join();
    if (loop_->listenFd >= 0)
        close(loop_->listenFd);
    if (loop_->wakeFd >= 0)
        close(loop_->wakeFd);
}

void SlowLink::Stall()
{
    loop_->stalled = true;
    Apply();
}

void SlowLink::Resume()
{
    loop_->stalled = false;
    Apply();
}

void SlowLink::Cut()
{
    loop_->cut = true;
    Apply();
}

void SlowLink::StopServer()
{
    loop_->gone = true;
    Apply();
}

// Each call takes the next number from asked_ and waits until seen_ reaches it. If asked_ goes
// from 4 to 5, a pass that had already read 4 does not release this caller. The caller must have
// set its flag first.
void SlowLink::Apply()
{
    if (!thread_.joinable())
        return;
    std::unique_lock lock(mutex_);
    const uint64_t mine = ++asked_;
    const uint64_t one = 1;
    (void)!write(loop_->wakeFd, &one, sizeof one);
    // A loop that has ended applies nothing more, and waits for nobody.
    applied_.wait(lock, [&] { return seen_ >= mine || loop_->ended; });
}

void SlowLink::Loop::AcceptAll(SlowLink& owner)
{
    for (;;) {
        const int client = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0)
            return;
        // Blocking at first, so that connect returns its final answer; the loop waits here
        // meanwhile. It is made nonblocking before any data passes.
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = Loopback(target);
        // A server that is gone refuses the client as it would refuse it.
        if (server < 0 || connect(server, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            if (server >= 0)
                close(server);
            Reset(client);
            continue;
        }
        fcntl(server, F_SETFL, fcntl(server, F_GETFL) | O_NONBLOCK);
        NoDelay(client);
        NoDelay(server);
        auto c = std::make_unique<Connection>();
        c->client = client;
        c->server = server;
        c->up.from = client;
        c->up.to = server;
        c->down.from = server;
        c->down.to = client;
        connections.push_back(std::move(c));
        ++owner.accepted_;
        ++owner.open_;
    }
}

// A chunk departs once the line is free, then travels for the delay. At 1,000,000 bytes a second
// with a 5 ms delay, 65,536 bytes read at 0 ms on an idle line depart at 65.536 ms and are due at
// 70.536 ms; as many read at 1 ms queue behind them and are due at 136.072 ms.
void SlowLink::Loop::Take(Direction& d, Clock::time_point now, SlowLink&, bool)
{
    std::string buf(kReadSize, '\0');
    const ssize_t n = read(d.from, buf.data(), buf.size());
    if (n == 0) {
        d.eof = true;
        return;
    }
    // A lasting error ends the direction as an end of data does: what is held is still delivered.
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR)
            d.eof = true;
        return;
    }
    buf.resize(std::size_t(n));
    Clock::time_point departure = std::max(now, d.lastDeparture);
    if (options.bytesPerSecond > 0)
        departure += std::chrono::microseconds(uint64_t(n) * 1000000 / options.bytesPerSecond);
    d.lastDeparture = departure;
    // Bytes never overtake each other.
    const Clock::time_point due = std::max(departure + options.delay, d.lastDue);
    d.lastDue = due;
    d.heldBytes += buf.size();
    d.held.push_back(Chunk{due, std::move(buf), 0});
}

void SlowLink::Loop::Give(Direction& d, Clock::time_point now, SlowLink& owner, bool toClient, Connection& c)
{
    while (!d.held.empty() && d.held.front().due <= now) {
        Chunk& chunk = d.held.front();
        const ssize_t n = send(d.to, chunk.data.data() + chunk.sent, chunk.data.size() - chunk.sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR)
                c.dead = true;
            return;
        }
        chunk.sent += std::size_t(n);
        d.heldBytes -= std::size_t(n);
        if (toClient)
            owner.toClients_ += uint64_t(n);
        if (chunk.sent < chunk.data.size())
            return;
        d.held.pop_front();
    }
}

// Leaves open_ alone: the caller subtracts connections.size() before the call, because the list is
// empty after it.
void SlowLink::Loop::CloseAll(bool reset)
{
    for (auto& c : connections) {
        if (reset) {
            Reset(c->client);
            Reset(c->server);
        } else {
            close(c->client);
            close(c->server);
        }
    }
    connections.clear();
}

void SlowLink::Loop::Run(SlowLink& owner)
{
    const Clock::time_point deadline = Clock::now() + options.lifetime;
    std::vector<pollfd> fds;
    while (!stop.load()) {
        Clock::time_point now = Clock::now();
        if (now >= deadline)
            break;
        // Read before the flags. A caller sets its flag before it raises asked_, so each request
        // up to this number has its flag visible below; a later one waits for the next pass.
        uint64_t asked;
        {
            std::lock_guard lock(owner.mutex_);
            asked = owner.asked_;
        }
        if (cut.exchange(false)) {
            owner.open_ -= connections.size();
            CloseAll(true);
        }
        if (gone.load() && listenFd >= 0) {
            owner.open_ -= connections.size();
            CloseAll(false);
            close(listenFd); // nothing listens there any more
            listenFd = -1;
        }
        const bool hold = stalled.load();
        {
            std::lock_guard lock(owner.mutex_);
            owner.seen_ = asked;
        }
        owner.applied_.notify_all();

        // Slots 0 and 1 are the listener and the eventfd; connection i has its client in slot 2 +
        // 2i and its server in 3 + 2i. The dispatch after poll depends on this layout.
        fds.clear();
        fds.push_back({listenFd, POLLIN, 0}); // ignored once closed
        fds.push_back({wakeFd, POLLIN, 0});
        Clock::time_point wakeAt = std::min(deadline, now + std::chrono::seconds(1));
        for (auto& c : connections) {
            for (Direction* d : {&c->up, &c->down}) {
                if (!hold && !d->held.empty()) {
                    if (d->held.front().due > now)
                        wakeAt = std::min(wakeAt, d->held.front().due);
                }
            }
            auto eventsOf = [&](int fd) {
                short ev = 0;
                Direction& in = fd == c->client ? c->up : c->down;
                Direction& out = fd == c->client ? c->down : c->up;
                if (!hold && !in.eof && in.heldBytes < kMaxHeld)
                    ev |= POLLIN;
                if (!hold && !out.held.empty() && out.held.front().due <= now)
                    ev |= POLLOUT;
                return ev;
            };
            const short ce = eventsOf(c->client), se = eventsOf(c->server);
            // An fd with nothing asked of it is left out, or its hang-up
            // would be reported over and over.
            fds.push_back({ce ? c->client : -1, ce, 0});
            fds.push_back({se ? c->server : -1, se, 0});
        }
        // A chunk due in 2.4 ms counts as 2 here and gives a timeout of 3.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count();
        // Rounded up, so that a chunk a fraction of a millisecond away does
        // not make the loop spin.
        const int timeout = int(std::max<long long>(0, wait + 1));
        if (poll(fds.data(), nfds_t(fds.size()), timeout) < 0 && errno != EINTR)
            break;
        now = Clock::now();
        // Reading sets the eventfd back to zero; otherwise poll would return at once from then on.
        if (fds[1].revents) {
            uint64_t v;
            (void)!read(wakeFd, &v, sizeof v);
        }
        if (listenFd >= 0 && (fds[0].revents & POLLIN))
            AcceptAll(owner);
        // AcceptAll may just have appended connections without a slot in fds. They come after the
        // polled ones, so the indexes still match, and the bound on fds.size() leaves them for the
        // next pass.
        for (std::size_t i = 0; i + 2 < fds.size() && i / 2 < connections.size(); i += 2) {
            Connection& c = *connections[i / 2];
            for (int k = 0; k < 2; ++k) {
                const pollfd& p = fds[2 + i + std::size_t(k)];
                if (p.fd < 0 || !p.revents)
                    continue;
                const bool isClient = k == 0;
                Direction& in = isClient ? c.up : c.down;
                Direction& out = isClient ? c.down : c.up;
                if ((p.events & POLLIN) && (p.revents & (POLLIN | POLLHUP | POLLERR)))
                    Take(in, now, owner, !isClient);
                if ((p.events & POLLOUT) && (p.revents & (POLLOUT | POLLHUP | POLLERR)))
                    Give(out, now, owner, isClient, c);
            }
        }
        for (auto& c : connections) {
            for (Direction* d : {&c->up, &c->down}) {
                // The end of data is passed on after the last held chunk, so the receiver gets
                // everything sent before it.
                if (d->eof && d->held.empty() && !d->shutDown) {
                    shutdown(d->to, SHUT_WR);
                    d->shutDown = true;
                }
            }
            // One finished direction alone keeps the connection: a client that has closed its
            // writing side can still get its answer.
            if (c->up.shutDown && c->down.shutDown)
                c->dead = true;
        }
        const auto before = connections.size();
        connections.erase(std::remove_if(connections.begin(), connections.end(),
                                         [](const std::unique_ptr<Connection>& c) {
                                             if (!c->dead)
                                                 return false;
                                             close(c->client);
                                             close(c->server);
                                             return true;
                                         }),
                          connections.end());
        owner.open_ -= before - connections.size();
    }
    // The connections are closed before ended is set, so a caller released by it finds them gone.
    owner.open_ -= connections.size();
    CloseAll(false);
    {
        std::lock_guard lock(owner.mutex_);
        ended = true;
    }
    owner.applied_.notify_all();
}

} // namespace testing_support
