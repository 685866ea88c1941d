#include "platform/accessibility/accessibility.hpp"

#include <mutex>

namespace murmo::platform::accessibility {

namespace {

std::mutex installed_mutex;
std::shared_ptr<Accessibility>& installed() {
    static std::shared_ptr<Accessibility> accessibility;
    return accessibility;
}

}  // namespace

void install(std::shared_ptr<Accessibility> accessibility) {
    std::lock_guard lock(installed_mutex);
    installed() = std::move(accessibility);
}

std::shared_ptr<Accessibility> current() {
    std::lock_guard lock(installed_mutex);
    return installed();
}

}  // namespace murmo::platform::accessibility
