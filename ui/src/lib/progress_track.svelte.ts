// The reports of one operation's steps as they arrive, for one bar.
import { bytesPerSecond, keepSamples, progressView, type ProgressSample } from './progress';
import type { ProgressEvent } from './types';

export class ProgressTrack {
  event = $state<ProgressEvent | null>(null);
  rate = $state<number | null>(null);
  failed = $state(false);
  view = $derived(progressView(this.event, this.rate, this.failed));

  private samples: ProgressSample[] = [];

  // A new action starts with an empty bar.
  reset(): void {
    this.event = null;
    this.rate = null;
    this.failed = false;
    this.samples = [];
  }

  // `at` is the page's clock in milliseconds when the report arrived.
  update(event: ProgressEvent, at: number): void {
    // A failed step's bar stays where it stopped.
    if (this.failed) return;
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
