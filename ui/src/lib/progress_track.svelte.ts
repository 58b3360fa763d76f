// The reports of one operation's steps as they arrive, for one bar, and the
// words for the line above it when a step brings no progress line of its own.
import { bytesPerSecond, keepSamples, progressView, STEP_LINES, type ProgressSample } from './progress';
import type { ProgressEvent } from './types';

export class ProgressTrack {
  event = $state<ProgressEvent | null>(null);
  rate = $state<number | null>(null);
  failed = $state(false);
  // Set while the step the bar shows started after the last progress line.
  stepLine = $state<string | null>(null);
  view = $derived(progressView(this.event, this.rate, this.failed));

  private samples: ProgressSample[] = [];
  private lineSinceReport = false;

  // A new action starts with an empty bar.
  reset(): void {
    this.event = null;
    this.rate = null;
    this.failed = false;
    this.stepLine = null;
    this.samples = [];
    this.lineSinceReport = false;
  }

  // A progress line arrived: it speaks for the step under way or next.
  noteLine(): void {
    this.lineSinceReport = true;
    this.stepLine = null;
  }

  // `at` is the page's clock in milliseconds when the report arrived.
  update(event: ProgressEvent, at: number): void {
    // A failed step's bar stays where it stopped.
    if (this.failed) return;
    if (this.event?.step !== event.step) this.stepLine = this.lineSinceReport ? null : STEP_LINES[event.step];
    this.lineSinceReport = false;
    // The speed is measured within one step against one total.
    if (this.event?.step !== event.step || this.event.total !== event.total) this.samples = [];
    this.samples = keepSamples(this.samples, { at, done: event.done });
    this.event = event;
    this.rate = event.step === 'download' ? bytesPerSecond(this.samples) : null;
  }

  // The action failed: the bar ends where its last step got to.
  fail(): void {
    if (this.event) this.failed = true;
  }
}
