"""What the app's page shows, read through WebDriver, and waiting for it."""

import time

# One read of everything the journeys look at, in one round trip, so a check
# never mixes two moments of the page.
SNAPSHOT_SCRIPT = r"""
const q = (sel, root) => (root || document).querySelector(sel);
const text = (el) => (el ? el.textContent.replace(/\s+/g, ' ').trim() : null);
// A button that starts an action keeps the focus while it cannot be used:
// it is marked aria-disabled rather than disabled.
const button = (el) => (el ? { text: text(el), disabled: el.disabled || el.getAttribute('aria-disabled') === 'true' } : null);
const server = q('section[aria-label="The server"]');
const footer = q('footer');
const path = q('.folder .path');
// Nothing to read before the page has mounted.
if (!server || !footer) return null;
return {
  title: document.title,
  server: text(server),
  headline: text(q('h2', server)),
  serverLine: text(q('p', server)),
  chips: [...server.querySelectorAll('.chips > li:not(.spill)')].map(text),
  game: text(q('section.game')),
  gameDir: path ? path.getAttribute('title') : null,
  // Each row's details stand under the rows, with the row's key.
  rows: [...document.querySelectorAll('.rows > li')].map((li) => ({
    title: text(q('.title', li)),
    detail: [...document.querySelectorAll(`#game-details [data-row="${li.dataset.row}"]`)].map(text).join(' ') || null,
    control: text(q('.control', li)),
    dot: (q('.dot', li) || { className: '' }).className.replace(/\bdot\b/, '').replace(/svelte-\S+/g, '').trim(),
  })),
  alerts: [...document.querySelectorAll('section.game [role="alert"]')].map((a) => ({
    title: text(q('p', a)),
    text: text(a),
    button: button(q('button', a)),
  })),
  others: text(q('.others')),
  modButton: button(q('#mod-button')),
  uninstall: button(q('.actions .uninstall')),
  cancel: button(q('.actions .cancel')),
  log: text(q('.progress .line')),
  bar: (() => {
    const bar = q('.progress .bar');
    if (!bar) return null;
    const track = q('[role="progressbar"]', bar).getBoundingClientRect();
    const fill = q('.fill', bar).getBoundingClientRect();
    const hit = document.elementFromPoint(track.left + track.width / 2, track.top + track.height / 2);
    return {
      fill: Math.round(fill.width * 10) / 10,
      track: Math.round(track.width * 10) / 10,
      caption: text(q('.caption', bar)),
      failed: bar.classList.contains('failed'),
      // Drawn where the window shows it, not scrolled away or covered.
      onScreen: track.width > 0 && track.bottom <= window.innerHeight && bar.contains(hit),
    };
  })(),
  main: button(q('main > button')),
  notice: text(q('.notice', footer)),
  noticeTone: ['ok', 'warn', 'error', 'info'].find((t) => q('.notice', footer).classList.contains(t)) || null,
  update: button(q('button', footer)),
  version: text(q('.version', footer)),
};
"""


class TimedOut(AssertionError):
    pass


class Page:
    def __init__(self, session, on_timeout=None):
        """on_timeout(what) is called when a wait fails, before the failure
        is raised: to keep a picture of what the page showed."""
        self.session = session
        self.on_timeout = on_timeout

    def snapshot(self):
        return self.session.script(SNAPSHOT_SCRIPT)

    def wait_for(self, what, predicate, timeout=20, interval=0.1):
        """Polls until predicate(snapshot) holds; gives the snapshot and the
        seconds it took. Fails with the last snapshot seen."""
        start = time.monotonic()
        last = None
        while True:
            last = self.snapshot()
            try:
                if predicate(last):
                    return last, time.monotonic() - start
            except (KeyError, TypeError, IndexError):
                pass
            if time.monotonic() - start > timeout:
                if self.on_timeout:
                    self.on_timeout(what)
                raise TimedOut("waited %.0f s for %s; the page showed:\n%s" % (timeout, what, pretty(last)))
            time.sleep(interval)

    def click_button(self, text):
        element = self.session.find_button(text)
        if element is None:
            raise AssertionError("no button reads %r; the page showed:\n%s" % (text, pretty(self.snapshot())))
        self.session.click(element)

    def click_main(self):
        element = self.session.find("css selector", "main > button")
        self.session.click(element)


def pretty(snapshot):
    if not isinstance(snapshot, dict):
        return repr(snapshot)
    return "\n".join("  %s: %r" % (k, v) for k, v in snapshot.items())
