#!/usr/bin/python3
# Screenshots of the Feishu views in WebKitGTK (the program's web engine) with the fake
# bridge, for looking at by eye; not a test. Needs an X display (run it under xvfb-run):
#
#   xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 frontend/tests/harness/webkit_shots.py \
#       build/frontend-dist build/frontend-mount-dist OUT_DIR
#
# The page build and the component mount build (tests/harness/mount, built by the view tests)
# are served from 127.0.0.1; the fake bridge (fakeBridge.js) is injected before the page's
# scripts, as the view tests do in Chromium.
import functools
import http.server
import subprocess
import json
import os
import sys
import threading

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk, WebKit2  # noqa: E402,F401

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = open(os.path.join(HERE, "fakeBridge.js"), encoding="utf-8").read()


def serve(folder):
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
    handler.log_message = lambda *args: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return f"http://127.0.0.1:{server.server_address[1]}"


def spin(until, limit_ms=10000):
    """Runs the main loop until `until()` holds or the limit passes."""
    deadline = GLib.get_monotonic_time() + limit_ms * 1000
    while not until() and GLib.get_monotonic_time() < deadline:
        Gtk.main_iteration_do(False)
        if not until():
            GLib.usleep(2000)
    return until()


def wait(ms):
    spin(lambda: False, ms)


class Page:
    def __init__(self, url, options, size):
        self.window = Gtk.Window()
        self.window.set_default_size(*size)
        manager = WebKit2.UserContentManager()
        script = f"{FAKE}\ninstallFakeBridge({json.dumps(options)});"
        manager.add_script(
            WebKit2.UserScript(
                script,
                WebKit2.UserContentInjectedFrames.TOP_FRAME,
                WebKit2.UserScriptInjectionTime.START,
                None,
                None,
            )
        )
        self.view = WebKit2.WebView.new_with_user_content_manager(manager)
        self.view.set_size_request(*size)
        self.window.add(self.view)
        self.window.show_all()
        self.loaded = False
        self.view.connect("load-changed", self._on_load)
        self.view.load_uri(url)
        spin(lambda: self.loaded)
        wait(1500)

    def _on_load(self, _view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            self.loaded = True

    def js(self, script):
        result = {}

        def done(view, outcome):
            try:
                value = view.evaluate_javascript_finish(outcome)
                result["value"] = json.loads(value.to_json(0) or "null")
            except GLib.Error as error:
                result["value"] = f"error: {error.message}"

        self.view.evaluate_javascript(script, -1, None, None, None, done)
        spin(lambda: "value" in result)
        return result.get("value")

    def click(self, label, within="document"):
        return self.js(
            f"(() => {{ const b = [...{within}.querySelectorAll('button')].find((x) => x.innerText.trim() === {json.dumps(label)}"
            f" || x.getAttribute('aria-label') === {json.dumps(label)}); if (!b) return 'missing'; b.click(); return 'ok'; }})()"
        )

    def shot(self, path):
        wait(500)
        xid = self.window.get_window().get_xid()
        subprocess.run(["import", "-window", str(xid), path], check=True)
        print(path)

    def close(self):
        self.window.destroy()


NONE = {"installed": False, "managed": False, "path": None, "version": None}
MANAGED = {"installed": True, "managed": True, "path": "/home/u/.local/share/com.murmo.app/bin/lark-cli", "version": "lark-cli version 1.0.96"}
SYSTEM = {"installed": True, "managed": False, "path": "/usr/local/bin/lark-cli", "version": "lark-cli version 1.0.80"}


def card_states(mount, out):
    states = [
        ("loading", {"feishu_lark_cli_status": {"defer": True}}, ""),
        ("not-installed", {"feishu_lark_cli_status": {"value": NONE}}, ""),
        ("installing", {"feishu_lark_cli_status": {"value": NONE}, "feishu_install_lark_cli": {"defer": True}},
         "click:安装 lark-cli;emit:extracting"),
        ("installed-managed", {"feishu_lark_cli_status": {"value": MANAGED}}, ""),
        ("installed-system", {"feishu_lark_cli_status": {"value": SYSTEM}}, ""),
        ("error", {"feishu_lark_cli_status": {"reject": "Feishu error: all mirrors failed; last error: https://example.invalid/lark-cli.tar.gz: 404 Not Found"}}, ""),
    ]
    for name, handlers, steps in states:
        page = Page(f"{mount}/index.html?component=integrations", {"handlers": handlers}, (760, 420))
        for step in filter(None, steps.split(";")):
            kind, _, value = step.partition(":")
            if kind == "click":
                page.click(value)
            else:
                page.js(f"globalThis.__fake.emit('feishu:install-status', {{ stage: {json.dumps(value)} }}); 1")
            wait(300)
        page.shot(os.path.join(out, f"webkit-card-{name}.png"))
        page.close()


def inbox_with_draft(dist, out):
    at = lambda minutes_ago: int((GLib.get_real_time() / 1000) - minutes_ago * 60000)  # noqa: E731

    def message(mid, chat, sender, name, text, minutes_ago):
        return {"messageId": mid, "chatId": chat, "senderId": sender, "senderName": name, "content": text,
                "isMarkdown": False, "timestamp": at(minutes_ago)}

    cards = [
        {"chatId": "oc_team", "chatName": "项目群", "chatType": "group", "draft": "", "messages": [
            message("om_4", "oc_team", "ou_han", "韩梅梅", "今天能合并吗？", 5),
            message("om_3", "oc_team", "ou_me", "我", "还差测试", 40),
            message("om_2", "oc_team", "ou_han", "韩梅梅", "进度如何", 90)]},
        {"chatId": "oc_li", "chatName": "李雷", "chatType": "p2p", "draft": "", "messages": [
            message("om_9", "oc_li", "ou_li", "李雷", "周五一起吃饭？", 180)]},
    ]
    auth = json.dumps({"logged_in": True, "user_open_id": "ou_me", "cli": "/usr/local/bin/lark-cli", "raw": "{}"})
    handlers = {
        "feishu_auth_status": {"value": auth},
        "feishu_list_chats": {"value": [{"chatId": "oc_team", "name": "项目群", "chatType": "group", "unreadCount": 0}]},
        "feishu_fetch_messages": {"value": cards[0]["messages"]},
        "feishu_fetch_inbox": {"value": cards},
        "feishu_start_watcher": {"value": None},
        "feishu_stop_watcher": {"value": None},
        "feishu_generate_reply": {"sequence": [
            {"value": {"messageId": "om_4", "chatId": "oc_team", "draft": "可以，今天下班前合并。", "edited": False}},
            {"value": {"messageId": "om_9", "chatId": "oc_li", "draft": "", "edited": False}}]},
    }
    page = Page(f"{dist}/index.html", {"label": "feishu", "handlers": handlers}, (1000, 700))
    page.click("待回复")
    wait(500)
    for chat in ("oc_team", "oc_li"):
        page.click("AI 生成回复", within=f"document.querySelector('[data-testid=inbox-card][data-chat={chat}]')")
        wait(400)
    page.shot(os.path.join(out, "webkit-inbox-draft.png"))
    page.close()


def main():
    dist, mount, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    card_states(serve(os.path.abspath(mount)), out)
    inbox_with_draft(serve(os.path.abspath(dist)), out)


if __name__ == "__main__":
    main()
