#include "webservice/webserver/HttpServer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <array>
#include <atomic>
#include <ctime>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "webservice/webserver/ConnectionGate.h"
#include "webservice/webserver/RequestRules.h"
#include "webservice/webserver/WebRootRules.h"

namespace qorvex::webserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// A file answer goes out in chunks of this size: memory per connection
// stays fixed whatever the file.
constexpr std::size_t kChunkBytes = 128 * 1024;
// What the socket cannot take at once is handed over in pieces of at most
// this size: an asynchronous write ends only once all of it is taken, and
// the rate of a slow reader is seen only as writes end.
constexpr std::size_t kWaitedPieceBytes = 16 * 1024;
// One read of a request head; a larger head is read on up to its limit.
constexpr std::size_t kReadBytes = 4 * 1024;
// Room for a whole head plus the start of a pipelined one behind it.
constexpr std::size_t kBufferBytes = 32 * 1024;
// After the last answer on a connection the client's unread bytes (a body
// the server refused, a pipelined request) are read and dropped for a
// while: closing a socket with unread bytes resets the connection, and the
// client could lose the answer it was sent.
constexpr std::size_t kDrainBytes = 1024 * 1024;
constexpr std::size_t kDrainReadBytes = 16 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(2);
// How often each I/O thread looks for connections whose time is up: the
// time limits are kept to within this.
constexpr auto kSweepPause = std::chrono::seconds(1);
// Refused connections, and answers ended for a reader too slow, are
// reported in one line a minute at most each.
constexpr auto kReportPause = std::chrono::minutes(1);
// A failing accept is tried again after a pause; after several failures in
// a row the listening socket is made anew.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
constexpr auto kReopenPause = std::chrono::seconds(1);
constexpr int kFailuresBeforeReopen = 10;
constexpr std::size_t kRateSamples = kMaxRateWindowSeconds + 1;

bool IsHttpError(const beast::error_code& ec) {
    return ec.category() == beast::error_code(http::error::end_of_stream).category();
}

// The start of a request line that could not be read, as the access log
// shows it.
std::string RequestLineOf(const beast::flat_buffer& buffer) {
    const auto data = buffer.data();
    std::string_view bytes(static_cast<const char*>(data.data()), data.size());
    bytes = bytes.substr(0, bytes.find_first_of("\r\n"));
    return bytes.empty() ? "-" : LoggedText(bytes);
}

class Connection;

// One I/O thread with its own io_context. The connections it holds run
// only here; once a second it ends those whose time is up, so a time limit
// costs no timer operation per request.
class Lane {
public:
    Lane() : io_(1), work_(asio::make_work_guard(io_)), sweep_(io_) {}

    asio::io_context& Io() { return io_; }

    // Both on this lane's thread only.
    void Add(Connection* connection) { connections_.insert(connection); }
    void Remove(Connection* connection) { connections_.erase(connection); }

    // The thread routine. A handler that throws (memory ran out, say)
    // loses its own connection, which closes as its last owner goes; the
    // lane logs it and serves on.
    void Run(ServerLog& errorLog) {
        asio::post(io_, [this] { Sweep(); });
        for (;;) {
            try {
                io_.run();
                return;
            } catch (const std::exception& e) {
                errorLog.Write(LogTimestamp() + " [alert] " + EscapeForLog(e.what()));
            } catch (...) {
                errorLog.Write(LogTimestamp() + " [alert] unknown failure in a connection");
            }
        }
    }

private:
    void Sweep();

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::steady_timer sweep_;
    std::unordered_set<Connection*> connections_;
    std::vector<Connection*> expired_;
    std::vector<Connection*> slow_;
};

// Something that happens now and then, or a thousand times a second when
// someone wants it to: counted, and written once a minute at most.
class ThrottledReport {
public:
    // Writes `line(count)` when a minute has passed since the last line.
    template <typename Line>
    void Note(ServerLog& log, Line line) {
        std::lock_guard lock(mutex_);
        ++count_;
        const auto now = Clock::now();
        if (reported_ && now - last_ < kReportPause) return;
        log.Write(LogTimestamp() + " " + line(count_));
        count_ = 0;
        last_ = now;
        reported_ = true;
    }

private:
    std::mutex mutex_;
    std::uint64_t count_ = 0;
    Clock::time_point last_;
    bool reported_ = false;
};

}  // namespace

struct HttpServer::Shared {
    explicit Shared(HttpServerSetup s) : setup(s), gate(s.limits.gate) {
        const int count = s.ioThreads < 1 ? 1 : s.ioThreads;
        for (int i = 0; i < count; ++i) lanes.push_back(std::make_unique<Lane>());
    }

    Lane& NextLane() { return *lanes[next.fetch_add(1, std::memory_order_relaxed) % lanes.size()]; }

    void NoteRefusal() {
        refusals.Note(setup.errorLog, [this](std::uint64_t count) {
            return "[warn] " + std::to_string(count) + " connection(s) refused: " +
                   std::to_string(setup.limits.gate.total) + " open in all and none idle, or " +
                   std::to_string(setup.limits.gate.perAddress) + " from one address";
        });
    }

    void NoteSlowReader(const std::string& remote, std::uint64_t bytes) {
        slowReaders.Note(setup.errorLog, [&](std::uint64_t count) {
            return "[info] " + std::to_string(count) + " answer(s) ended for a reader under " +
                   std::to_string(setup.limits.minimumRate) + " bytes/s over " +
                   std::to_string(setup.limits.rateWindowSeconds) + " s, the last to " + remote + " (" +
                   std::to_string(bytes) + " bytes taken in that time)";
        });
    }

    HttpServerSetup setup;
    ConnectionGate gate;
    std::vector<std::unique_ptr<Lane>> lanes;
    std::atomic<std::size_t> next{0};
    ThrottledReport refusals;
    ThrottledReport slowReaders;
};

namespace {

using Shared = std::shared_ptr<HttpServer::Shared>;

// One client connection: read a request head, answer it, read the next.
// It runs on its lane's thread only; the pending operation's handler holds
// it alive, and the last one lets it go, there too.
class Connection : public std::enable_shared_from_this<Connection>, public Evictable {
public:
    Connection(tcp::socket socket, Shared shared, Lane& lane, std::uint32_t address, std::string remote)
        : shared_(std::move(shared)),
          limits_(shared_->setup.limits),
          lane_(lane),
          socket_(std::move(socket)),
          buffer_(kBufferBytes),
          address_(address),
          remote_(std::move(remote)) {}
    ~Connection() {
        if (registered_) lane_.Remove(this);
        shared_->gate.Leave(address_, idleTicket_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // On the lane's thread.
    void Start() {
        lane_.Add(this);
        registered_ = true;
        WaitForRequest();
    }

    bool Expired(Clock::time_point now) const { return now >= deadline_; }

    // Once a second, on the lane's thread: takes the measure of an answer
    // under way, and says whether its reader has taken less than the
    // minimum rate over the whole window.
    bool TooSlow() {
        if (!answering_) return false;
        samples_[samplesTaken_ % kRateSamples] = taken_;
        ++samplesTaken_;
        const auto window = static_cast<std::size_t>(limits_.rateWindowSeconds);
        if (samplesTaken_ <= window) return false;
        const std::uint64_t inWindow = taken_ - samples_[(samplesTaken_ - 1 - window) % kRateSamples];
        if (inWindow >= limits_.minimumRate * window) return false;
        shared_->NoteSlowReader(remote_, inWindow);
        return true;
    }

    // Its time is up: the pending operation ends with an error, and with
    // it the connection.
    void Expire() {
        beast::error_code ignored;
        socket_.close(ignored);
    }

    // Ends the connection at once, what the system still holds of the
    // answer included: a plain close would go on sending that to a reader
    // who takes it at his own pace.
    void Abort() {
        beast::error_code ignored;
        socket_.set_option(asio::socket_base::linger(true, 0), ignored);
        // The write under way holds the socket until it is cancelled.
        socket_.cancel(ignored);
        socket_.close(ignored);
    }

    // Room is wanted for a newcomer, and this one waits for nothing but
    // its next request: its own lane closes it.
    void Evict() override {
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Expire(); });
    }

private:
    // An idle connection waits for the first byte of its next request; the
    // time for the whole head is counted from there.
    void WaitForRequest() {
        parser_.reset();
        if (buffer_.size() > 0) return BeginHead();
        deadline_ = Clock::now() + limits_.idleTime;
        idleTicket_ = shared_->gate.MarkIdle(address_, weak_from_this());
        idle_ = true;
        Read();
    }

    void BeginHead() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(limits_.headBytes));
        deadline_ = Clock::now() + limits_.headTime;
        Parse();
    }

    void Read() {
        socket_.async_read_some(buffer_.prepare(kReadBytes), [self = shared_from_this()](beast::error_code ec,
                                                                                          std::size_t n) {
            // A client that went, stopped half-way or ran out of time gets
            // no answer: there is nobody, or nothing whole, to answer.
            if (ec) return self->Close();
            // Evicted while the request's first bytes came: the place is
            // another's already.
            if (self->idle_) {
                self->idle_ = false;
                if (!self->shared_->gate.MarkBusy(self->idleTicket_)) return self->Close();
            }
            self->buffer_.commit(n);
            if (!self->parser_) return self->BeginHead();
            self->Parse();
        });
    }

    // Feeds the parser what has arrived; reads on until the head is whole.
    // The parser takes what it has read from the buffer, so bytes behind
    // the head (a pipelined request) stay there for the next round.
    void Parse() {
        beast::error_code ec;
        for (;;) {
            const std::size_t used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
            if (ec == http::error::need_more) {
                // The head limit is below the buffer's size: the parser
                // refuses an oversized head before the buffer is full.
                if (buffer_.size() + kReadBytes > buffer_.max_size()) return Refuse(431);
                return Read();
            }
            if (ec) return OnBadHead(ec);
            if (parser_->is_header_done()) return OnHead();
            if (used == 0) return Read();
        }
    }

    void OnBadHead(const beast::error_code& ec) {
        if (ec == http::error::header_limit) {
            // The parser takes the request line as soon as it is whole:
            // with a target read, the fields broke the limit; else the line.
            const auto& request = parser_->get();
            if (request.target().empty()) return Refuse(414);
            requestLine_ = LoggedRequestLine(request.method_string(), request.target(), request.version());
            return Refuse(431);
        }
        if (!IsHttpError(ec)) return Close();
        Refuse(400);
    }

    void OnHead() {
        const auto& request = parser_->get();
        requestLine_ = LoggedRequestLine(request.method_string(), request.target(), request.version());
        referer_ = LoggedText(request[http::field::referer]);
        agent_ = LoggedText(request[http::field::user_agent]);
        if (request.target().size() > limits_.targetBytes) return Refuse(414);
        if (static_cast<std::size_t>(std::distance(request.begin(), request.end())) > limits_.headFields) {
            return Refuse(431);
        }
        const bool head = request.method() == http::verb::head;
        if (!head && request.method() != http::verb::get) {
            FileReply reply = ErrorReply(405, false);
            reply.fields += "Allow: GET, HEAD\r\n";
            return Answer(std::move(reply), false);
        }
        // GET and HEAD carry no body here; one that says it has one is
        // refused rather than read.
        if (parser_->chunked()) return Refuse(400, head);
        if (parser_->content_length().value_or(0) > 0) return Refuse(413, head);

        FileRequest fileRequest;
        fileRequest.head = head;
        fileRequest.target = request.target();
        fileRequest.range = request[http::field::range];
        fileRequest.ifNoneMatch = request[http::field::if_none_match];
        fileRequest.ifModifiedSince = request[http::field::if_modified_since];
        fileRequest.ifRange = request[http::field::if_range];
        const bool keepAlive = request.keep_alive();
        Answer(shared_->setup.files.Serve(fileRequest), keepAlive);
    }

    // An answer after which the connection is closed; the answer to a HEAD
    // request carries no body, even then.
    void Refuse(int status, bool head = false) {
        if (requestLine_.empty()) requestLine_ = RequestLineOf(buffer_);
        Answer(ErrorReply(status, head), false);
    }

    void Answer(FileReply reply, bool keepAlive) {
        reply_ = std::move(reply);
        keepAlive_ = keepAlive;
        sent_ = 0;
        // From here the reader's rate decides how long the answer may take.
        answering_ = true;
        samplesTaken_ = 0;
        deadline_ = Clock::time_point::max();
        head_ = "HTTP/1.1 " + std::to_string(reply_.status) + " " + std::string(StatusText(reply_.status)) +
                "\r\nServer: ZUT_nginx\r\nDate: " + HttpDate(static_cast<std::int64_t>(std::time(nullptr))) + "\r\n";
        if (reply_.hasLength) head_ += "Content-Length: " + std::to_string(reply_.length) + "\r\n";
        head_ += reply_.fields;
        head_ += keepAlive_ ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";

        const std::uint64_t bytes = reply_.sendsBody ? reply_.length : 0;
        shared_->setup.accessLog.Write(remote_ + " - - [" + LogTimestamp() + "] \"" + requestLine_ + "\" " +
                                       std::to_string(reply_.status) + " " + std::to_string(bytes) + " \"" + referer_ +
                                       "\" \"" + agent_ + "\"");
        requestLine_.clear();
        referer_.clear();
        agent_.clear();

        // The head and the first part of the body leave in one write.
        pending_ = {asio::buffer(head_), asio::const_buffer()};
        if (reply_.sendsBody) {
            if (reply_.file) {
                if (!ReadChunk()) return Close();
                pending_[1] = asio::buffer(chunk_.data(), chunkLength_);
            } else if (reply_.kept) {
                pending_[1] = asio::buffer(reply_.kept->data() + reply_.offset, static_cast<std::size_t>(reply_.length));
            } else {
                pending_[1] = asio::buffer(reply_.body);
            }
        }
        Transmit();
    }

    // Sends what is pending, then the file's further chunks. Each write is
    // first tried at once, without waiting (the socket is non-blocking):
    // an answer the socket takes whole, the usual case, needs no completion
    // through the port. Only what it cannot take now is left to an
    // asynchronous write, whose end comes back here.
    void Transmit() {
        for (;;) {
            if (asio::buffer_size(pending_) > 0) {
                beast::error_code ec;
                const std::size_t written = socket_.write_some(pending_, ec);
                if (ec && ec != asio::error::would_block) return Close();
                Consume(written);
                if (asio::buffer_size(pending_) > 0) {
                    return socket_.async_write_some(WaitedPiece(), [self = shared_from_this()](beast::error_code error,
                                                                                               std::size_t n) {
                        if (error) return self->Close();
                        self->Consume(n);
                        self->Transmit();
                    });
                }
            }
            if (!reply_.sendsBody || !reply_.file || sent_ >= reply_.length) return Finish();
            if (!ReadChunk()) return Close();
            pending_ = {asio::buffer(chunk_.data(), chunkLength_), asio::const_buffer()};
        }
    }

    // The start of what is pending, at most kWaitedPieceBytes of it.
    asio::const_buffer WaitedPiece() const {
        for (const asio::const_buffer& buffer : pending_) {
            if (buffer.size() > 0) return asio::buffer(buffer.data(), std::min(buffer.size(), kWaitedPieceBytes));
        }
        return {};
    }

    void Consume(std::size_t bytes) {
        taken_ += bytes;
        for (asio::const_buffer& buffer : pending_) {
            const std::size_t n = bytes < buffer.size() ? bytes : buffer.size();
            buffer += n;
            bytes -= n;
        }
    }

    // The next part of the file into the chunk buffer. A file that shrank
    // since it was opened cannot be answered whole any more: the connection
    // is closed short, which the client sees as an incomplete answer.
    bool ReadChunk() {
        if (chunk_.size() < kChunkBytes) chunk_.resize(kChunkBytes);
        const std::uint64_t left = reply_.length - sent_;
        const std::size_t want = left < kChunkBytes ? static_cast<std::size_t>(left) : kChunkBytes;
        std::size_t read = 0;
        if (!ReadFilePart(reply_.file.get(), reply_.offset + sent_, chunk_.data(), want, read) || read != want) {
            return false;
        }
        chunkLength_ = read;
        sent_ += read;
        return true;
    }

    void Finish() {
        answering_ = false;
        // Nothing of the answer is kept while the connection waits: an idle
        // connection costs its small read buffer only.
        reply_ = FileReply();
        std::vector<char>().swap(chunk_);
        std::string().swap(head_);
        if (!keepAlive_) return Linger();
        // A request already waiting behind this one is taken up from the
        // port, not from here: a client that pipelines a thousand requests
        // must not make the calls nest a thousand deep.
        if (buffer_.size() > 0) return asio::post(socket_.get_executor(), [self = shared_from_this()] {
            self->WaitForRequest();
        });
        WaitForRequest();
    }

    void Linger() {
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        drained_ = 0;
        chunk_.resize(kDrainReadBytes);
        deadline_ = Clock::now() + kDrainTime;
        Drain();
    }

    void Drain() {
        socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->drained_ += n;
            if (ec || self->drained_ >= kDrainBytes) return self->Close();
            self->Drain();
        });
    }

    void Close() {
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    const Shared shared_;
    const HttpLimits& limits_;
    Lane& lane_;
    tcp::socket socket_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    const std::uint32_t address_;
    const std::string remote_;
    bool registered_ = false;
    Clock::time_point deadline_ = Clock::time_point::max();
    bool idle_ = false;  // waits for the first byte of a request, and may be evicted
    ConnectionGate::IdleTicket idleTicket_ = 0;  // of its last wait

    // The reader's rate while an answer goes out: what the socket has
    // taken, sampled once a second.
    bool answering_ = false;
    std::uint64_t taken_ = 0;
    std::array<std::uint64_t, kRateSamples> samples_{};
    std::size_t samplesTaken_ = 0;

    FileReply reply_;
    bool keepAlive_ = false;
    std::string head_;
    std::array<asio::const_buffer, 2> pending_;  // of the answer, not yet sent
    std::vector<char> chunk_;
    std::size_t chunkLength_ = 0;
    std::uint64_t sent_ = 0;  // of the file part
    std::size_t drained_ = 0;
    std::string requestLine_, referer_, agent_;  // for the access log, escaped
};

void Lane::Sweep() {
    const auto now = Clock::now();
    expired_.clear();
    slow_.clear();
    for (Connection* connection : connections_) {
        if (connection->Expired(now)) {
            expired_.push_back(connection);
        } else if (connection->TooSlow()) {
            slow_.push_back(connection);
        }
    }
    // Closing only cancels: no connection goes away while this runs.
    for (Connection* connection : expired_) connection->Expire();
    for (Connection* connection : slow_) connection->Abort();
    sweep_.expires_after(kSweepPause);
    sweep_.async_wait([this](const beast::error_code&) { Sweep(); });
}

// One listening socket. Accepts for as long as the process lives: a failed
// accept is logged and tried again, and a socket that keeps failing is
// closed and opened anew.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(Shared shared, tcp::endpoint endpoint)
        : shared_(std::move(shared)),
          endpoint_(std::move(endpoint)),
          acceptor_(shared_->lanes.front()->Io()),
          timer_(shared_->lanes.front()->Io()) {}

    bool Open(beast::error_code& ec) {
        acceptor_.open(endpoint_.protocol(), ec);
        if (ec) return false;
        // Nobody else may take the port while this copy holds it (without
        // this, a second socket could bind it with SO_REUSEADDR).
        const BOOL exclusive = TRUE;
        setsockopt(acceptor_.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
        beast::error_code ignored;
        acceptor_.bind(endpoint_, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            acceptor_.close(ignored);
            return false;
        }
        return true;
    }

    void Accept() {
        Lane& lane = shared_->NextLane();
        acceptor_.async_accept(lane.Io(), [self = shared_from_this(), &lane](beast::error_code ec, tcp::socket socket) {
            self->OnAccept(ec, std::move(socket), lane);
        });
    }

private:
    std::string Name() const { return endpoint_.address().to_string() + ":" + std::to_string(endpoint_.port()); }

    static bool IsClientsEnd(const beast::error_code& ec) {
        if (ec == asio::error::connection_reset || ec == asio::error::connection_aborted) return true;
        // As the completion port reports it: ERROR_NETNAME_DELETED,
        // ERROR_UNEXP_NET_ERR (Wine's word for it), ERROR_CONNECTION_ABORTED.
        return ec.category() == asio::error::get_system_category() &&
               (ec.value() == 64 || ec.value() == 59 || ec.value() == 1236);
    }

    void OnAccept(const beast::error_code& ec, tcp::socket socket, Lane& lane) {
        // A client that reset its connection before it was taken is that
        // connection's end, not the listening socket's: the next one is
        // taken at once, whatever the pace of such resets.
        if (ec && IsClientsEnd(ec)) return Accept();
        if (ec) return OnAcceptFailed(ec);
        failures_ = 0;
        beast::error_code ignored;
        const tcp::endpoint remote = socket.remote_endpoint(ignored);
        const std::uint32_t address = remote.address().is_v4() ? remote.address().to_v4().to_uint() : 0;
        if (!shared_->gate.Enter(address)) {
            shared_->NoteRefusal();
            socket.close(ignored);
            return Accept();
        }
        socket.set_option(tcp::no_delay(true), ignored);
        socket.non_blocking(true, ignored);
        std::shared_ptr<Connection> connection;
        try {
            connection = std::make_shared<Connection>(std::move(socket), shared_, lane, address,
                                                      remote.address().to_string());
        } catch (...) {
            shared_->gate.Leave(address);  // the connection that would give it back was never made
            Accept();
            throw;
        }
        // The lane's own handler holds the only reference from here, so the
        // connection is always let go on its lane's thread, even when it
        // ends before this thread is back from the post.
        asio::post(lane.Io(), [connection = std::move(connection)] { connection->Start(); });
        Accept();
    }

    void OnAcceptFailed(const beast::error_code& ec) {
        shared_->setup.errorLog.Write(LogTimestamp() + " [alert] accept() on " + Name() + " failed (" +
                                      std::to_string(ec.value()) + ")");
        if (++failures_ < kFailuresBeforeReopen && acceptor_.is_open()) {
            timer_.expires_after(kAcceptRetryPause);
            timer_.async_wait([self = shared_from_this()](const beast::error_code&) { self->Accept(); });
            return;
        }
        Reopen();
    }

    void Reopen() {
        beast::error_code ec;
        acceptor_.close(ec);
        if (Open(ec)) {
            failures_ = 0;
            shared_->setup.errorLog.Write(LogTimestamp() + " [notice] listening on " + Name() + " again");
            return Accept();
        }
        shared_->setup.errorLog.Write(LogTimestamp() + " [alert] listening on " + Name() + " failed (" +
                                      std::to_string(ec.value()) + "); trying again");
        timer_.expires_after(kReopenPause);
        timer_.async_wait([self = shared_from_this()](const beast::error_code&) { self->Reopen(); });
    }

    const Shared shared_;
    const tcp::endpoint endpoint_;
    tcp::acceptor acceptor_;
    asio::steady_timer timer_;
    int failures_ = 0;
};

}  // namespace

HttpServer::HttpServer(HttpServerSetup setup) : shared_(std::make_shared<Shared>(setup)) {}

HttpServer::~HttpServer() = default;

bool HttpServer::Listen(const std::string& address, unsigned short port, int& error) {
    beast::error_code ec;
    const auto ip = asio::ip::make_address_v4(address, ec);
    if (ec) {
        error = ec.value();
        return false;
    }
    auto listener = std::make_shared<Listener>(shared_, tcp::endpoint(ip, port));
    if (!listener->Open(ec)) {
        error = ec.value();
        return false;
    }
    listener->Accept();
    return true;
}

void HttpServer::Run() {
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < shared_->lanes.size(); ++i) {
        Lane& lane = *shared_->lanes[i];
        threads.emplace_back([this, &lane] { lane.Run(shared_->setup.errorLog); });
    }
    shared_->lanes.front()->Run(shared_->setup.errorLog);
    for (std::thread& thread : threads) thread.join();
}

}  // namespace qorvex::webserver
