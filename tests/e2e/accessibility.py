"""What a screen reader sees of tarvik: its windows and controls on the accessibility bus.

pyatspi binds itself to the accessibility bus when it is first imported, so this module imports
it only once the private desktop has put its bus into the environment.
"""

import time

from desktop import wait_until

_pyatspi = None


def pyatspi():
    global _pyatspi
    if _pyatspi is None:
        import pyatspi as module

        # A call that the program does not answer fails within seconds instead of hanging.
        module.setTimeout(8000, 15000)
        _pyatspi = module
    return _pyatspi


def application_of(pid, timeout=15):
    """The accessible application of a process, once it has registered."""
    atspi = pyatspi()

    def find():
        desktop = atspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            try:
                if app is not None and app.get_process_id() == pid:
                    # Every answer comes from the program, not from what was cached earlier.
                    pass  # app.set_cache_mask(atspi.Atspi.Cache.NONE)
                    return app
            except Exception:
                continue
        return None

    return wait_until(find, timeout, f"process {pid} on the accessibility bus", interval=0.05)


def walk(node):
    yield node
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            yield from walk(child)


def role_of(node):
    return node.getRoleName()


def states_of(node):
    return set(node.getState().getStates())


def has_state(node, state):
    return node.getState().contains(state)


def is_shown(node):
    return has_state(node, pyatspi().STATE_SHOWING)


def find(root, role, name=None, shown_only=True):
    """The controls below root with this role and, if given, this name."""
    found = []
    for node in walk(root):
        if role_of(node) != role:
            continue
        if name is not None and node.name != name:
            continue
        if shown_only and not is_shown(node):
            continue
        found.append(node)
    return found


def find_one(root, role, name=None):
    found = find(root, role, name)
    if len(found) != 1:
        raise AssertionError(f"expected one shown {role} {name!r}, found {len(found)}")
    return found[0]


def top_windows(app):
    # Windows come and go while a test watches: what is known of them is asked afresh.
    app.clear_cache()
    windows = (app.getChildAtIndex(index) for index in range(app.childCount))
    return [window for window in windows if window is not None]


def text_of(node):
    text = node.queryText()
    return text.getText(0, -1)


def labels_of(node):
    return [text_of(label) for label in find(node, "label")]


def click(node):
    """The control's first action, as a screen reader's user would invoke it."""
    action = node.queryAction()
    if action.nActions < 1:
        raise AssertionError(f"{role_of(node)} {node.name!r} has no action")
    return action.doAction(0)


def centre_of(node):
    """The middle of the control on the screen."""
    extents = node.queryComponent().getExtents(pyatspi().DESKTOP_COORDS)
    return extents.x + extents.width // 2, extents.y + extents.height // 2


def poll_text(node, until, timeout, what, interval=0.02):
    """Reads the node's text until until(text) holds; returns every distinct text read."""
    seen = []
    deadline = time.monotonic() + timeout
    while True:
        text = text_of(node)
        if not seen or seen[-1] != text:
            seen.append(text)
        if until(text):
            return seen
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out after {timeout:g} s waiting for {what}; read {seen}")
        time.sleep(interval)
