/*
 * Answers accessibility queries from values a test has stored, under one mutex so that the test
 * and the code it exercises can run on different threads. The setters fill the focused element,
 * its length and text, and one selection per pid; the readers hand out copies. Selections are
 * independent of the focus, so moving the focus leaves them as they were.
 */
#pragma once
// An accessibility tree in memory for tests: one focused element, set by the test.

#include <map>
#include <mutex>

#include "platform/accessibility/accessibility.hpp"

namespace murmo::platform::accessibility {

class FakeAccessibility : public Accessibility {
public:
    std::optional<FocusedElement> focused_element() override {
        std::lock_guard lock(mutex_);
        return focused_;
    }
    std::optional<TextLength> focused_text_length() override {
        std::lock_guard lock(mutex_);
        // A password element is still reported by focused_element(), but its length and text are
        // withheld.
        if (!focused_ || focused_->password || !length_) return std::nullopt;
        return TextLength{*length_, focused_->id};
    }
    std::optional<TextValue> focused_text() override {
        std::lock_guard lock(mutex_);
        if (!focused_ || focused_->password || !text_) return std::nullopt;
        return TextValue{*text_, focused_->id};
    }
    std::optional<std::string> selected_text(std::int32_t pid) override {
        std::lock_guard lock(mutex_);
        auto found = selections_.find(pid);
        // An empty selection reads as none, so storing an empty text clears it.
        if (found == selections_.end() || found->second.empty()) return std::nullopt;
        return found->second;
    }

    // Replaces all three values together: an omitted length or text becomes nullopt instead of
    // surviving from the earlier element.
    void set_focused(std::optional<FocusedElement> element, std::optional<std::int64_t> length = std::nullopt,
                     std::optional<std::string> text = std::nullopt) {
        std::lock_guard lock(mutex_);
        focused_ = std::move(element);
        length_ = length;
        text_ = std::move(text);
    }
    // The length that later reads answer (as after an edit).
    void set_length(std::optional<std::int64_t> length) {
        std::lock_guard lock(mutex_);
        length_ = length;
    }
    void set_selection(std::int32_t pid, std::string text) {
        std::lock_guard lock(mutex_);
        selections_[pid] = std::move(text);
    }

private:
    std::mutex mutex_;
    std::optional<FocusedElement> focused_;
    std::optional<std::int64_t> length_;
    std::optional<std::string> text_;
    std::map<std::int32_t, std::string> selections_;
};

}  // namespace murmo::platform::accessibility
