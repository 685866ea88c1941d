#pragma once
// The desktop's windows as the user sees them: which application is in front, bringing an
// application's window back to the front, and the names the user knows them by.

#include <cstdint>
#include <memory>
#include <string>

namespace murmo::platform::workspace {

enum class Activation { NotFound, Requested };

class Workspace {
public:
    virtual ~Workspace() = default;
    // The process of the active window; 0 when none is known.
    virtual std::int32_t frontmost_pid() = 0;
    // Asks for the process's topmost window to become the active one.
    virtual Activation activate(std::int32_t pid) = 0;
    // The name of the application in front ("" when unknown).
    virtual std::string frontmost_application_name() = 0;
    // The title of the process's focused (else topmost) window; "" when none.
    virtual std::string window_title(std::int32_t pid) = 0;
};

// The workspace of the process (the desktop's once start-up installed it); nullptr when
// there is no display.
void install(std::shared_ptr<Workspace> workspace);
std::shared_ptr<Workspace> current();

// The process of the active window, 0 when there is none or no display.
std::int32_t frontmost_pid();

}  // namespace murmo::platform::workspace
