// The About panel's own state: the update check and the update install. It
// starts afresh each time the panel opens.
import type { Ipc } from './ipc';
import { normaliseError } from './logic';
import { ProgressTrack } from './progress_track.svelte';
import type { AppUpdateInfo } from './types';

export class AboutState {
  checking = $state(false);
  installing = $state(false);
  message = $state('');
  isError = $state(false);
  // The installation's bar; after a failure it stays, ended, beside the message.
  readonly progress = new ProgressTrack();

  private readonly ipc: Ipc;
  private readonly onchecked: (info: AppUpdateInfo) => void;

  constructor(ipc: Ipc, onchecked: (info: AppUpdateInfo) => void) {
    this.ipc = ipc;
    this.onchecked = onchecked;
  }

  private say(message: string, isError: boolean): void {
    this.message = message;
    this.isError = isError;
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
  // function stops it.
  listen(): () => void {
    return this.ipc.onProgress((event) => {
      if (this.installing && event.operation === 'install_app_update') this.progress.update(event, performance.now());
    });
  }

  async install(): Promise<void> {
    if (this.installing) return;
    this.installing = true;
    this.progress.reset();
    this.say('', false);
    try {
      const version = await this.ipc.installAppUpdate();
      // The application ends shortly; the panel stays locked until then.
      this.say(`Restarting into v${version}…`, false);
    } catch (e) {
      this.installing = false;
      this.progress.fail();
      this.say('Update failed: ' + normaliseError(e).message, true);
    }
  }
}
