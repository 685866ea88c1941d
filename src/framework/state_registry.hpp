#pragma once
// Values the commands receive from the framework instead of from the caller, by type.
// A value is available once it has been published with manage().

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace murmo::framework {

class StateRegistry {
public:
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        values_.insert_or_assign(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
    }

    template <class T>
    std::shared_ptr<T> try_get() const {
        std::lock_guard lock(mutex_);
        auto found = values_.find(std::type_index(typeid(T)));
        if (found == values_.end()) return nullptr;
        return std::static_pointer_cast<T>(found->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace murmo::framework
