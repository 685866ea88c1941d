/*
 * Plays a keychain out of a map keyed by service and account. Each keychain operation first goes
 * through pause, where it may be held or delayed, then takes the mutex, records itself through
 * begin_call, and returns a scripted status if one is queued; otherwise it works on the stored
 * items. The methods that set up or inspect the fake skip pause and recording, so they still work
 * while calls are held.
 */
#include "platform/keychain/fake_keychain.hpp"

#include <algorithm>
#include <thread>

namespace murmo::platform::keychain {

// Takes the mutex itself, so it must run before the caller locks. The sleep comes after unlocking;
// under the lock, concurrent calls would queue up instead of overlapping.
void FakeKeychain::pause() {
    std::chrono::milliseconds delay;
    {
        std::unique_lock lock(mutex_);
        ++waiting_;
        // Returns at once when nothing is held. The result is ignored, so a call that reaches the
        // limit simply carries on.
        released_.wait_for(lock, kLongestHold, [this] { return !held_; });
        --waiting_;
        delay = delay_;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
}

// Runs after pause, so a call still being held is not yet in calls_. Each operation has its own
// queue: a status scripted for Add does not affect Update.
std::optional<Status> FakeKeychain::begin_call(Operation operation, const ItemQuery& query, Interaction interaction) {
    calls_.push_back({operation, query, interaction});
    auto found = scripted_.find(operation);
    if (found == scripted_.end() || found->second.empty()) return std::nullopt;
    Status code = found->second.front();
    found->second.pop_front();
    return code;
}

ReadOutcome FakeKeychain::copy_matching(const ItemQuery& query, Interaction interaction) {
    pause();
    std::lock_guard lock(mutex_);
    if (auto scripted = begin_call(Operation::CopyMatching, query, interaction)) return {*scripted, std::nullopt};
    auto found = items_.find(key_of(query));
    if (found == items_.end()) return {status::kItemNotFound, std::nullopt};
    // Used up only by a read that finds its item; a scripted status or a missing item leaves the
    // flag set for a later read.
    if (next_read_without_data_) {
        next_read_without_data_ = false;
        return {status::kSuccess, std::nullopt};
    }
    return {status::kSuccess, found->second};
}

Status FakeKeychain::add(const ItemQuery& query, std::string_view data, Interaction interaction) {
    pause();
    std::lock_guard lock(mutex_);
    if (auto scripted = begin_call(Operation::Add, query, interaction)) return *scripted;
    // try_emplace leaves an existing item's data as it was, so a refused duplicate changes
    // nothing.
    auto [where, inserted] = items_.try_emplace(key_of(query), data);
    return inserted ? status::kSuccess : status::kDuplicateItem;
}

Status FakeKeychain::update(const ItemQuery& query, std::string_view data, Interaction interaction) {
    pause();
    std::lock_guard lock(mutex_);
    if (auto scripted = begin_call(Operation::Update, query, interaction)) return *scripted;
    auto found = items_.find(key_of(query));
    if (found == items_.end()) return status::kItemNotFound;
    found->second = data;
    return status::kSuccess;
}

Status FakeKeychain::remove(const ItemQuery& query, Interaction interaction) {
    pause();
    std::lock_guard lock(mutex_);
    if (auto scripted = begin_call(Operation::Remove, query, interaction)) return *scripted;
    return items_.erase(key_of(query)) > 0 ? status::kSuccess : status::kItemNotFound;
}

void FakeKeychain::script(Operation operation, Status code) {
    std::lock_guard lock(mutex_);
    scripted_[operation].push_back(code);
}

void FakeKeychain::script_read_without_data() {
    std::lock_guard lock(mutex_);
    next_read_without_data_ = true;
}

// Adds or overwrites, with no duplicate check.
void FakeKeychain::put_item(const ItemQuery& query, std::string data) {
    std::lock_guard lock(mutex_);
    items_[key_of(query)] = std::move(data);
}

std::optional<std::string> FakeKeychain::item(const ItemQuery& query) const {
    std::lock_guard lock(mutex_);
    auto found = items_.find(key_of(query));
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

std::size_t FakeKeychain::item_count() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::vector<RecordedCall> FakeKeychain::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t FakeKeychain::count(Operation operation) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::ranges::count_if(calls_, [&](const RecordedCall& call) { return call.operation == operation; }));
}

void FakeKeychain::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void FakeKeychain::set_call_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}

void FakeKeychain::hold_calls() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void FakeKeychain::release_calls() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    // Wakes every held call, after unlocking so that they need not wait for this thread to give up
    // the mutex.
    released_.notify_all();
}

std::size_t FakeKeychain::waiting_calls() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

}  // namespace murmo::platform::keychain
