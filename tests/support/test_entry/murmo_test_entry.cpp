// murmo-test-entry: the application text goes into in the desktop tests. A window titled
// argv[1] with a focused entry, a text view, a password entry holding "hunter2" and a
// button. Prints READY once mapped, then answers one line per command on standard input:
//   get entry|area        → TEXT:<text>   (line feeds written as \n)
//   set <text>            → OK            (the focused text widget, else the entry; \n in
//                                          the text stands for a line feed)
//   select <from> <to>    → OK            (characters, in the focused text widget)
//   focus entry|area|password|button → OK
//   clicks                → CLICKS:<n>
//   watch                 → OK, then CHANGED:<clock>:<text> at each change of the entry,
//                           the clock in microseconds since 1970 (UTC, as log stamps count)

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// A single instance lives on main's stack, and its address is the user data of the handlers that
// need state and of the input watch, so it has to outlive gtk_main. They all run on the main
// loop's thread, which is why no field needs a lock.
struct Widgets {
    GtkWidget* window = nullptr;
    GtkWidget* entry = nullptr;
    GtkWidget* area = nullptr;
    GtkWidget* password = nullptr;
    GtkWidget* button = nullptr;
    // Counted by the button's "clicked" handler and read by the clicks command; nothing sets it
    // back to zero.
    int clicks = 0;
    GtkWidget* last_text = nullptr;  // the text widget that last had the focus
    // Starts off and is only ever switched on, so one watch command lasts until the program ends.
    bool watching = false;
};

// The flush matters because standard output is block-buffered when it is a pipe: without it a test
// waiting for its answer would see nothing until the buffer filled.
void answer(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Keeps an answer on one line, since the protocol gives one line per answer. A text of "a" and "b"
// on two lines comes out as four characters: a, a backslash, n, b.
std::string escape_line_feeds(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

std::string unescape_line_feeds(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a backslash followed by n is a pair. The bound check comes before text[i + 1] is
        // read, so a backslash at the very end is copied as it is, and so is one before some other
        // letter.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            // Steps over the n as well, which the loop would otherwise copy after the line feed.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string area_text(GtkWidget* area) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(area));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // GTK hands back a newly allocated string that the caller owns, so it is copied into a
    // std::string before g_free. FALSE leaves invisible text out.
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string copy = text;
    g_free(text);
    return copy;
}

// Connected to "changed" from the start, but silent until watch is given. The signal also fires
// for changes made by the set command, so with watching on, the CHANGED line comes before that
// command's OK.
void report_change(GtkEditable* entry, gpointer data) {
    if (!static_cast<Widgets*>(data)->watching) return;
    auto clock = std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count();
    answer("CHANGED:" + std::to_string(clock) + ":" + escape_line_feeds(gtk_entry_get_text(GTK_ENTRY(entry))));
}

// The password entry and the button do not update last_text, so focusing them keeps the earlier
// choice: after "focus area" and "focus button", set still writes to the area. Before the area has
// had the focus, the entry is the target.
GtkWidget* text_target(Widgets& w) { return w.last_text == w.area ? w.area : w.entry; }

void run_command(Widgets& w, const std::string& line) {
    // Only the first space splits the line, so a text with spaces stays whole in rest. Without a
    // space, find gives npos, substr takes the whole line as the verb, and rest is empty.
    auto space = line.find(' ');
    std::string verb = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "get") {
        // Unlike set and select, get names its widget and ignores the focus; anything other than
        // "area" reads the entry.
        answer("TEXT:" + escape_line_feeds(rest == "area" ? area_text(w.area) : gtk_entry_get_text(GTK_ENTRY(w.entry))));
    } else if (verb == "set") {
        auto text = unescape_line_feeds(rest);
        if (text_target(w) == w.area) {
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w.area)), text.c_str(), -1);
        } else {
            gtk_entry_set_text(GTK_ENTRY(w.entry), text.c_str());
        }
        answer("OK");
    } else if (verb == "select") {
        // The zeros stand for numbers that are not given: "select 3" leaves from at 3 and to at 0.
        int from = 0, to = 0;
        std::sscanf(rest.c_str(), "%d %d", &from, &to);
        if (text_target(w) == w.area) {
            GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w.area));
            GtkTextIter start, end;
            gtk_text_buffer_get_iter_at_offset(buffer, &start, from);
            gtk_text_buffer_get_iter_at_offset(buffer, &end, to);
            gtk_text_buffer_select_range(buffer, &start, &end);
        } else {
            gtk_editable_select_region(GTK_EDITABLE(w.entry), from, to);
        }
        answer("OK");
    } else if (verb == "focus") {
        // A name that matches none of the three falls through to the entry.
        GtkWidget* target = rest == "area" ? w.area : rest == "password" ? w.password : rest == "button" ? w.button : w.entry;
        gtk_widget_grab_focus(target);
        answer("OK");
    } else if (verb == "watch") {
        w.watching = true;
        answer("OK");
    } else if (verb == "clicks") {
        answer("CLICKS:" + std::to_string(w.clicks));
    } else {
        answer("ERR:unknown command");
    }
}

// Called by the main loop when standard input has data or is closed. One line is handled per call,
// so commands are answered in the order they came; end of input or an error leaves gtk_main, which
// ends the program together with the test that drives it.
gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
    gchar* line = nullptr;
    gsize length = 0;
    // G_IO_IN is looked at first, so lines still waiting when the other side hangs up are run
    // before the program quits.
    if ((condition & G_IO_IN) && g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) == G_IO_STATUS_NORMAL) {
        std::string text(line, length);
        g_free(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        run_command(*static_cast<Widgets*>(data), text);
        return G_SOURCE_CONTINUE;
    }
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    // GTK takes its own options out of argv here, so argv[1] must be read as the title only
    // afterwards.
    gtk_init(&argc, &argv);
    Widgets w;
    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w.window), argc > 1 ? argv[1] : "murmo-test-entry");
    gtk_window_set_default_size(GTK_WINDOW(w.window), 400, 300);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    w.entry = gtk_entry_new();
    w.area = gtk_text_view_new();
    gtk_widget_set_size_request(w.area, -1, 120);
    w.password = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(w.password), FALSE);
    gtk_entry_set_text(GTK_ENTRY(w.password), "hunter2");
    w.button = gtk_button_new_with_label("Press");
    for (GtkWidget* child : {w.entry, w.area, w.password, w.button}) gtk_box_pack_start(GTK_BOX(box), child, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(w.window), box);
    // The unary plus turns the captureless lambda into a plain function pointer, which the
    // G_CALLBACK cast needs.
    g_signal_connect(w.button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) { ++static_cast<Widgets*>(data)->clicks; }), &w);
    g_signal_connect(w.entry, "changed", G_CALLBACK(report_change), &w);
    for (GtkWidget* text : {w.entry, w.area}) {
        g_signal_connect(text, "focus-in-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
            static_cast<Widgets*>(data)->last_text = widget;
            // FALSE lets the event go on to the widget's own focus handling; TRUE would stop it
            // here.
            return FALSE;
        }), &w);
    }
    g_signal_connect(w.window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
        answer("READY");
        return FALSE;
    }), nullptr);
    g_signal_connect(w.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(w.window);
    gtk_widget_grab_focus(w.entry);
    w.last_text = w.entry;

    GIOChannel* input = g_io_channel_unix_new(0);
    // Hang-up and error are watched along with input, so that closing the pipe wakes on_input and
    // lets it quit the loop.
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &w);
    gtk_main();
    g_io_channel_unref(input);
    return 0;
}
