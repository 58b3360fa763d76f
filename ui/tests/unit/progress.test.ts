import { describe, expect, test } from 'vitest';
import {
  bytesPerSecond,
  formatBytes,
  formatTimeLeft,
  keepSamples,
  operationFraction,
  percentOf,
  progressCaption,
  progressOperationOf,
  progressView,
  type ProgressSample,
} from '../../src/lib/progress';
import { ProgressTrack } from '../../src/lib/progress_track.svelte';
import type { ProgressEvent } from '../../src/lib/types';

const NB = '\u00a0';
const event = (
  done: number,
  total: number | null,
  step: ProgressEvent['step'] = 'download',
  operation: ProgressEvent['operation'] = 'install_mod',
): ProgressEvent => ({ operation, step, done, total });

describe('how full the bar is', () => {
  // One bar per operation: the download takes most of it, the check and the
  // unpacking the rest.
  test.each([
    [event(0, 1000), 0, 0],
    [event(9, 1000), 0.0072, 0],
    [event(500, 1000), 0.4, 40],
    [event(1000, 1000), 0.8, 80],
    // A file longer than announced still reads as whole, never past it.
    [event(1200, 1000), 0.8, 80],
    [event(500, 1000, 'verify'), 0.825, 82],
    [event(1000, 1000, 'verify'), 0.85, 85],
    [event(999, 1000, 'unpack'), 0.99985, 99],
    [event(1000, 1000, 'unpack'), 1, 100],
    // An empty unpacking is done at once.
    [event(0, 0, 'unpack'), 1, 100],
    // The companion is one file: its check ends the bar.
    [event(500, 1000, 'download', 'install_app_update'), 0.45, 45],
    [event(1000, 1000, 'verify', 'install_app_update'), 1, 100],
  ])('%o fills %d, reads %d %%', (e, fraction, percent) => {
    expect(operationFraction(e)).toBeCloseTo(fraction, 10);
    expect(percentOf(operationFraction(e)!)).toBe(percent);
  });

  test('an unknown total has no share', () => {
    expect(operationFraction(event(500, null))).toBeNull();
  });
});

describe('speed and time left', () => {
  const feed = (samples: Array<[number, number]>) =>
    samples.reduce<ProgressSample[]>((kept, [at, done]) => keepSamples(kept, { at, done }), []);

  test('no speed before a second of reports, then bytes a second over the last three', () => {
    expect(bytesPerSecond(feed([[0, 0]]))).toBeNull();
    expect(bytesPerSecond(feed([[0, 0], [500, 50_000], [900, 90_000]]))).toBeNull();
    expect(bytesPerSecond(feed([[0, 0], [500, 50_000], [1000, 100_000]]))).toBe(100_000);
    // A fast start then a slow connection: the window forgets the start.
    const ticks: Array<[number, number]> = [[0, 0], [1000, 1_000_000]];
    for (let t = 1100; t <= 5000; t += 100) ticks.push([t, 1_000_000 + (t - 1000) * 10]);
    const kept = feed(ticks);
    expect(kept[kept.length - 1].at - kept[0].at).toBe(3000);
    expect(bytesPerSecond(kept)).toBeCloseTo(10_000);
  });

  test('a stalled download reads zero and tells no time left', () => {
    const stalled = feed([[0, 5000], [600, 5000], [1200, 5000]]);
    expect(bytesPerSecond(stalled)).toBe(0);
    expect(progressCaption(event(5000, 10_000), 0, false)).toBe(`40${NB}% · 0${NB}B/s`);
  });

  test.each([
    [0.2, `1${NB}s left`],
    [12.1, `13${NB}s left`],
    [59, `59${NB}s left`],
    [60, `1${NB}min left`],
    [61, `2${NB}min left`],
    [3540, `59${NB}min left`],
    [3599, `1${NB}h left`],
    [3601, `1${NB}h 1${NB}min left`],
  ])('%d s reads %s', (seconds, text) => {
    expect(formatTimeLeft(seconds)).toBe(text);
  });

  test.each([
    [512, `512${NB}B`],
    [1024, `1${NB}KB`],
    [300 * 1024 + 900, `300${NB}KB`],
    [1.25 * 1024 * 1024, `1.3${NB}MB`],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('the words beside the bar', () => {
  test.each([
    ['download before the speed is known', event(4096, 20_480), null, false, `16${NB}%`],
    ['download with speed and time left', event(10_240, 20_480), 1024, false, `40${NB}% · 1${NB}KB/s · 10${NB}s left`],
    ['download done', event(20_480, 20_480), 4096, false, `80${NB}% · 4${NB}KB/s`],
    ['check: the share only', event(10_240, 20_480, 'verify'), 4096, false, `82${NB}%`],
    ['unknown total: the bytes so far', event(3 * 1024 * 1024, null), null, false, `3.0${NB}MB`],
    // A failure says in which step it stopped, in words that fit the step.
    ['failed download', event(8_800, 20_480), 1024, true, `Download stopped at 8${NB}KB of 20${NB}KB`],
    ['failed download of unknown size', event(8_800, null), 1024, true, `Download stopped at 8${NB}KB`],
    ['whole file, then a failure', event(20_480, 20_480), null, true, 'Stopped after the download'],
    ['failed check, at its start', event(0, 20_480, 'verify'), null, true, 'Stopped at the download check'],
    ['failed unpacking', event(10, 20, 'unpack'), null, true, 'Stopped while unpacking'],
    ['unpacked, then a failure', event(20, 20, 'unpack'), null, true, 'Stopped while putting the files in place'],
  ])('%s', (_, e, rate, failed, caption) => {
    expect(progressCaption(e, rate, failed)).toBe(caption);
  });

  test('no report, no bar; an unknown total has no fill', () => {
    expect(progressView(null, null, false)).toBeNull();
    expect(progressView(event(5, null), null, false)).toMatchObject({ fraction: null, failed: false });
  });

  test.each([
    ['install', 'install_mod'],
    ['app', 'install_app_update'],
    ['check', null],
    ['play', null],
    [null, null],
  ] as const)('action %s follows %s', (action, operation) => {
    expect(progressOperationOf(action)).toBe(operation);
  });
});

describe('ProgressTrack', () => {
  test('a new step starts its speed afresh; a failure freezes the bar where it stopped', () => {
    const track = new ProgressTrack();
    for (let t = 0; t <= 2000; t += 100) track.update(event(t * 100, 400_000), t);
    expect(track.rate).toBe(100_000);
    expect(track.view?.caption).toBe(`40${NB}% · 97${NB}KB/s · 2${NB}s left`);
    track.update(event(0, 400_000, 'verify'), 2100);
    expect([track.rate, track.view?.caption]).toEqual([null, `80${NB}%`]);
    track.update(event(100_000, 400_000, 'verify'), 2200);
    track.fail();
    track.update(event(300_000, 400_000, 'verify'), 2300);
    expect(track.view).toEqual({
      operation: 'install_mod',
      step: 'verify',
      fraction: 0.8125,
      caption: 'Stopped at the download check',
      failed: true,
    });
    track.reset();
    expect([track.view, track.failed]).toEqual([null, false]);
  });

  test('a step that starts with no progress line of its own is named by the bar', () => {
    const track = new ProgressTrack();
    track.noteLine();
    track.update(event(0, 100), 0);
    expect(track.stepLine).toBeNull();
    track.update(event(100, 100), 1);
    track.update(event(0, 100, 'verify'), 2);
    expect(track.stepLine).toBe('Checking the download…');
    track.noteLine();
    expect(track.stepLine).toBeNull();
    track.update(event(0, 100, 'unpack'), 3);
    expect(track.stepLine).toBeNull();
    // Without any line at all, the first step is named too.
    track.reset();
    track.update(event(0, 100), 4);
    expect(track.stepLine).toBe('Downloading…');
  });

  test('a total that arrives late starts the speed afresh', () => {
    const track = new ProgressTrack();
    track.update(event(0, null), 0);
    for (let t = 5000; t <= 6000; t += 100) track.update(event((t - 5000) * 100, 400_000), t);
    expect(track.rate).toBe(100_000);
  });

  test('a failure before any report leaves no bar', () => {
    const track = new ProgressTrack();
    track.fail();
    expect([track.view, track.failed]).toEqual([null, false]);
  });
});
