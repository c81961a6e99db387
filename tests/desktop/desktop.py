"""What the walkthrough needs to act as a person on the X desktop: the application's process,
its accessibility tree (AT-SPI through pyatspi), the pointer and keys (xdotool) and screenshots.

Assertions read the accessibility tree and /proc, never pixels; screenshots are for a person.
"""

import os
import re
import signal
import subprocess
import time

import pyatspi

OUT = os.environ.get("KESTRUNE_DESKTOP_OUT", "/tmp/kestrune-desktop")
BINARY = os.environ.get("KESTRUNE_BINARY", "kestrune")
TICKS = os.sysconf("SC_CLK_TCK")
APP_NAMES = ("Kestrune", "kestrune")


class StepFailure(AssertionError):
    pass


def wait_for(condition, timeout=15.0, what="a condition", interval=0.1):
    """Polls until `condition()` returns something truthy and returns it."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # the tree changes under us while windows open and close
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise StepFailure(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        time.sleep(interval)


# ---------------------------------------------------------------------------------------------
# Screen, pointer, keys


def run(*args, check=True, timeout=20):
    done = subprocess.run(args, timeout=timeout, capture_output=True, text=True)
    if check and done.returncode != 0:
        # The step's failure says what the tool said, not only its exit status.
        said = (done.stderr or done.stdout).strip()
        raise RuntimeError(f"{' '.join(args)} exited with status {done.returncode}: {said}")
    return done.stdout


def screen_size():
    match = re.search(r"dimensions:\s+(\d+)x(\d+)", run("xdpyinfo") if _has("xdpyinfo") else "")
    if match:
        return int(match.group(1)), int(match.group(2))
    w, h = run("xdotool", "getdisplaygeometry").split()
    return int(w), int(h)


class SmallDesktop:
    """A second X desktop of another size (Xvfb, openbox and trayer as on the first), made the one
    every tool of this module and every application started meanwhile uses; the first comes back
    when it ends:

        with SmallDesktop(1280, 720):
            ...
    """

    def __init__(self, width, height):
        self.size = f"{width}x{height}"
        self.processes = []
        self.display = None
        self.previous = None

    def __enter__(self):
        number = next(n for n in range(140, 200) if not os.path.exists(f"/tmp/.X11-unix/X{n}")
                      and not os.path.exists(f"/tmp/.X{n}-lock"))
        self.display = f":{number}"
        log = open(os.path.join(OUT, f"xserver-{self.size}.log"), "w")
        self.processes.append(subprocess.Popen(["Xvfb", self.display, "-screen", "0", f"{self.size}x24",
                                                "-nolisten", "tcp", "-noreset"], stdout=log, stderr=log))
        wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{number}"), 10, f"the X server on {self.display}")
        self.previous = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = self.display
        try:
            self.processes.append(subprocess.Popen(["openbox", "--sm-disable"], stdout=log, stderr=log))
            wait_for(lambda: "window id" in run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False), 10,
                     f"openbox to manage {self.display}")
            self.processes.append(subprocess.Popen(
                ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "28",
                 "--SetDockType", "true", "--transparent", "false", "--tint", "0x303030"], stdout=log, stderr=log))
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=10)
        self.processes = []
        if self.previous is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = self.previous
        return False


def _has(program):
    return any(os.access(os.path.join(d, program), os.X_OK) for d in os.environ.get("PATH", "").split(":"))


_shot_counter = [0]


def screenshot(name):
    _shot_counter[0] += 1
    path = os.path.join(OUT, f"{_shot_counter[0]:02d}-{name}.png")
    subprocess.run(["import", "-silent", "-window", "root", path], check=False, timeout=30,
                   capture_output=True)
    return path


def move_pointer(x, y):
    # Not --sync: it waits for a motion event, which never comes when the pointer is there already.
    run("xdotool", "mousemove", str(int(x)), str(int(y)))
    time.sleep(0.05)


def click_at(x, y, button=1):
    move_pointer(x, y)
    time.sleep(0.05)
    run("xdotool", "click", str(button))


def key(*combos):
    for combo in combos:
        run("xdotool", "key", "--clearmodifiers", combo)
        time.sleep(0.05)


def type_text(text):
    run("xdotool", "type", "--delay", "8", "--clearmodifiers", text, timeout=120)


# ---------------------------------------------------------------------------------------------
# The accessibility tree


def role(acc):
    try:
        return acc.getRoleName()
    except Exception:  # gone meanwhile
        return ""


def name(acc):
    try:
        return acc.name or ""
    except Exception:
        return ""


def states(acc):
    return acc.getState()


def is_showing(acc):
    s = states(acc)
    return s.contains(pyatspi.STATE_SHOWING) and s.contains(pyatspi.STATE_VISIBLE)


# Qt's accessibility bridge reports geometry in its own device-independent pixels: under
# QT_SCALE_FACTOR the walkthrough sets this to the factor to get the screen's.
SCALE = 1.0


def extents(acc):
    """(x, y, width, height) on the screen."""
    box = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if SCALE == 1.0:
        return box.x, box.y, box.width, box.height
    return tuple(round(v * SCALE) for v in (box.x, box.y, box.width, box.height))


def alive(acc):
    """Whether the control still exists (a gone control keeps its name but has no geometry)."""
    try:
        extents(acc)
        return True
    except Exception:
        return False


def centre(acc):
    x, y, w, h = extents(acc)
    return x + w / 2, y + h / 2


def text_of(acc):
    try:
        t = acc.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return ""


def children(acc):
    try:
        return [c for c in acc if c is not None]
    except Exception:
        return []


def walk(acc, depth=0, max_depth=60, showing_only=False):
    """The tree below `acc`; with showing_only, hidden branches are not entered (far fewer calls
    over the bus: the application keeps its hidden windows and pages in the tree)."""
    yield acc, depth
    if depth >= max_depth:
        return
    for child in children(acc):
        if showing_only:
            try:
                if not is_showing(child):
                    continue
            except Exception:
                continue
        yield from walk(child, depth + 1, max_depth, showing_only)


def fresh(acc):
    """Drops what the bus client cached below `acc`: a cached child can be a control already gone,
    a cached state or name an old one. Within one look-up the cache then saves round trips."""
    try:
        acc.clear_cache()
    except Exception:
        pass
    return acc


def find_all(root, role_name=None, name_is=None, name_match=None, showing=None, max_depth=60):
    fresh(root)
    found = []
    for acc, _ in walk(root, max_depth=max_depth, showing_only=bool(showing)):
        if role_name is not None and role(acc) != role_name:
            continue
        n = name(acc)
        if name_is is not None and n != name_is:
            continue
        if name_match is not None and not re.search(name_match, n):
            continue
        if showing is not None and is_showing(acc) != showing:
            continue
        found.append(acc)
    return found


def find(root, role_name=None, name_is=None, name_match=None, showing=True, timeout=10.0):
    what = f"{role_name or 'control'} named {name_is or name_match!r}"
    return wait_for(lambda: (find_all(root, role_name, name_is, name_match, showing) or [None])[0],
                    timeout, what)


# The roles a screen reader gives text that is only read: the keys never stop at one.
LABEL_ROLES = ("label", "static")


def label_stops(where, stops):
    """The stops of a Tab round, (role, name, ...) each, that are labels: a control the keyboard
    stops at is a link or a button, or it leaves the Tab chain."""
    return [f"{where}: the keys stop at a {stop[0]} {stop[1]!r}" for stop in stops if stop[0] in LABEL_ROLES]


def dump(acc, path, max_depth=60):
    """Writes the tree below `acc` for a person to read when a step fails."""
    fresh(acc)
    with open(path, "w", encoding="utf-8") as f:
        for node, depth in walk(acc, max_depth=max_depth, showing_only=True):
            try:
                box = extents(node)
            except Exception:
                box = None
            flags = "showing" if is_showing(node) else "hidden"
            f.write(f"{'  ' * depth}{role(node)} {name(node)!r} {box} {flags}\n")


def frame_of(acc):
    """(x, y, width, height) on the screen of the window manager's frame around the window
    `acc`, title bar and borders included: the application's X window at the window's place,
    widened by the frame extents the window manager gives it."""
    x, y, w, h = extents(acc)
    found = []
    for xid in run("xdotool", "search", "--onlyvisible", "--class", "kestrune", check=False).split():
        # xwininfo, not xdotool: xdotool counts the client's offset inside its frame twice.
        info = run("xwininfo", "-id", xid, check=False)
        values = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
        try:
            cx, cy, cw, ch = (int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                                        "Width", "Height"))
        except (KeyError, ValueError):
            continue
        # The bridge can place a window at its frame's corner rather than its client area's:
        # the same size, near the same place.
        if abs(cw - w) <= 2 and abs(ch - h) <= 2 and abs(cx - x) <= 40 and abs(cy - y) <= 60:
            found.append((abs(cx - x) + abs(cy - y), xid, (cx, cy, cw, ch)))
    if not found:
        raise StepFailure(f"no X window of Kestrune's at {(x, y, w, h)} for {name(acc)!r}")
    _, xid, (cx, cy, cw, ch) = min(found)
    match = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)",
                      run("xprop", "-id", xid, "_NET_FRAME_EXTENTS", check=False))
    if not match:
        raise StepFailure(f"the window manager gives {name(acc)!r} no frame extents")
    left, right, top, bottom = (int(v) for v in match.groups())
    return cx - left, cy - top, cw + left + right, ch + top + bottom


def inside(inner, outer, slack=1):
    ix, iy, iw, ih = inner
    ox, oy, ow, oh = outer
    return (ix >= ox - slack and iy >= oy - slack and ix + iw <= ox + ow + slack and iy + ih <= oy + oh + slack)


# ---------------------------------------------------------------------------------------------
# The application


# Each frame the application draws is written to its log, stamped with the time on the clock of
# time.monotonic(), so that a step can count the frames drawn in a stretch of time. Only Qt's own
# categories are stamped; the application's messages read as they are.
FRAME_LOG = {"QT_LOGGING_RULES": "qt.scenegraph.time.renderloop.debug=true",
             "QT_MESSAGE_PATTERN": "%{if-category}%{time boot} %{category}: %{endif}%{message}"}


def frames_drawn(start=None, end=None):
    """How many frames the application has drawn, as its log says: in every launch so far, or
    those stamped from `start` to `end` (time.monotonic())."""
    count = 0
    try:
        with open(os.path.join(OUT, "kestrune.stderr.log"), encoding="utf-8", errors="replace") as log:
            for line in log:
                if "frame rendered" not in line:
                    continue
                if start is not None:
                    try:
                        stamp = float(line.split(None, 1)[0])
                    except ValueError:
                        continue
                    if stamp < start or stamp >= end:
                        continue
                count += 1
    except FileNotFoundError:
        pass
    return count


class Application:
    def __init__(self, binary=BINARY, env=None):
        self.binary = binary
        self.env = dict(os.environ, **FRAME_LOG, **(env or {}))
        self.process = None
        self.log = None

    def start(self):
        self.log = open(os.path.join(OUT, "kestrune.stderr.log"), "a", encoding="utf-8")
        self.process = subprocess.Popen([self.binary], env=self.env, stdout=self.log, stderr=self.log,
                                        start_new_session=False)
        return self

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process is not None and self.process.poll() is None

    def accessible(self, timeout=30.0):
        def lookup():
            desktop = pyatspi.Registry.getDesktop(0)
            for app in children(desktop):
                try:
                    mine = app.get_process_id() == self.pid
                except Exception:
                    mine = False
                if mine or name(app) in APP_NAMES:
                    return app
            return None
        return wait_for(lookup, timeout, "Kestrune on the accessibility bus")

    def window(self, title=None, title_match=None, timeout=15.0):
        def lookup():
            for w in children(fresh(self.accessible())):
                n = name(w)
                if (title is not None and n == title) or (title_match is not None and re.search(title_match, n)):
                    if is_showing(w):
                        return w
            return None
        return wait_for(lookup, timeout, f"the window {title or title_match!r}")

    def cpu_seconds(self):
        """User and system time of the process and all its threads."""
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS

    def rss_mb(self):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
        return 0.0

    def idle_cpu_percent(self, seconds=10.0):
        start_cpu, start = self.cpu_seconds(), time.monotonic()
        time.sleep(seconds)
        return 100.0 * (self.cpu_seconds() - start_cpu) / (time.monotonic() - start)

    def descendants(self):
        return process_tree(self.pid)

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.running():
            self.process.send_signal(signal.SIGKILL)
            self.process.wait(timeout=10)


def process_tree(pid):
    """Every live descendant of `pid`, from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            parents.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    result, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            result.append(child)
            todo.append(child)
    return result


def processes_with_environment(marker_name, marker_value):
    """Processes whose environment holds marker_name=marker_value: everything a run started,
    even a process that lost its parent."""
    found = []
    needle = f"{marker_name}={marker_value}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if needle in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"
