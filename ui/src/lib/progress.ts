// Pure rules of the progress bar: how full it is, how fast a download goes,
// how long it still needs, and the words under it.
import type { Action, ProgressEvent, ProgressOperation, ProgressStep } from './types';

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

// What the bar shows: how full (0 to 1, or null when the total is unknown
// and the bar only shows that work goes on), and the words beside it.
export interface ProgressView {
  step: ProgressStep;
  fraction: number | null;
  caption: string;
  failed: boolean;
}

// What each step is, for screen readers.
export const STEP_LABELS: Record<ProgressStep, string> = {
  download: 'Download',
  verify: 'Download check',
  unpack: 'Unpacking',
};

// The About panel has no progress line, so its bar says what it shows.
export function appUpdateStepLabel(step: ProgressStep, version: string): string {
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

// Whole per cent, rounded down: 100 only once everything is done.
export function progressPercent(done: number, total: number | null): number | null {
  const fraction = progressFraction(done, total);
  if (fraction === null) return null;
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

// The words beside the bar: the share done, and for a download its speed
// and the time it still needs once they can be told. A step that failed
// says where it stopped.
export function progressCaption(event: ProgressEvent, rate: number | null, failed: boolean): string {
  const percent = progressPercent(event.done, event.total);
  const share = percent === null ? formatBytes(event.done) : `${percent}${NBSP}%`;
  if (failed) return `Stopped at ${share}`;
  const parts = [share];
  if (event.step === 'download' && rate !== null) {
    parts.push(formatRate(rate));
    const left = secondsLeft(event.done, event.total, rate);
    if (left !== null) parts.push(formatTimeLeft(left));
  }
  return parts.join(' · ');
}

export function progressView(event: ProgressEvent | null, rate: number | null, failed: boolean): ProgressView | null {
  if (!event) return null;
  return {
    step: event.step,
    fraction: progressFraction(event.done, event.total),
    caption: progressCaption(event, rate, failed),
    failed,
  };
}
