// Starts something once the page's first frame is on screen, or after a
// short while when no frame comes (a webview that starts hidden may not
// draw until it is shown). Returns how to undo it: before the start that
// cancels it, after it that calls the undo the start returned.
export const FIRST_FRAME_WAIT_MS = 100;

export function afterFirstFrame(start: () => () => void): () => void {
  let undo: (() => void) | null = null;
  let settled = false;
  let afterPaint: ReturnType<typeof setTimeout> | undefined;
  const cancel = () => {
    settled = true;
    cancelAnimationFrame(frame);
    clearTimeout(fallback);
    clearTimeout(afterPaint);
  };
  const run = () => {
    if (settled) return;
    cancel();
    undo = start();
  };
  // A task queued from a frame's callback runs once that frame is painted.
  const frame = requestAnimationFrame(() => {
    afterPaint = setTimeout(run);
  });
  const fallback = setTimeout(run, FIRST_FRAME_WAIT_MS);
  return () => {
    if (!settled) cancel();
    undo?.();
  };
}
