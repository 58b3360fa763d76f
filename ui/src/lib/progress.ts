// Pure rules of the progress bar: how full it is, how fast a download goes,
// how long it still needs, and the words under it.
import type { Action, CancelState, ProgressEvent, ProgressOperation, ProgressStep } from './types';

// A count as the page received it: when (milliseconds on the page's clock)
// and how many bytes were done.
export interface ProgressSample {
  at: number;
  done: number;
}

// The speed is taken over the last few seconds, and not before a second of
// reports has arrived: a first burst says little about a connection.
export const RATE_WINDOW_MS = 3000;
export const RATE_MIN_SPAN_MS = 1000;

// What the bar shows: how full (0 to 1 of the whole operation, or null when
// the step's total is unknown and the bar only shows that work goes on), and
// the words beside it.
export interface ProgressView {
  operation: ProgressOperation;
  step: ProgressStep;
  fraction: number | null;
  caption: string;
  failed: boolean;
}

// One bar per operation: each step fills its own stretch of it, the
// download most of the width since it takes longest.
const STEP_SPANS: Record<ProgressOperation, Record<ProgressStep, readonly [number, number]>> = {
  install_mod: { download: [0, 0.8], verify: [0.8, 0.85], unpack: [0.85, 1], swap: [1, 1] },
  // The companion is one file: nothing is unpacked.
  install_app_update: { download: [0, 0.9], verify: [0.9, 1], unpack: [0.9, 1], swap: [1, 1] },
};

// The line above the bar when a step starts without a progress line of its
// own (the core says the download was verified only after checking it).
export const STEP_LINES: Record<ProgressStep, string> = {
  download: 'Downloading…',
  verify: 'Checking the download…',
  unpack: 'Unpacking…',
  swap: 'Putting the files in place…',
};

// The About panel has no progress line, so its bar says what it shows.
export function appUpdateStepLabel(step: ProgressStep, version: string): string {
  if (step === 'swap') return 'Installing v' + version;
  return (step === 'download' ? 'Downloading v' : 'Checking v') + version;
}

// Which operation's reports belong to the page's action under way.
export function progressOperationOf(action: Action | null): ProgressOperation | null {
  if (action === 'install') return 'install_mod';
  if (action === 'app') return 'install_app_update';
  return null;
}

export function progressFraction(done: number, total: number | null): number | null {
  if (total === null) return null;
  if (total <= 0 || done >= total) return 1;
  return Math.max(0, done / total);
}

// How far the whole operation has got: the step's share placed in its
// stretch of the bar.
export function operationFraction(event: ProgressEvent): number | null {
  const step = progressFraction(event.done, event.total);
  if (step === null) return null;
  const [from, to] = STEP_SPANS[event.operation][event.step];
  return from + (to - from) * step;
}

// The Cancel button's words: it stays in place, disabled, once pressed or
// once the operation can no longer stop.
export function cancelLabel(state: CancelState): string {
  if (state === 'finishing') return 'Finishing…';
  if (state === 'cancelling') return 'Cancelling…';
  return 'Cancel';
}

// Whole per cent, rounded down: 100 only once everything is done.
export function percentOf(fraction: number): number {
  return fraction >= 1 ? 100 : Math.min(99, Math.floor(fraction * 100));
}

// Keeps the samples the speed is taken from: the newest ones within the
// window, plus the one just before it so the span can reach the whole window.
export function keepSamples(samples: readonly ProgressSample[], next: ProgressSample): ProgressSample[] {
  const all = [...samples, next];
  let first = 0;
  while (first + 1 < all.length && next.at - all[first + 1].at >= RATE_WINDOW_MS) first++;
  return all.slice(first);
}

// Bytes a second over the samples, once they span long enough.
export function bytesPerSecond(samples: readonly ProgressSample[]): number | null {
  if (samples.length < 2) return null;
  const first = samples[0];
  const last = samples[samples.length - 1];
  const span = last.at - first.at;
  if (span < RATE_MIN_SPAN_MS) return null;
  return (Math.max(0, last.done - first.done) * 1000) / span;
}

export function secondsLeft(done: number, total: number | null, rate: number | null): number | null {
  if (total === null || rate === null || rate <= 0 || done >= total) return null;
  return (total - done) / rate;
}

const NBSP = '\u00a0';
const KIB = 1024;
const MIB = 1024 * 1024;

// Kilobytes of 1024 bytes, as the progress lines count them.
export function formatBytes(bytes: number): string {
  if (bytes < KIB) return `${Math.round(bytes)}${NBSP}B`;
  if (bytes < MIB) return `${Math.floor(bytes / KIB)}${NBSP}KB`;
  return `${(bytes / MIB).toFixed(1)}${NBSP}MB`;
}

export function formatRate(bytesPerSecond: number): string {
  return formatBytes(bytesPerSecond) + '/s';
}

export function formatTimeLeft(seconds: number): string {
  const whole = Math.max(1, Math.ceil(seconds));
  if (whole < 60) return `${whole}${NBSP}s left`;
  const minutes = Math.ceil(whole / 60);
  if (minutes < 60) return `${minutes}${NBSP}min left`;
  const hours = `${Math.floor(minutes / 60)}${NBSP}h`;
  return minutes % 60 === 0 ? `${hours} left` : `${hours} ${minutes % 60}${NBSP}min left`;
}

// The words beside the bar: the share of the whole operation done, and for
// a download its speed and the time it still needs once they can be told.
// A failed operation says in which step it stopped.
export function progressCaption(event: ProgressEvent, rate: number | null, failed: boolean): string {
  if (failed) return stoppedWords(event);
  const fraction = operationFraction(event);
  const parts = [fraction === null ? formatBytes(event.done) : `${percentOf(fraction)}${NBSP}%`];
  if (event.step === 'download' && rate !== null) {
    parts.push(formatRate(rate));
    const left = secondsLeft(event.done, event.total, rate);
    if (left !== null) parts.push(formatTimeLeft(left));
  }
  return parts.join(' · ');
}

// Where a failed operation stopped, by its last report. A check fails once
// the whole file has arrived, so it has no share to tell; a step that had
// finished failed in what came after it.
function stoppedWords(event: ProgressEvent): string {
  const finished = event.total !== null && event.done >= event.total;
  switch (event.step) {
    case 'download':
      if (finished) return 'Stopped after the download';
      return event.total === null
        ? `Download stopped at ${formatBytes(event.done)}`
        : `Download stopped at ${formatBytes(event.done)} of ${formatBytes(event.total)}`;
    case 'verify':
      return 'Stopped at the download check';
    case 'unpack':
      return finished ? 'Stopped while putting the files in place' : 'Stopped while unpacking';
    case 'swap':
      return 'Stopped while putting the files in place';
  }
}

export function progressView(event: ProgressEvent | null, rate: number | null, failed: boolean): ProgressView | null {
  if (!event) return null;
  return {
    operation: event.operation,
    step: event.step,
    fraction: operationFraction(event),
    caption: progressCaption(event, rate, failed),
    failed,
  };
}
