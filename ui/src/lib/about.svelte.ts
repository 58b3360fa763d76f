// The About panel's own state: the update check and the update install. It
// starts afresh each time the panel opens.
import type { Ipc } from './ipc';
import { normaliseError } from './logic';
import { appUpdateStepLabel } from './progress';
import { ProgressTrack } from './progress_track.svelte';
import type { Announcement, AppUpdateInfo, CancelState } from './types';

export class AboutState {
  checking = $state(false);
  installing = $state(false);
  message = $state('');
  isError = $state(false);
  // The installation's bar; after a failure it stays, ended, beside the message.
  readonly progress = new ProgressTrack();
  // The Cancel button beside the bar while the installation runs.
  cancelState = $state<CancelState>('ready');
  // The last thing said to screen readers about the check or the install.
  announcement = $state<Announcement | null>(null);

  private readonly ipc: Ipc;
  private readonly onchecked: (info: AppUpdateInfo) => void;
  private installingVersion = '';
  private announcements = 0;

  constructor(ipc: Ipc, onchecked: (info: AppUpdateInfo) => void) {
    this.ipc = ipc;
    this.onchecked = onchecked;
  }

  private announce(text: string, urgent: boolean): void {
    this.announcement = { id: ++this.announcements, text, urgent };
  }

  // The status line; a message is said once, an error at once.
  private say(message: string, isError: boolean): void {
    this.message = message;
    this.isError = isError;
    if (message) this.announce(message, isError);
  }

  async check(): Promise<void> {
    if (this.checking) return;
    this.checking = true;
    this.say('', false);
    try {
      const info = await this.ipc.checkAppUpdate();
      this.onchecked(info);
      if (info.latest === null) {
        this.say(`Couldn’t reach ${this.ipc.app.serviceHost}. Check your connection.`, true);
      } else if (!info.update_available) {
        this.say(`You have the latest version (v${info.current}).`, false);
      }
    } catch (e) {
      this.say('Update check failed: ' + normaliseError(e).message, true);
    } finally {
      this.checking = false;
    }
  }

  // Follows the self-update's reports while the panel is open; the returned
  // function stops it. Each step is said as it starts.
  listen(): () => void {
    return this.ipc.onProgress((event) => {
      if (!this.installing || event.operation !== 'install_app_update') return;
      if (event.step === 'swap') this.cancelState = 'finishing';
      const step = this.progress.event?.step;
      this.progress.update(event, performance.now());
      if (!this.progress.failed && event.step !== step) {
        this.announce(appUpdateStepLabel(event.step, this.installingVersion) + '…', false);
      }
    });
  }

  // `version` is the one on offer, for the words of the bar.
  async install(version: string): Promise<void> {
    if (this.installing) return;
    this.installing = true;
    this.installingVersion = version;
    this.progress.reset();
    this.cancelState = 'ready';
    this.say('', false);
    try {
      const installed = await this.ipc.installAppUpdate();
      // The application ends shortly; the panel stays locked until then.
      this.say(`Restarting into v${installed}…`, false);
    } catch (e) {
      this.installing = false;
      const error = normaliseError(e);
      // Stopped by the player: no failure to show, and nothing changed.
      if (error.kind === 'cancelled') {
        this.progress.reset();
        this.say('Cancelled.', false);
        return;
      }
      this.progress.fail();
      this.say('Update failed: ' + error.message, true);
    }
  }

  // Asks the core to stop the download; the install's call then ends with
  // "cancelled".
  async cancel(): Promise<void> {
    if (!this.installing || this.cancelState !== 'ready') return;
    this.cancelState = 'cancelling';
    try {
      const stopping = await this.ipc.cancel('install_app_update');
      if (!stopping && this.installing) this.cancelState = 'finishing';
    } catch {
      if (this.installing) this.cancelState = 'ready';
    }
  }
}
