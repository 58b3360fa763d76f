import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { afterFirstFrame, FIRST_FRAME_WAIT_MS } from '../../src/lib/first_frame';

// Frames come when the test says so; timers are Vitest's.
let frames: Array<() => void> = [];
beforeEach(() => {
  vi.useFakeTimers();
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (cb: () => void) => frames.push(cb));
  vi.stubGlobal('cancelAnimationFrame', (id: number) => {
    frames[id - 1] = () => {};
  });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function counted() {
  const log: string[] = [];
  return { log, start: () => (log.push('started'), () => log.push('undone')) };
}

describe('afterFirstFrame', () => {
  test('starts once, right after the first frame is painted, and undoes what it started', () => {
    const { log, start } = counted();
    const undo = afterFirstFrame(start);
    expect(log).toEqual([]);
    frames.forEach((f) => f());
    expect(log).toEqual([]);
    vi.advanceTimersByTime(0);
    expect(log).toEqual(['started']);
    vi.advanceTimersByTime(FIRST_FRAME_WAIT_MS);
    expect(log).toEqual(['started']);
    undo();
    expect(log).toEqual(['started', 'undone']);
  });

  test('starts without a frame after a short wait: a hidden webview may not draw', () => {
    const { log, start } = counted();
    afterFirstFrame(start);
    vi.advanceTimersByTime(FIRST_FRAME_WAIT_MS - 1);
    expect(log).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(log).toEqual(['started']);
    frames.forEach((f) => f());
    vi.runAllTimers();
    expect(log).toEqual(['started']);
  });

  test('undone before it started, it never starts', () => {
    const { log, start } = counted();
    afterFirstFrame(start)();
    frames.forEach((f) => f());
    vi.runAllTimers();
    expect(log).toEqual([]);
  });
});
