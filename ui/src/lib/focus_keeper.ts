// Keyboard focus never falls to the page: when the focused control goes
// away (the alert of a plug-in just moved, a check's button replaced by the
// install it found), focus moves on to the first control that matches the
// selector in the control's data-focus-next. On the bare page the focus
// ring vanishes and Enter does nothing.
export function keepFocus(root: HTMLElement): () => void {
  let focused: HTMLElement | null = null;
  const onFocusIn = (event: FocusEvent) => {
    focused = event.target instanceof HTMLElement ? event.target : null;
  };
  const observer = new MutationObserver(() => {
    const gone = focused;
    if (!gone || gone.isConnected) return;
    focused = null;
    const next = gone.dataset.focusNext;
    if (!next || (document.activeElement && document.activeElement !== document.body)) return;
    const target = [...root.querySelectorAll<HTMLElement>(next)].find((el) => el.isConnected && !el.closest('[inert]'));
    target?.focus();
  });
  root.addEventListener('focusin', onFocusIn);
  observer.observe(root, { childList: true, subtree: true });
  return () => {
    root.removeEventListener('focusin', onFocusIn);
    observer.disconnect();
  };
}

// Buttons that start an action stay focusable while they cannot be used
// (aria-disabled rather than disabled, which drops the focus to the page).
// Their clicks, from the mouse or from Enter and Space, stop here before any
// handler sees them.
export function blockSoftDisabledClicks(root: HTMLElement): () => void {
  const block = (event: MouseEvent) => {
    if (event.target instanceof Element && event.target.closest('[aria-disabled="true"]')) {
      event.preventDefault();
      event.stopImmediatePropagation();
    }
  };
  root.ownerDocument.addEventListener('click', block, true);
  return () => root.ownerDocument.removeEventListener('click', block, true);
}
