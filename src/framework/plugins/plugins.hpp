#pragma once
// The plugin slots of the application: interfaces only. The desktop backend supplies real
// ones; tests and the harness supply fakes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clipboard/clipboard.hpp"

namespace murmo::framework {

template <class T>
using PluginResult = std::expected<T, std::string>;

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct SaveDialogOptions {
    std::string title;
    std::string default_name;
    std::vector<FileFilter> filters;
};

class DialogsPlugin : public Plugin {
public:
    std::string_view name() const override { return "dialog"; }
    // The chosen path, or nullopt when the user cancelled.
    virtual PluginResult<std::optional<std::string>> save_file(const SaveDialogOptions& options) = 0;
};

enum class ShortcutState { Pressed, Released };

// System-wide keyboard shortcuts given as accelerator texts ("Alt+Period"). Handlers are
// called on the facility's own thread with its description of the shortcut and whether the
// key went down or up; a held key gives one press and one release.
class GlobalShortcutsPlugin : public Plugin {
public:
    using Handler = std::function<void(const std::string& shortcut, ShortcutState state)>;
    std::string_view name() const override { return "global-shortcut"; }
    // The facility's description of the accelerator, or why the text is not one.
    virtual PluginResult<std::string> parse(const std::string& shortcut) const = 0;
    virtual PluginResult<void> register_shortcut(const std::string& shortcut, Handler handler) = 0;
    virtual PluginResult<void> unregister(const std::string& shortcut) = 0;
    virtual PluginResult<void> unregister_all() = 0;
    virtual bool is_registered(const std::string& shortcut) const = 0;

    // Lets every key reach the focused window, so a page that records a hotkey sees the
    // combinations registered here too: no shortcut takes its key or fires until resume(),
    // or until `lease` has passed since the last suspend() (a page that dies while recording
    // cannot leave the shortcuts off). The registrations stay; those made meanwhile take
    // effect at the resume.
    virtual PluginResult<void> suspend(std::chrono::milliseconds lease) = 0;
    // Takes the keys of the registered shortcuts back; nothing when not suspended.
    virtual PluginResult<void> resume() = 0;
    virtual bool is_suspended() const = 0;
};

// Registered for completeness of the plugin set; nothing reads or writes through it.
class KeyValueStorePlugin : public Plugin {
public:
    std::string_view name() const override { return "store"; }
};

using ClipboardSnapshot = platform::clipboard::Snapshot;

class ClipboardPlugin : public Plugin {
public:
    std::string_view name() const override { return "clipboard-manager"; }
    virtual PluginResult<std::optional<std::string>> read_text() = 0;
    // Counts only once the desktop names us the clipboard's owner.
    virtual PluginResult<void> write_text(const std::string& text) = 0;
    // Every form the clipboard offers (images and file lists too), to put back later.
    virtual PluginResult<ClipboardSnapshot> snapshot() = 0;
    // Puts saved forms back; an empty snapshot leaves the clipboard as it is.
    virtual PluginResult<void> restore(const ClipboardSnapshot& snapshot) = 0;
    // Whether the owner marks the content secret (a password manager's copy).
    virtual bool is_secret() = 0;
    // How often another program has fetched the text we offer, and a bounded wait for the
    // next time.
    virtual std::uint64_t text_fetches() = 0;
    virtual bool wait_text_fetch(std::uint64_t seen, std::chrono::milliseconds limit) = 0;
    // At exit: hands what we own to a running clipboard manager.
    virtual void hand_over() = 0;
};

class AutostartPlugin : public Plugin {
public:
    std::string_view name() const override { return "autostart"; }
    virtual PluginResult<bool> is_enabled() = 0;
    virtual PluginResult<void> enable() = 0;
    virtual PluginResult<void> disable() = 0;
};

// The plugins of an application, in the order they were registered.
struct Plugins {
    std::shared_ptr<DialogsPlugin> dialogs;
    std::shared_ptr<GlobalShortcutsPlugin> global_shortcuts;
    std::shared_ptr<KeyValueStorePlugin> store;
    std::shared_ptr<ClipboardPlugin> clipboard;
    std::shared_ptr<AutostartPlugin> autostart;
    std::vector<std::string> registration_order;
};

}  // namespace murmo::framework
