/*
 * Talks to the X server about the CLIPBOARD selection from one thread, which owns the offered
 * content and the outgoing transfers. The public methods that need the server queue a job through
 * call() and wait a bounded time; loop() runs the jobs and serves other programs' requests. A job
 * waiting for the server does so in wait_event(), which goes on dispatching unrelated events, so
 * reading from one program doesn't keep another from being answered. Jobs and events share that
 * thread and need no lock between them; the job queue and the fetch count have their own mutexes.
 */
#include "platform/clipboard/x11_clipboard.hpp"

#include <X11/Xatom.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/text.hpp"
#include "platform/x11/connection.hpp"

namespace murmo::platform::clipboard {

namespace {

using Clock = std::chrono::steady_clock;
using x11::Connection;
using x11::ErrorTrap;

// Targets that describe the selection or act on it instead of holding its content.
constexpr const char* kNotContent[] = {"TARGETS",   "MULTIPLE", "TIMESTAMP",        "SAVE_TARGETS",
                                       "DELETE",    "INSERT_SELECTION", "INSERT_PROPERTY"};
// Decides which targets a snapshot fetches first and which requests count as text fetches.
constexpr const char* kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT", "STRING",
                                        "text/plain", "COMPOUND_TEXT"};

bool is_text_target(std::string_view name) {
    return std::ranges::any_of(kTextTargets, [&](const char* text) { return name == text; });
}

bool is_content_target(std::string_view name) {
    return !name.empty() && std::ranges::none_of(kNotContent, [&](const char* other) { return name == other; });
}

// 32-bit items travel as longs through Xlib and as 4 bytes each in a snapshot.
std::string pack_items(const std::vector<unsigned long>& items) {
    std::string bytes(items.size() * 4, '\0');
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Where a long has 8 bytes, the item is still just its low 32 bits, so two items give 8
        // bytes here, not 16.
        auto value = static_cast<std::uint32_t>(items[i]);
        std::memcpy(bytes.data() + i * 4, &value, 4);
    }
    return bytes;
}

// The reverse of pack_items(): 8 bytes give two items, and a remainder of fewer than 4 bytes is
// dropped.
std::vector<long> unpack_items(const std::string& bytes) {
    std::vector<long> items(bytes.size() / 4);
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data() + i * 4, 4);
        items[i] = static_cast<long>(value);
    }
    return items;
}

// An outgoing transfer in INCR pieces, advanced each time the requestor deletes a piece.
struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    int format;
    std::string bytes;
    // Bytes already handed over. Once it equals the size, one empty piece is still due, which
    // tells the requestor that the data is complete.
    std::size_t offset = 0;
    Clock::time_point expires;
};

class X11Clipboard : public Clipboard, public std::enable_shared_from_this<X11Clipboard> {
public:
    X11Clipboard(std::unique_ptr<Connection> connection, X11Limits limits);
    ~X11Clipboard() override;
    void start();

    std::expected<std::optional<std::string>, std::string> read_text() override;
    std::expected<void, std::string> write_text(const std::string& text) override;
    std::expected<Snapshot, std::string> snapshot() override;
    std::expected<void, std::string> restore(const Snapshot& snapshot) override;
    bool is_secret() override;
    std::uint64_t text_fetches() override;
    bool wait_text_fetch(std::uint64_t seen, std::chrono::milliseconds limit) override;
    void hand_over() override;

private:
    // Runs the job on the layer's thread; waits at most `limit` for it.
    template <class R>
    std::expected<R, std::string> call(std::function<R()> job, std::chrono::milliseconds limit);

    void loop(std::stop_token stop);
    void run_jobs();
    void pump();
    void dispatch(const XEvent& event);
    // Waits for an event the matcher accepts, serving every other one meanwhile.
    std::optional<XEvent> wait_event(const std::function<bool(const XEvent&)>& matcher, Clock::time_point deadline);

    Window owner() const { return XGetSelectionOwner(display(), clipboard_); }
    Display* display() const { return connection_->display(); }
    std::optional<Time> server_time(Clock::time_point deadline);
    std::expected<void, std::string> own(Snapshot content);
    std::optional<TargetData> convert(Atom selection, Atom target, Clock::time_point deadline, std::size_t max_bytes);
    Snapshot take_snapshot();
    void serve(const XSelectionRequestEvent& request);
    bool send_data(Window requestor, Atom property, const TargetData& data, Atom type);
    void continue_transfer(Window requestor, Atom property);
    void count_fetch();

    std::unique_ptr<Connection> connection_;
    X11Limits limits_;
    Window window_ = None;
    Atom clipboard_, targets_, timestamp_, incr_, manager_, save_targets_, property_, clock_property_;
    std::size_t max_piece_ = 0;

    // Owned by the layer's thread.
    std::optional<Snapshot> owned_;
    // Runs parallel to owned_->targets: the atom at index i names the target at index i, which
    // serve() relies on, so the two must change together.
    std::vector<Atom> owned_atoms_;
    // The server time at which we took the selection; answers TIMESTAMP requests and accompanies
    // the hand-over.
    Time owned_time_ = CurrentTime;
    std::vector<Transfer> transfers_;

    int wake_fd_ = -1;
    std::mutex jobs_mutex_;
    std::deque<std::function<void()>> jobs_;
    std::jthread thread_;

    std::mutex fetch_mutex_;
    std::condition_variable fetch_changed_;
    std::uint64_t fetches_ = 0;
};

X11Clipboard::X11Clipboard(std::unique_ptr<Connection> connection, X11Limits limits)
    : connection_(std::move(connection)), limits_(limits) {
    auto* d = display();
    clipboard_ = connection_->atom("CLIPBOARD");
    targets_ = connection_->atom("TARGETS");
    timestamp_ = connection_->atom("TIMESTAMP");
    incr_ = connection_->atom("INCR");
    manager_ = connection_->atom("CLIPBOARD_MANAGER");
    save_targets_ = connection_->atom("SAVE_TARGETS");
    property_ = connection_->atom("MURMO_SELECTION");
    clock_property_ = connection_->atom("MURMO_CLOCK");
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(d, connection_->root(), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                            CWEventMask, &attributes);
    long max_request = XExtendedMaxRequestSize(d);
    // Both calls count in units of 4 bytes, and the extended one returns 0 where the server lacks
    // large requests. A limit of 65535 units gives 65535 * 4 - 1024 = 261116 bytes per piece;
    // larger limits are capped at 262144.
    if (max_request == 0) max_request = XMaxRequestSize(d);
    // Pieces well inside one request, and small enough that a slow reader is not flooded.
    max_piece_ = std::min<std::size_t>(static_cast<std::size_t>(max_request) * 4 - 1024, 256u << 10);
    XFlush(d);
    // Non-blocking, because loop() reads it after every poll, including those that the X
    // connection or the timeout ended.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void X11Clipboard::start() {
    thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
}

// The order matters: the thread may be asleep in poll without a timeout, so it is woken after the
// stop request, and it must be joined before the window and the descriptor it uses go away.
X11Clipboard::~X11Clipboard() {
    thread_.request_stop();
    std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    if (window_ != None) XDestroyWindow(display(), window_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

template <class R>
std::expected<R, std::string> X11Clipboard::call(std::function<R()> job, std::chrono::milliseconds limit) {
    // std::function needs a copyable callable and a packaged_task can't be copied, hence the
    // shared pointer. It also keeps the task alive for the thread when the caller has given up: a
    // timeout doesn't cancel the job, which may still run later, so jobs must not refer to the
    // caller's locals. Calling this from the layer's own thread would wait for itself until the
    // limit.
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
    auto future = task->get_future();
    {
        std::lock_guard lock(jobs_mutex_);
        jobs_.push_back([task] { (*task)(); });
    }
    // Written after the job is queued. The eventfd keeps its count, so a write that falls between
    // run_jobs() and poll still ends that poll at once.
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    if (future.wait_for(limit) != std::future_status::ready) {
        return std::unexpected(std::string("the clipboard did not answer in time"));
    }
    return future.get();
}

void X11Clipboard::loop(std::stop_token stop) {
    pollfd fds[2] = {{ConnectionNumber(display()), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    while (!stop.stop_requested()) {
        run_jobs();
        pump();
        XFlush(display());
        // Xlib may already have moved events from the socket into its own queue, where poll can't
        // see them; sleeping now would leave them unanswered. With transfers under way the poll
        // below wakes at least once a second so that stale ones expire; otherwise it sleeps until
        // something happens.
        if (XPending(display()) > 0) continue;
        ::poll(fds, 2, transfers_.empty() ? -1 : 1000);
        // Resets the counter; left unread, it would make every later poll return immediately.
        std::uint64_t count = 0;
        (void)!::read(wake_fd_, &count, sizeof count);
        // A reader that stopped taking pieces is given up on.
        std::erase_if(transfers_, [](const Transfer& transfer) { return Clock::now() > transfer.expires; });
    }
}

void X11Clipboard::run_jobs() {
    while (true) {
        std::function<void()> job;
        {
            std::lock_guard lock(jobs_mutex_);
            if (jobs_.empty()) return;
            // Taken out under the lock but run without it, since a job can wait long for another
            // program and callers must still be able to queue theirs.
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

void X11Clipboard::pump() {
    while (XPending(display()) > 0) {
        XEvent event;
        XNextEvent(display(), &event);
        dispatch(event);
    }
}

std::optional<XEvent> X11Clipboard::wait_event(const std::function<bool(const XEvent&)>& matcher,
                                               Clock::time_point deadline) {
    while (true) {
        while (XPending(display()) > 0) {
            XEvent event;
            XNextEvent(display(), &event);
            // The matcher sees each event first, and an accepted one is not dispatched. The others
            // go to dispatch(), so requests for our content are served in the middle of a
            // conversion.
            if (matcher(event)) return event;
            dispatch(event);
        }
        // Whole milliseconds, rounded down: with 0.9 ms left this is 0 and the wait ends. Events
        // already queued were examined before this test, so even an expired deadline doesn't
        // discard an answer that has arrived.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        XFlush(display());
        pollfd fd{ConnectionNumber(display()), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left));
    }
}

void X11Clipboard::dispatch(const XEvent& event) {
    switch (event.type) {
        case SelectionRequest:
            serve(event.xselectionrequest);
            break;
        case SelectionClear:
            // Another program has taken the clipboard. Dropping the content makes serve() refuse
            // requests still on their way and sends our own reads to the new owner.
            if (event.xselectionclear.selection == clipboard_ && event.xselectionclear.window == window_) {
                owned_.reset();
                owned_atoms_.clear();
            }
            break;
        case PropertyNotify:
            // A requestor deleting the property means it has taken the piece and wants the next.
            // Deletions on our own window come from our reading in convert() and are left out.
            if (event.xproperty.state == PropertyDelete && event.xproperty.window != window_) {
                continue_transfer(event.xproperty.window, event.xproperty.atom);
            }
            break;
        default:
            break;
    }
}

std::optional<Time> X11Clipboard::server_time(Clock::time_point deadline) {
    // Appending nothing to a property of our window makes the server tell us its time.
    XChangeProperty(display(), window_, clock_property_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    auto event = wait_event(
        [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == clock_property_;
        },
        deadline);
    if (!event) return std::nullopt;
    return event->xproperty.time;
}

std::expected<void, std::string> X11Clipboard::own(Snapshot content) {
    // Selection ownership is ordered by server timestamps, so a real time is fetched instead of
    // passing CurrentTime. Earlier content, if any, goes on being served during this wait.
    auto time = server_time(Clock::now() + limits_.conversion);
    if (!time) return std::unexpected(std::string("the X server did not answer"));
    ErrorTrap trap(display());
    XSetSelectionOwner(display(), clipboard_, window_, *time);
    // XSetSelectionOwner reports no refusal: the server ignores a request with an outdated time.
    // Asking who the owner is now is the way to find out.
    if (trap.sync() != 0 || owner() != window_) {
        return std::unexpected(std::string("another program kept the clipboard"));
    }
    // Replaced only after ownership is confirmed, so a failed attempt doesn't swap in content we
    // could not offer.
    owned_atoms_.clear();
    for (const auto& target : content.targets) owned_atoms_.push_back(connection_->atom(target.target.c_str()));
    owned_ = std::move(content);
    owned_time_ = *time;
    return {};
}

// Asks the selection's owner for one target and collects the answer, in one piece or many. The
// deadline covers the whole exchange, not each piece, and nullopt stands for a refusal, a timeout
// or too much data. Must run on the layer's thread, as it reads X events.
std::optional<TargetData> X11Clipboard::convert(Atom selection, Atom target, Clock::time_point deadline,
                                                std::size_t max_bytes) {
    // Clears what an abandoned conversion may have left, so that old data isn't taken for this
    // answer.
    XDeleteProperty(display(), window_, property_);
    XConvertSelection(display(), selection, target, property_, window_, CurrentTime);
    auto answer = wait_event(
        [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == window_ &&
                   e.xselection.selection == selection && e.xselection.target == target;
        },
        deadline);
    // An owner that can't supply the target answers with property None.
    if (!answer || answer->xselection.property == None) return std::nullopt;
    auto first = connection_->property(window_, property_, true, max_bytes);
    if (!first) return std::nullopt;
    TargetData data{connection_->atom_name(target), connection_->atom_name(first->type), first->format, {}};
    auto append = [&](const Connection::Property& piece) {
        if (piece.format == 32) {
            data.bytes += pack_items(piece.items);
        } else {
            data.bytes.append(piece.bytes.begin(), piece.bytes.end());
        }
    };
    // The type INCR marks an announcement, not content, so its value isn't appended; the real type
    // and format come with the pieces.
    if (first->type != incr_) {
        append(*first);
        return data;
    }
    // INCR: every deletion of ours asks for the next piece; an empty piece ends it.
    while (true) {
        auto more = wait_event(
            [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property_ &&
                       e.xproperty.state == PropertyNewValue;
            },
            deadline);
        if (!more) return std::nullopt;
        auto piece = connection_->property(window_, property_, true, max_bytes);
        if (!piece) return std::nullopt;
        if (piece->bytes.empty() && piece->items.empty()) break;
        data.type = connection_->atom_name(piece->type);
        data.format = piece->format;
        append(*piece);
        // The running total is checked as well, since many pieces that each fit could together
        // exceed the limit.
        if (data.bytes.size() > max_bytes) return std::nullopt;
    }
    return data;
}

Snapshot X11Clipboard::take_snapshot() {
    Window current = owner();
    // Our own content is copied straight from memory, with no request to ourselves.
    if (current == window_ && owned_) return *owned_;
    if (current == None) return {};
    auto overall = Clock::now() + limits_.snapshot;
    // The list of targets gets the shorter of the two limits, because it also uses up the
    // snapshot's overall time.
    auto listed = convert(clipboard_, targets_, std::min(overall, Clock::now() + limits_.conversion), 1 << 16);
    if (!listed || listed->format != 32) return {};
    std::vector<std::pair<Atom, std::string>> wanted;
    for (long item : unpack_items(listed->bytes)) {
        auto atom = static_cast<Atom>(item);
        auto name = connection_->atom_name(atom);
        if (!is_content_target(name)) continue;
        // An owner may list a target twice; fetching it again would spend time and room on the
        // same bytes.
        if (std::ranges::any_of(wanted, [&](const auto& seen) { return seen.first == atom; })) continue;
        wanted.emplace_back(atom, std::move(name));
    }
    // Text first: when time or room runs out, the text is what matters most.
    std::ranges::stable_partition(wanted, [](const auto& target) { return is_text_target(target.second); });
    Snapshot snapshot;
    std::size_t used = 0;
    for (const auto& [atom, name] : wanted) {
        auto deadline = std::min(overall, Clock::now() + limits_.conversion);
        if (deadline <= Clock::now()) break;
        // The subtraction can't wrap, because the loop ends as soon as used reaches the limit. A
        // target that fails or doesn't fit in the remaining room is skipped, so the result may
        // hold fewer forms than the owner listed.
        auto data = convert(clipboard_, atom, deadline, limits_.snapshot_bytes - used);
        if (!data) continue;
        used += data->bytes.size();
        snapshot.targets.push_back(std::move(*data));
        if (used >= limits_.snapshot_bytes) break;
    }
    return snapshot;
}

void X11Clipboard::serve(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // None means refusal and stays in place unless a branch below stores data. The notification is
    // sent either way, as the requestor would otherwise wait for its own timeout.
    reply.property = None;
    // Old clients may leave the property None; the X convention is then to use the target's atom
    // as the property.
    Atom property = request.property != None ? request.property : request.target;
    // The requestor's window can vanish at any moment; the trap keeps the resulting X errors from
    // reaching the default handler, which would end the process.
    ErrorTrap trap(display());
    if (owned_ && request.owner == window_ && request.selection == clipboard_) {
        if (request.target == targets_) {
            std::vector<long> list = {static_cast<long>(targets_), static_cast<long>(timestamp_)};
            for (Atom atom : owned_atoms_) list.push_back(static_cast<long>(atom));
            XChangeProperty(display(), request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
            reply.property = property;
        } else if (request.target == timestamp_) {
            long time = static_cast<long>(owned_time_);
            XChangeProperty(display(), request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&time), 1);
            reply.property = property;
        } else {
            for (std::size_t i = 0; i < owned_atoms_.size(); ++i) {
                if (owned_atoms_[i] != request.target) continue;
                const auto& data = owned_->targets[i];
                if (send_data(request.requestor, property, data, connection_->atom(data.type.c_str()))) {
                    reply.property = property;
                    // Counted when the data is stored or, for a large text, when its transfer is
                    // announced, so the count doesn't prove that every piece was read.
                    if (request.requestor != window_ && is_text_target(data.target)) count_fetch();
                }
                break;
            }
        }
    }
    XSendEvent(display(), request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    trap.sync();
}

bool X11Clipboard::send_data(Window requestor, Atom property, const TargetData& data, Atom type) {
    if (data.bytes.size() <= max_piece_) {
        if (data.format == 32) {
            auto items = unpack_items(data.bytes);
            XChangeProperty(display(), requestor, property, type, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(items.data()), static_cast<int>(items.size()));
        } else {
            int unit = data.format / 8;
            // Xlib expects the number of items, not bytes: 10 bytes of format 16 are 5 items.
            XChangeProperty(display(), requestor, property, type, data.format, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.bytes.data()),
                            static_cast<int>(data.bytes.size() / static_cast<std::size_t>(unit)));
        }
        return true;
    }
    // Too large for one request: announce the size and hand it over piece by piece.
    XSelectInput(display(), requestor, PropertyChangeMask);
    long size = static_cast<long>(data.bytes.size());
    XChangeProperty(display(), requestor, property, incr_, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size),
                    1);
    // A new request for the same window and property replaces the unfinished one; otherwise
    // continue_transfer() would find the old data first.
    std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    transfers_.push_back({requestor, property, type, data.format, data.bytes, 0, Clock::now() + std::chrono::seconds(5)});
    return true;
}

void X11Clipboard::continue_transfer(Window requestor, Atom property) {
    auto found = std::ranges::find_if(transfers_, [&](const Transfer& t) {
        return t.requestor == requestor && t.property == property;
    });
    if (found == transfers_.end()) return;
    ErrorTrap trap(display());
    std::size_t unit = found->format == 32 ? 4 : static_cast<std::size_t>(found->format / 8);
    // Rounded down to whole items so that none is split between pieces. With pieces of 262144
    // bytes, 600000 bytes go out as 262144, 262144 and 75712, followed by an empty piece.
    std::size_t piece = std::min(max_piece_ / unit * unit, found->bytes.size() - found->offset);
    std::string chunk = found->bytes.substr(found->offset, piece);
    if (found->format == 32) {
        auto items = unpack_items(chunk);
        XChangeProperty(display(), requestor, property, found->type, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(items.data()), static_cast<int>(items.size()));
    } else {
        XChangeProperty(display(), requestor, property, found->type, found->format, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<int>(piece / unit));
    }
    found->offset += piece;
    // The 5 seconds run from the latest piece, so a large transfer may take longer overall as long
    // as the reader keeps going.
    found->expires = Clock::now() + std::chrono::seconds(5);
    // The empty piece just written ends the transfer, so the requestor's property changes no
    // longer matter.
    if (piece == 0) {
        XSelectInput(display(), requestor, NoEventMask);
        transfers_.erase(found);
    }
    trap.sync();
}

void X11Clipboard::count_fetch() {
    std::lock_guard lock(fetch_mutex_);
    ++fetches_;
    fetch_changed_.notify_all();
}

std::expected<std::optional<std::string>, std::string> X11Clipboard::read_text() {
    // Room for both attempts below, each with its own deadline, plus a margin so that the job
    // normally finishes before the caller gives up. An error therefore means the layer didn't
    // answer in time, while nullopt inside the result means no text was obtained.
    auto limit = limits_.conversion * 2 + std::chrono::milliseconds(500);
    auto answer = call<std::optional<std::string>>(
        [this]() -> std::optional<std::string> {
            Window current = owner();
            if (current == window_ && owned_) return owned_->text();
            if (current == None) return std::nullopt;
            auto deadline = Clock::now() + limits_.conversion;
            if (auto utf8 = convert(clipboard_, connection_->atom("UTF8_STRING"), deadline, 64u << 20)) {
                return base::to_valid_utf8(utf8->bytes);
            }
            deadline = Clock::now() + limits_.conversion;
            // Owners without UTF8_STRING may still offer STRING, which is Latin-1 by convention
            // and has to be converted.
            if (auto latin1 = convert(clipboard_, XA_STRING, deadline, 64u << 20)) {
                return x11::latin1_to_utf8({latin1->bytes.begin(), latin1->bytes.end()});
            }
            return std::nullopt;
        },
        limit);
    return answer;
}

std::expected<void, std::string> X11Clipboard::write_text(const std::string& text) {
    return restore(text_snapshot(text));
}

std::expected<Snapshot, std::string> X11Clipboard::snapshot() {
    return call<Snapshot>([this] { return take_snapshot(); }, limits_.snapshot + std::chrono::milliseconds(500));
}

std::expected<void, std::string> X11Clipboard::restore(const Snapshot& snapshot) {
    if (snapshot.empty()) return {};
    // The snapshot is captured by value because the job can outlive this call. Two results are
    // nested: the outer one fails on a timeout, the inner one when ownership wasn't gained.
    auto done = call<std::expected<void, std::string>>([this, snapshot] { return own(snapshot); },
                                                       limits_.conversion + std::chrono::milliseconds(500));
    if (!done) return std::unexpected(done.error());
    return *done;
}

bool X11Clipboard::is_secret() {
    auto answer = call<bool>(
        [this] {
            Window current = owner();
            if (current == window_ && owned_) {
                return std::ranges::any_of(owned_->targets, [](const TargetData& target) {
                    return target.target == kSecretHintTarget && target.bytes == "secret";
                });
            }
            if (current == None) return false;
            // The hint is a short word, so 64 bytes are enough; a longer answer isn't worth
            // reading.
            auto hint = convert(clipboard_, connection_->atom(kSecretHintTarget), Clock::now() + limits_.conversion, 64);
            return hint && hint->bytes == "secret";
        },
        limits_.conversion + std::chrono::milliseconds(500));
    // No answer in time counts as not secret, the same as a missing hint.
    return answer.value_or(false);
}

std::uint64_t X11Clipboard::text_fetches() {
    std::lock_guard lock(fetch_mutex_);
    return fetches_;
}

bool X11Clipboard::wait_text_fetch(std::uint64_t seen, std::chrono::milliseconds limit) {
    std::unique_lock lock(fetch_mutex_);
    // The count is tested before sleeping, so a fetch made between reading text_fetches() and this
    // call is not lost.
    return fetch_changed_.wait_for(lock, limit, [&] { return fetches_ > seen; });
}

void X11Clipboard::hand_over() {
    (void)call<bool>(
        [this] {
            if (!owned_ || owner() != window_) return false;
            // Without a running manager nobody would answer, so this returns at once instead of
            // using up the limit.
            if (XGetSelectionOwner(display(), manager_) == None) return false;
            std::vector<long> list;
            // SAVE_TARGETS reads from this property which forms to save; they are the ones serve()
            // can supply.
            for (Atom atom : owned_atoms_) list.push_back(static_cast<long>(atom));
            XChangeProperty(display(), window_, property_, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
            XConvertSelection(display(), manager_, save_targets_, property_, window_, owned_time_);
            // Meanwhile the manager fetches every form from us.
            auto done = wait_event(
                [&](const XEvent& e) {
                    // The manager's requests don't match and so reach serve() through dispatch();
                    // its final notification ends the wait.
                    return e.type == SelectionNotify && e.xselection.requestor == window_ &&
                           e.xselection.selection == manager_;
                },
                Clock::now() + limits_.hand_over);
            return done.has_value();
        },
        limits_.hand_over + std::chrono::milliseconds(500));
}

}  // namespace

std::expected<std::shared_ptr<Clipboard>, std::string> open_x11_clipboard(X11Limits limits) {
    auto connection = Connection::open();
    if (!connection) return std::unexpected(connection.error());
    auto clipboard = std::make_shared<X11Clipboard>(std::move(*connection), limits);
    // A separate step after construction, so the thread starts on a complete object; until then
    // queued jobs would not run.
    clipboard->start();
    return clipboard;
}

}  // namespace murmo::platform::clipboard
