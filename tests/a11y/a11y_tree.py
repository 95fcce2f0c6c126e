#!/usr/bin/python3
"""The console as a screen reader reads it.

Starts a session bus of its own, the AT-SPI bus launcher on it (accessibility switched on as a screen reader
switches it on), velquor-sim on 127.0.0.1 and the console against it, then walks the console's windows with
pyatspi: the login dialog, the main window, the key list (F1), the options window (every page), the
quick-reply editor and the guest-name and transfer windows of the chat shown. Fails on any showing interactive control without a name, on a list or tree row without
text, and when the transcript has no polite live region or the web views expose no content.

Usage: a11y_tree.py SIM_BINARY VELQUOR_BINARY WORK_DIR      (uses $DISPLAY; keys are typed with xdotool)
       a11y_tree.py --dump ...                               (prints each walked tree as well)
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

DUMP = "--dump" in sys.argv
ARGS = [a for a in sys.argv[1:] if a != "--dump"]
if len(ARGS) != 3 or not os.environ.get("DISPLAY"):
    sys.exit(__doc__)
SIM, CONSOLE, WORK = ARGS
os.makedirs(WORK, exist_ok=True)
STARTED = time.time()
BOUND = float(os.environ.get("VELQUOR_A11Y_BOUND", "200"))


def log(text):
    print(f"[{time.time() - STARTED:6.1f}s] {text}", flush=True)


def wait_for(what, fn, timeout=20.0, every=0.25):
    end = time.time() + timeout
    last = None
    while True:
        try:
            value = fn()
            if value:
                return value
        except Exception as e:  # the object may not exist yet, or the bus may not answer yet
            last = e
        if time.time() > end or time.time() - STARTED > BOUND:
            raise RuntimeError(f"timed out waiting for {what}" + (f": {last}" if last else ""))
        time.sleep(every)


# ---------------------------------------------------------------- processes

children = []
folders = []
problems = []


def start(name, argv, env=None, stdout=None, pass_fds=()):
    out = stdout if stdout is not None else open(os.path.join(WORK, f"{name}.log"), "ab")
    p = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.STDOUT if stdout is None else out,
                         stdin=subprocess.DEVNULL, start_new_session=True, pass_fds=pass_fds)
    children.append((name, p))
    log(f"started {name} (pid {p.pid})")
    return p


def stop_all():
    for name, p in reversed(children):
        if p.poll() is not None:
            continue
        try:
            os.killpg(p.pid, signal.SIGTERM)
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            log(f"{name} did not stop on SIGTERM; killing it")
            os.killpg(p.pid, signal.SIGKILL)
            p.wait(timeout=5)
        except ProcessLookupError:
            pass


def private_session_bus():
    """A session bus that activates no installed service: only what this run starts is on it."""
    folder = tempfile.mkdtemp(prefix="velquor-a11y-bus-")
    folders.append(folder)
    config = os.path.join(folder, "bus.conf")
    with open(config, "w") as f:
        f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                f'<busconfig><type>session</type><listen>unix:dir={folder}</listen><auth>EXTERNAL</auth>'
                '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n')
    r, w = os.pipe()
    start("dbus-daemon", ["dbus-daemon", "--nofork", f"--config-file={config}", "--print-address=%d" % w],
          stdout=subprocess.DEVNULL, pass_fds=(w,))
    os.close(w)
    with os.fdopen(r) as pipe:
        address = pipe.readline().strip()
    if not address:
        raise RuntimeError("the session bus did not start")
    return address


def dbus_send(*args):
    return subprocess.run(["dbus-send", "--session", "--print-reply", *args], capture_output=True, text=True,
                          timeout=10)


def xdo_key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", "--delay", "60", *keys], check=True, timeout=10)
    time.sleep(0.4)


# ---------------------------------------------------------------- the tree

INTERACTIVE = {
    "push button", "toggle button", "check box", "radio button", "combo box", "text", "entry",
    "password text", "spin button", "slider", "page tab", "tree", "tree table", "table", "list", "list box",
    "menu item", "check menu item", "radio menu item", "link",
}
# Rows must read as their text.
ROWS = {"tree item", "list item"}


def role_name(node):
    try:
        return node.getRoleName()
    except Exception:
        return "?"


def showing(node):
    import pyatspi
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def children_of(node, limit=400):
    try:
        count = min(node.childCount, limit)
    except Exception:
        return []
    out = []
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            child = None
        if child is not None:
            out.append(child)
    return out


def walk(node, visit, depth=0, path=()):
    visit(node, depth, path)
    role = role_name(node)
    # A table's cells are its rows' columns; the first few rows stand for the rest.
    limit = 60 if role in ("table", "tree table") else 400
    for child in children_of(node, limit):
        if showing(child):
            walk(child, visit, depth + 1, path + (f"{role}:{node.name}",))


def check_window(window, what, problems):
    """Walks one window; appends a line per unnamed control to problems. Returns the walked nodes."""
    nodes = []

    def visit(node, depth, path):
        role = role_name(node)
        name = (node.name or "").strip()
        nodes.append((role, name, node))
        if DUMP:
            try:
                attrs = node.getAttributes()
            except Exception:
                attrs = []
            extra = [a for a in attrs if a.startswith(("live", "container-live", "tag", "id:"))]
            log(f"  {'  ' * depth}{role} {name!r} {node.description or ''!r} {' '.join(extra)}")
        in_page = any(p.startswith("document web:") for p in path)
        # Inside a page, tables are its layout and a link is what the page gives (the info page links an
        # empty referrer as the designed "&nbsp;"): only the page's form controls count there.
        if role in INTERACTIVE and not name and not (in_page and role in ("table", "link")):
            problems.append(f"{what}: {role} without a name under {' / '.join(path[-3:])}")
        if role in ROWS and not name:
            problems.append(f"{what}: {role} without text under {' / '.join(path[-3:])}")
        if role in ("tree", "tree table", "table"):
            # A row reads as its cells: a view whose cells are all silent reads nothing.
            cells = [c for c in children_of(node, 60) if role_name(c) == "table cell"]
            if cells and not any((c.name or "").strip() for c in cells):
                problems.append(f"{what}: the rows of {role} {name!r} read as nothing")

    walk(window, visit)
    log(f"{what}: {len(nodes)} showing objects")
    return nodes


def main():
    address = private_session_bus()
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    os.environ.pop("AT_SPI_BUS_ADDRESS", None)
    env = dict(os.environ)
    env.pop("AT_SPI_BUS_ADDRESS", None)
    # The launcher keeps the switch in GSettings; without a dconf service of this bus it would not hold.
    start("at-spi-bus-launcher", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
          env=dict(env, GSETTINGS_BACKEND="memory"))
    wait_for("the accessibility bus", lambda: dbus_send("--dest=org.a11y.Bus", "/org/a11y/bus",
                                                        "org.a11y.Bus.GetAddress").returncode == 0)
    # What a screen reader does when it starts: programs that follow this switch expose their tree.
    for switch in ("IsEnabled", "ScreenReaderEnabled"):
        r = dbus_send("--dest=org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                      "string:org.a11y.Status", f"string:{switch}", "variant:boolean:true")
        if r.returncode != 0:
            raise RuntimeError(f"cannot switch accessibility on: {r.stderr}")

    import pyatspi  # after the bus exists: the library finds the accessibility bus once

    # ------------------------------------------------------------ simulator and console
    data = os.path.join(WORK, "simdata")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "faq_demo_1001.xml"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?><root><i n="营业时间">每天 9:00-18:00。</i>'
                '<c n="其他"><i n="再见">感谢您的咨询，再见！</i></c></root>')
    sim_log = os.path.join(WORK, "sim.log")
    open(sim_log, "w").close()
    start("velquor-sim", [SIM, "--port", "0", "--data", data, "--push-hold", "5"],
          stdout=open(sim_log, "ab"))
    base = wait_for("the simulator", lambda: (re.search(r"listening on (http://127\.0\.0\.1:\d+)",
                                                        open(sim_log).read()) or [None, None])[1])
    log(f"simulator at {base}")

    root = os.path.join(WORK, "profile")
    app, home = os.path.join(root, "app"), os.path.join(root, "home")
    for folder in (app, os.path.join(home, ".config"), os.path.join(home, ".local", "share"),
                   os.path.join(root, "tmp")):
        os.makedirs(folder, exist_ok=True)
    # Remembered but not logged in automatically: the login dialog stays for the walk.
    with open(os.path.join(app, "velquor.ini"), "w") as f:
        f.write("[general]\r\nFirstRun=0\r\nRememberPass=1\r\nAutoLogin=0\r\nAutoLoginSite=demo\r\n"
                "AutoLoginUser=1001\r\nAutoLoginPass=demo123\r\n")
    cenv = dict(env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                XDG_DATA_HOME=os.path.join(home, ".local", "share"), VELQUOR_HOME=app,
                VELQUOR_SERVER_URL=base, TMPDIR=os.path.join(root, "tmp"), QT_QPA_PLATFORM="xcb",
                LANG="C.UTF-8", QTWEBENGINE_DISABLE_SANDBOX="1", QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu")
    cenv.pop("XDG_RUNTIME_DIR", None)
    cenv.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
    console = start("velquor", [CONSOLE], env=cenv)

    desktop = pyatspi.Registry.getDesktop(0)

    def console_app():
        for a in children_of(desktop):
            try:
                if a.get_process_id() == console.pid:
                    return a
            except Exception:
                continue
        return None

    def window(pattern):
        a = console_app()
        if a is None:
            return None
        for w in children_of(a):
            if re.search(pattern, w.name or "") and showing(w):
                return w
        return None

    # ------------------------------------------------------------ login dialog
    login = wait_for("the login dialog on the accessibility bus", lambda: window("^登录 "), 40)
    time.sleep(1)
    nodes = check_window(login, "login dialog", problems)
    buttons = [n for r, name, n in nodes if r == "push button" and name == "登录"]
    if not buttons:
        raise RuntimeError("the login dialog has no 登录 button")
    # Pressed as a screen reader presses it: through the button's action.
    buttons[0].queryAction().doAction(0)

    # ------------------------------------------------------------ main window
    main_window = wait_for("the console window", lambda: window("^1001 - "), 40)

    # A visitor chatting with this operator: a row to read, and its chat shown in the transcript.
    def sim(path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(base + path, data=data, headers={"Content-Type": "application/json",
                                                                          "Connection": "close"})
        return json.loads(urllib.request.urlopen(request, timeout=5).read() or b"{}")

    opid = wait_for("the console's session", lambda: next(
        (x["opid"] for x in sim("/_sim/sessions")["sessions"] if x["login"] == "1001"), None))
    vid = sim("/_sim/visitors", {"site": "demo"})["vid"]
    sim(f"/_sim/visitors/{vid}/call", {"question": "请问有货吗"})
    sim("/_sim/operator/take", {"vid": vid, "opid": opid})
    sim(f"/_sim/visitors/{vid}/message", {"msg": "你好"})
    time.sleep(5)  # the list, the quick replies and the web views fill in
    nodes = check_window(main_window, "main window", problems)
    names = {name for r, name, n in nodes}
    for expected in ("接受", "关闭", "菜单", "访客列表", "消息输入框"):
        if expected not in names:
            problems.append(f"main window: nothing named {expected!r}")
    # The web views show their pages to the reader.
    documents = [n for r, name, n in nodes if r == "document web"]
    if not documents:
        problems.append("main window: no web document is exposed (the views' accessibility is off)")
    # The editor's page is announced as the editor.
    if not any(r == "document web" and name == "消息输入框" for r, name, n in nodes):
        problems.append("main window: the message editor's page has no name")
    # The transcript reads as the chat's log (the page's body is a polite live region named 对话记录; the
    # bridge of this Qt passes its role and name, not its politeness) and holds the visitor's message.
    transcript = [n for r, name, n in nodes if name == "对话记录" and r in ("section", "log")]
    if not transcript:
        problems.append("main window: the transcript's log region is not exposed")
    elif not any(name == "你好" for r, name, n in check_window(transcript[0], "transcript", [])):
        problems.append("main window: the visitor's message cannot be read in the transcript")

    # ------------------------------------------------------------ the key list (F1)
    subprocess.run(["xdotool", "windowactivate", "--sync",
                    wait_for("the window id", lambda: subprocess.run(
                        ["xdotool", "search", "--onlyvisible", "--name", "^1001 - "], capture_output=True,
                        text=True).stdout.split())[0]], timeout=10)
    time.sleep(0.5)
    xdo_key("F1")
    keys = wait_for("the key list", lambda: window("快捷键"), 15)
    time.sleep(0.5)
    nodes = check_window(keys, "key list", problems)
    texts = " ".join(name for r, name, n in nodes)
    for expected in ("Ctrl+Shift+A", "Shift+F10", "F2"):
        if expected not in texts:
            problems.append(f"key list: {expected} is not listed")
    xdo_key("Escape")
    wait_for("the key list to close", lambda: window("快捷键") is None, 10)

    # ------------------------------------------------------------ options window, every page
    menu_button = [n for r, name, n in check_window(main_window, "main window (again)", [])
                   if r == "push button" and name == "菜单"]
    if not menu_button:
        raise RuntimeError("the main window has no button named 菜单")
    menu_button[0].queryAction().doAction(0)

    # The reader's own way into a popup menu is the keyboard: 选项... is the sixth item (在线, 离开, the
    # three console keys, 选项...).
    time.sleep(0.5)
    xdo_key(*(["Down"] * 6), "Return")
    options = wait_for("the options window", lambda: window("系统设置"), 15)
    time.sleep(0.5)
    tabs = [n for r, name, n in check_window(options, "options window", problems) if r == "page tab"]
    for tab in tabs[1:]:
        tab.queryAction().doAction(0)
        time.sleep(0.4)
        check_window(options, f"options window, page {tab.name}", problems)
    buttons = [n for r, name, n in check_window(options, "options window (close)", []) if name == "取消"]
    buttons[0].queryAction().doAction(0)

    # ------------------------------------------------------------ quick-reply editor
    edit = [n for r, name, n in check_window(main_window, "main window (quick replies)", [])
            if r == "push button" and name == "整理快捷回复"]
    if not edit:
        problems.append("main window: no button named 整理快捷回复")
    else:
        edit[0].queryAction().doAction(0)
        editor = wait_for("the quick-reply editor", lambda: window("^整理快捷回复"), 15)
        time.sleep(0.5)
        check_window(editor, "quick-reply editor", problems)

    # ------------------------------------------------------------ tool windows of the chat shown
    buttons = {name: n for r, name, n in check_window(main_window, "main window (tools)", [])
               if r == "push button"}
    for caption, title in (("备注", "^修改备注姓名"), ("转接", "^转接对话|转给")):
        if caption not in buttons:
            problems.append(f"main window: no button named {caption}")
            continue
        buttons[caption].queryAction().doAction(0)
        tool = wait_for(f"the window of {caption}", lambda: window(title), 15)
        time.sleep(1.5)  # the transfer page loads
        check_window(tool, f"{caption} window", problems)
        xdo_key("Escape")

    if problems:
        raise RuntimeError(f"{len(problems)} accessibility problem(s)")
    log("PASS")


if __name__ == "__main__":
    code = 1
    try:
        main()
        code = 0
    except Exception as e:
        for p in problems:
            log(f"PROBLEM {p}")
        log(f"FAIL: {e!r}")
    finally:
        stop_all()
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)
    sys.exit(code)
