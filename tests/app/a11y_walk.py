#!/usr/bin/python3
"""The installer's windows as a screen reader sees them, through AT-SPI.

usage: a11y_walk.py x11|wayland BIN_DIR SOURCE_DIR PKI_DIR

Starts its own display (Xvfb) or compositor (weston's headless backend), a
private session bus with the accessibility bus, the local release service
(with the tests' PKI in PKI_DIR, made there when missing) and
pelora-installer; then, as an accessibility client (pyatspi) only, reads the
main window's tree, types the folder into the entry, presses 开始安装 through
its action, follows the progress view's announcements, pauses and resumes,
reads the close confirmation and answers it with 取消, and waits for the
setup to start. Any missing tool fails the run.
"""

import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SESSION_MARK = "PELORA_A11Y_WORK"
TAB = 0xFF09  # keysyms
SHIFT_MASK = 1
TITLE = "Pelora动态壁纸"
DIALOG_TITLE = "在线安装工具"
# weston's headless backend has no seat at all, and GTK asks for its keyboard itself.
SEATLESS = re.compile(r"gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT \(seat\)' failed")
# The package takes a few seconds at this rate (bytes per second per request),
# long enough to act while it downloads.
PACKAGE_SIZE = 320 * 1024
RATE = 128 * 1024


def fail(message):
    print("a11y_walk: FAILED: " + message, file=sys.stderr, flush=True)
    raise SystemExit(1)


def check(condition, message):
    if not condition:
        fail(message)


def need(tool):
    path = shutil.which(tool)
    if path is None:
        fail(tool + " is missing (scripts/lib-deps.sh installs it)")
    return path


def wait_until(predicate, what, limit=30.0, pump=None):
    deadline = time.monotonic() + limit
    while True:
        if pump is not None:
            pump()
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            fail("timed out waiting for " + what)
        time.sleep(0.02)


class Session:
    """The processes of one run, stopped in reverse order at the end."""

    def __init__(self, work):
        self.work = work
        self.processes = []

    def start(self, argv, log, **kwargs):
        out = open(os.path.join(self.work, log), "wb")
        process = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, **kwargs)
        self.processes.append((process, log))
        return process

    def log(self, name):
        try:
            with open(os.path.join(self.work, name), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def stop(self):
        for process, _ in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def start_display(session, mode, env):
    """A private Xvfb or weston; sets the installer's environment for it."""
    if mode == "x11":
        xvfb = need("Xvfb")
        read_fd, write_fd = os.pipe()
        # -noreset: a server that resets when its last client leaves turns
        # away the clients that arrive meanwhile (the accessibility bus's
        # launcher visits it briefly).
        session.start([xvfb, "-displayfd", str(write_fd), "-screen", "0", "1280x800x24",
                       "-nolisten", "tcp", "-noreset"], "xvfb.log", pass_fds=(write_fd,))
        os.close(write_fd)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_fd, 16)
            check(chunk, "Xvfb did not start: " + session.log("xvfb.log"))
            number += chunk
        os.close(read_fd)
        env["DISPLAY"] = ":" + number.decode().strip()
        env.pop("WAYLAND_DISPLAY", None)
        env["GDK_BACKEND"] = "x11"
    else:
        weston = need("weston")
        socket = "pelora-a11y"
        session.start([weston, "--backend=headless-backend.so", "--socket=" + socket,
                       "--idle-time=0", "--no-config"], "weston.log", env=env)
        path = os.path.join(env["XDG_RUNTIME_DIR"], socket)
        wait_until(lambda: os.path.exists(path), "weston's socket", limit=20)
        env["WAYLAND_DISPLAY"] = socket
        env["GDK_BACKEND"] = "wayland"
        # Nothing to fall back on: the window runs on Wayland or not at all.
        env.pop("DISPLAY", None)


def test_pki(source_dir, pki):
    """The PKI the C++ tests share (tests/support/test_pki.cc): the same lock
    and the same generator, so concurrent tests wait for one another."""
    pki = os.path.abspath(pki)
    os.makedirs(pki, exist_ok=True)
    with open(os.path.join(pki, ".lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        # The generator moves ca.pem into place last.
        if not os.path.exists(os.path.join(pki, "ca.pem")):
            made = subprocess.run(
                ["sh", os.path.join(source_dir, "tests/support/make-test-pki.sh"), pki])
            check(made.returncode == 0, "the test PKI could not be made in " + pki)
    return pki


def start_release_service(session, bin_dir, pki, work, env):
    packages = os.path.join(work, "packages")
    os.makedirs(packages)
    # The setup writes down its arguments; the padding after its exit is never run.
    script = (b"#!/bin/sh\ndir=${2#-D:}\nprintf '%s\\n' \"$@\" > \"${dir}setup-ran.tmp\"\n"
              b"mv \"${dir}setup-ran.tmp\" \"${dir}setup-ran.txt\"\nexit 0\n")
    with open(os.path.join(packages, "pelora-setup.sh"), "wb") as f:
        f.write(script + b"#" * (PACKAGE_SIZE - len(script) - 1) + b"\n")
    with open(os.path.join(work, "releases.json"), "w") as f:
        f.write('{"channels":{"master":{"package":"pelora-setup.sh","newVer":"1.0.0"}}}')
    port_file = os.path.join(work, "port")
    session.start([os.path.join(bin_dir, "pelora-release-server"),
                   "--cert", os.path.join(pki, "server.pem"),
                   "--key", os.path.join(pki, "server.key"),
                   "--releases", os.path.join(work, "releases.json"),
                   "--packages", packages, "--reports", os.path.join(work, "reports.jsonl"),
                   "--port-file", port_file, "--rate", str(RATE)], "service.log")

    def port():
        try:
            with open(port_file) as f:
                text = f.read()
        except OSError:
            return None
        return text.strip() if text.endswith("\n") else None

    env["PELORA_API_BASE"] = "https://127.0.0.1:" + wait_until(port, "the release service")
    env["PELORA_CA_BUNDLE"] = os.path.join(pki, "ca.pem")


class Client:
    """The accessibility client: pyatspi, and the events of one process."""

    def __init__(self, pid):
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import GLib
        import pyatspi
        self.pyatspi = pyatspi
        self.context = GLib.MainContext.default()
        self.pid = pid
        self.events = []
        pyatspi.Registry.registerEventListener(
            self.on_event, "object:children-changed", "object:state-changed:showing",
            "object:state-changed:focused", "object:property-change:accessible-name",
            "object:property-change:accessible-value")

    def on_event(self, event):
        try:
            if event.source.get_process_id() != self.pid:
                return
            source_id = event.source.get_accessible_id()
            child = event.any_data if hasattr(event.any_data, "get_accessible_id") else None
            self.events.append((event.type, source_id, event.detail1,
                                child.get_accessible_id() if child is not None else None))
        except Exception:  # an object that went away meanwhile
            pass

    def key(self, keysym, shift=False):
        """A real key press and release (XTest, through the registry)."""
        from gi.repository import Atspi
        if shift:
            Atspi.generate_keyboard_event(SHIFT_MASK, None, Atspi.KeySynthType.LOCKMODIFIERS)
        Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.SYM)
        if shift:
            Atspi.generate_keyboard_event(SHIFT_MASK, None, Atspi.KeySynthType.UNLOCKMODIFIERS)

    def pump(self):
        while self.context.pending():
            self.context.iteration(False)

    def wait(self, predicate, what, limit=30.0):
        return wait_until(predicate, what, limit, self.pump)

    def announced(self, matches, what, since=0, limit=10.0):
        """Waits for an event (type, source id, detail1, child id) that matches,
        among those from the index since on."""
        self.wait(lambda: any(matches(*event) for event in self.events[since:]), what, limit)

    def application(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.get_process_id() == self.pid:
                return app
        return None

    def window(self, title):
        app = self.application()
        if app is None:
            return None
        for window in app:
            if window is not None and window.name == title and "showing" in states(window):
                return window
        return None


def states(accessible):
    try:
        return {state.value_nick for state in accessible.getState().getStates()}
    except Exception:
        return {"defunct"}


def descendants(accessible):
    found = []
    for child in accessible:
        if child is None:
            continue
        found.append(child)
        found.extend(descendants(child))
    return found


def by_id(window):
    return {a.get_accessible_id(): a for a in descendants(window) if a.get_accessible_id()}


def showing_ids(window, wanted, unwanted=()):
    """The window's objects by accessible id once all of wanted and none of
    unwanted are there (a client's view catches up event by event), else None."""
    found = by_id(window)
    if set(wanted) <= found.keys() and not set(unwanted) & found.keys():
        return found
    return None


def click(accessible):
    # Read first: the click may end the window and its objects.
    control_id = accessible.get_accessible_id()
    action = accessible.queryAction()
    check(action.nActions == 1 and action.getName(0) == "click",
          control_id + " does not offer the click action")
    check(action.doAction(0), control_id + " refused its click")


def expect(accessible, role, name, present=(), absent=()):
    what = "%s (%s %r)" % (accessible.get_accessible_id() or "object", role, name)
    check(accessible.getRoleName() == role, what + " has the role " + accessible.getRoleName())
    check(accessible.name == name, what + " is named %r" % accessible.name)
    have = states(accessible)
    for state in present:
        check(state in have, what + " lacks the state " + state)
    for state in absent:
        check(state not in have, what + " has the state " + state)


SHOWN_BUTTON = ("enabled", "sensitive", "visible", "showing", "focusable")


def walk(mode, bin_dir, pki, work):
    """Inside the session bus: the release service, the installer, the client."""
    session = Session(work)
    try:
        env = dict(os.environ)
        start_release_service(session, bin_dir, pki, work, env)
        # In sanitizer builds: fontconfig keeps its caches to the end, as in
        # the toolkit's tests (tests/ui/sanitizer_suppressions.cc).
        suppressions = os.path.join(work, "lsan.supp")
        with open(suppressions, "w") as f:
            f.write("leak:libfontconfig.so\n")
        env["LSAN_OPTIONS"] = ":".join(
            filter(None, [env.get("LSAN_OPTIONS"), "suppressions=" + suppressions]))
        installer = session.start([os.path.join(bin_dir, "pelora-installer")], "installer.log",
                                  env=env)
        try:
            run(mode, Client(installer.pid), installer, work)
            # The toolkit's complaints (our ATK objects misused, say) fail the run too.
            problems = [line for line in session.log("installer.log").splitlines()
                        if re.search(r"-(CRITICAL|WARNING) \*\*", line) and
                        not SEATLESS.search(line)]
            check(not problems, "the toolkit complained")
        except SystemExit:
            print("--- installer ---\n" + session.log("installer.log"), file=sys.stderr)
            raise
    finally:
        session.stop()


def outer(mode, work):
    """The display or compositor and a private session bus (and with it the
    accessibility bus) for this run only, the walk inside them. Everything of
    the run lives in one temporary folder."""
    dbus_run_session = need("dbus-run-session")
    need("openssl")
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    for name in ("home", "config", "data"):
        os.makedirs(os.path.join(work, name))
    env = dict(os.environ)
    for name in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE", "LANGUAGE"):
        env.pop(name, None)
    env.update(XDG_RUNTIME_DIR=runtime, HOME=os.path.join(work, "home"),
               XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_DATA_HOME=os.path.join(work, "data"), LC_ALL="C.UTF-8")
    env[SESSION_MARK] = work
    session = Session(work)
    try:
        # Started first, so that the bus's services (the registry generates
        # the X11 key presses) see the display too.
        start_display(session, mode, env)
        code = subprocess.run([dbus_run_session, "--", sys.executable, *sys.argv],
                              env=env).returncode
        if code != 0:
            log = "weston.log" if mode == "wayland" else "xvfb.log"
            print("--- %s ---\n%s" % (log, session.log(log)), file=sys.stderr)
        return code
    finally:
        session.stop()


def run(mode, client, installer, work):
    main = client.wait(lambda: client.window(TITLE), "the main window's accessible object")
    expect(main, "frame", TITLE, present=("showing",))

    # The folder view: every drawn control with its role, name and states.
    folder_buttons = {"btnMin": "最小化", "btnClose": "关闭", "btnBrowser": "浏览",
                      "btnInstall": "开始安装"}
    controls = client.wait(lambda: showing_ids(main, folder_buttons), "the drawn controls")
    for control_id, name in folder_buttons.items():
        expect(controls[control_id], "push button", name, present=SHOWN_BUTTON)
    check(any(a.getRoleName() == "label" and a.name == TITLE for a in descendants(main)),
          "the title label is not in the tree")
    for hidden in ("btnOperate", "progress", "lblProgressValue"):
        check(hidden not in controls, hidden + " is listed while its view is hidden")
    box = controls["btnInstall"].queryComponent().getExtents(client.pyatspi.WINDOW_COORDS)
    check((box.width, box.height) == (131, 43), "btnInstall's box is %r" % (box,))

    entries = [a for a in descendants(main) if a.getRoleName() == "text"]
    check(len(entries) == 1, "expected one entry, found %d" % len(entries))
    entry = entries[0]
    expect(entry, "text", "安装路径", present=("editable", "showing"))
    folder = os.path.join(work, "install dir", "Pelora") + "/"
    check(entry.queryEditableText().setTextContents(folder), "the entry refused the folder")
    check(entry.queryText().getText(0, -1) == folder, "the entry does not hold the folder")

    if mode == "x11":
        # Real keys: Tab leaves the entry for the next drawn button, Shift+Tab comes back.
        check("active" in states(main), "the main window is not active")
        client.wait(lambda: "focused" in states(entry), "the entry's first focus")
        client.key(TAB)
        client.wait(lambda: "focused" in states(controls["btnBrowser"]), "Tab onto btnBrowser")
        check("focused" not in states(entry), "the entry kept the focus after Tab")
        client.key(TAB, shift=True)
        client.wait(lambda: "focused" in states(entry), "Shift+Tab back to the entry")
        # The focus moves onto a drawn button like onto any widget.
        check(controls["btnInstall"].queryComponent().grabFocus(), "btnInstall refused the focus")
        client.wait(lambda: "focused" in states(controls["btnInstall"]), "btnInstall's focus")
        check("focused" not in states(entry), "the entry kept the focus")

    # 开始安装: the folder view goes, the progress view comes, both announced.
    click(controls["btnInstall"])
    progress_view = client.wait(
        lambda: showing_ids(main, ("progress", "lblProgressValue", "btnOperate", "btnClose"),
                            ("btnInstall", "btnBrowser")), "the progress view")
    client.announced(lambda kind, source, detail, child: (kind, source, detail) == (
        "object:state-changed:showing", "btnInstall", 0), "btnInstall's hiding announced")
    client.announced(lambda kind, source, detail, child: (kind, source, detail) == (
        "object:state-changed:showing", "btnOperate", 1), "btnOperate's showing announced")
    client.announced(lambda kind, source, detail, child: (kind, child) == (
        "object:children-changed:remove", "btnInstall"), "btnInstall's removal announced")
    client.announced(lambda kind, source, detail, child: (kind, child) == (
        "object:children-changed:add", "progress"), "the progress bar's arrival announced")
    check("showing" not in states(entry), "the hidden entry still shows")
    operate = progress_view["btnOperate"]
    expect(operate, "push button", "暂停下载", present=SHOWN_BUTTON)
    bar = progress_view["progress"]
    expect(bar, "progress bar", "", present=("visible", "showing"))
    value = bar.queryValue()
    check((value.minimumValue, value.maximumValue) == (0, 100), "the bar's range is wrong")
    expect(progress_view["lblProgressValue"], "label", "", present=("showing",))

    # The download runs: its percentage is announced, then the pause flips the button.
    client.announced(lambda kind, source, detail, child: (kind, source) == (
        "object:property-change:accessible-value", "progress"), "the progress value announced")
    check(bar.queryValue().currentValue > 0, "the announced progress reads 0")
    check(re.fullmatch(r"下载进度: \d+%", progress_view["lblProgressValue"].name),
          "the progress label reads %r" % progress_view["lblProgressValue"].name)
    before = len(client.events)
    click(operate)
    client.announced(lambda kind, source, detail, child: (kind, source) == (
        "object:property-change:accessible-name", "btnOperate"), "the button's new name announced",
        since=before)
    check(operate.name == "继续下载", "after the pause the button reads %r" % operate.name)

    # The close confirmation: a dialog titled by its window, read and answered with 取消.
    click(progress_view["btnClose"])
    dialog = client.wait(lambda: client.window(DIALOG_TITLE), "the close confirmation")
    check(dialog.getRoleName() == "dialog", "the confirmation's role is " + dialog.getRoleName())
    buttons = client.wait(lambda: showing_ids(dialog, ("lblMsg", "btnOK", "btnCancel", "btnClose")),
                          "the confirmation's controls")
    expect(buttons["lblMsg"], "label", "下载即将完成，您确定要取消安装吗？", present=("showing",))
    expect(buttons["btnOK"], "push button", "确定", present=SHOWN_BUTTON)
    expect(buttons["btnCancel"], "push button", "取消", present=SHOWN_BUTTON)
    expect(buttons["btnClose"], "push button", "关闭", present=SHOWN_BUTTON)
    click(buttons["btnCancel"])
    client.wait(lambda: client.window(DIALOG_TITLE) is None, "the confirmation to close")

    # Resumed, the download ends, the setup starts and the installer leaves.
    click(operate)
    client.wait(lambda: operate.name == "暂停下载" or installer.poll() is not None, "the resume")
    client.wait(lambda: installer.poll() is not None, "the installer to finish", 90)
    check(installer.returncode == 0, "the installer exited with %r" % installer.returncode)
    ran = os.path.join(folder, "setup-ran.txt")
    wait_until(lambda: os.path.exists(ran), "the setup to run", 20)
    with open(ran) as f:
        check(f.read() == "-A\n-D:" + folder + "\n", "the setup got other arguments")


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("x11", "wayland"):
        print(__doc__, file=sys.stderr)
        return 2
    mode, bin_dir, source_dir, pki = sys.argv[1:5]
    work = os.environ.get(SESSION_MARK)
    if work is None:
        work = tempfile.mkdtemp(prefix="pelora-a11y-")
        try:
            return outer(mode, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    try:
        import pyatspi  # noqa: F401  (imported here to fail early when missing)
    except ImportError as error:
        fail("python3-pyatspi is missing: %s" % error)
    started = time.monotonic()
    walk(mode, bin_dir, test_pki(source_dir, pki), work)
    print("a11y_walk: %s passed in %.1f s" % (mode, time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
