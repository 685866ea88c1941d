#pragma once
// What the desktop's accessibility tree says about the element with the keyboard focus:
// whether it takes text, its text (never a password field's) and the text selected in it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace murmo::platform::accessibility {

// Which element a read came from (bus name and object path), so a watcher can tell when
// the focus moved to another one.
struct ElementId {
    std::string bus_name;
    std::string path;
    bool operator==(const ElementId&) const = default;
};

struct FocusedElement {
    ElementId id;
    std::string role;        // the role's name, for logs ("text", "push button")
    bool text_role = false;  // a role that takes typed text
    bool password = false;
};

struct TextLength {
    std::int64_t length = 0;  // in characters
    ElementId element;
};

struct TextValue {
    std::string text;
    ElementId element;
};

class Accessibility {
public:
    virtual ~Accessibility() = default;
    // The focused element of the active window; nullopt when that cannot be found out.
    virtual std::optional<FocusedElement> focused_element() = 0;
    // Its text's length and text; nullopt for an element without text, a password field,
    // or when it cannot be read.
    virtual std::optional<TextLength> focused_text_length() = 0;
    virtual std::optional<TextValue> focused_text() = 0;
    // The text selected in the focused element of the process's windows; nullopt when none.
    virtual std::optional<std::string> selected_text(std::int32_t pid) = 0;
};

// The accessibility of the process (the desktop's once start-up installed it); nullptr
// when there is none to ask.
void install(std::shared_ptr<Accessibility> accessibility);
std::shared_ptr<Accessibility> current();

}  // namespace murmo::platform::accessibility
