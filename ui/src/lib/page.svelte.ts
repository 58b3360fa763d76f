// The main page's state and operations. Every bridge call goes through the
// Ipc given at construction, so tests drive the page with a scripted bridge.
import { AnswerOrder } from './answer_order';
import { refreshIntervals, type Ipc } from './ipc';
import {
  folderState,
  lastRunRow,
  loaderState,
  mainEnabled,
  mainLabel,
  maxPlayersOf,
  modState,
  normaliseError,
} from './logic';
import { progressOperationOf, type ProgressView } from './progress';
import { ProgressTrack } from './progress_track.svelte';
import type {
  Action,
  Announcement,
  AppUpdateInfo,
  BuildComparison,
  CancelState,
  CommandError,
  ExtraPlugin,
  GameLocation,
  LatestMod,
  LocalState,
  Notice,
  ReportCopy,
  ServerStatus,
} from './types';

// How long the report's button says how its copy went.
export const REPORT_OUTCOME_MS = 4000;

export class PageState {
  readonly ipc: Ipc;

  game = $state<GameLocation | null>(null);
  locateError = $state<CommandError | null>(null);
  locating = $state(true);
  local = $state<LocalState | null>(null);
  status = $state<ServerStatus | null>(null);
  statusLoaded = $state(false);
  latest = $state<LatestMod | null>(null);
  comparison = $state<BuildComparison>('unknown');
  appUpdate = $state<AppUpdateInfo | null>(null);
  action = $state<Action | null>(null);
  aboutOpen = $state(false);
  notice = $state<Notice | null>(null);
  lastLog = $state('');

  installed = $derived(this.local?.installed ?? null);
  modState = $derived(modState(this.installed, this.latest));
  loaderOk = $derived(this.local?.bepinex.ok ?? false);
  loaderState = $derived(loaderState(this.local));
  running = $derived(this.local?.running ?? false);
  names = $derived<string[]>(this.status?.names ?? []);
  maxPlayers = $derived(maxPlayersOf(this.status));
  online = $derived(this.status?.online ?? false);
  brokenPlugins = $derived<ExtraPlugin[]>(this.local?.extra_plugins.filter((p) => p.broken) ?? []);
  otherPlugins = $derived<ExtraPlugin[]>(this.local?.extra_plugins.filter((p) => !p.broken) ?? []);
  folderState = $derived(folderState(this.locating, this.game, this.local, this.locateError));
  mainLabel = $derived(mainLabel(this.action, this.folderState, this.running, this.modState));
  mainEnabled = $derived(mainEnabled(this.game, this.loaderOk, this.running, this.action));
  lastRun = $derived(lastRunRow(this.local));
  // The support report changes nothing, so it is no action: it may run
  // beside one.
  reportCopy = $state<ReportCopy>('idle');
  private reportTimer: ReturnType<typeof setTimeout> | undefined;

  // The bar of the action under way; after a failure it stays, ended, until
  // the next action starts.
  readonly progress = new ProgressTrack();
  progressBar = $derived<ProgressView | null>(
    this.action !== null || this.progress.failed ? this.progress.view : null,
  );
  // The mod's install shows in the game panel, the companion's own update in
  // the footer.
  gameBar = $derived(this.progressBar?.operation === 'install_mod' ? this.progressBar : null);
  appBar = $derived(this.progressBar?.operation === 'install_app_update' ? this.progressBar : null);
  // The line above the bar names the step it shows.
  progressLine = $derived(this.progress.stepLine ?? this.lastLog);
  // The Cancel button beside the bar of the mod's install or the
  // companion's update, while one runs.
  cancelState = $state<CancelState>('ready');
  cancellable = $derived(progressOperationOf(this.action));

  // The last thing said to screen readers about the page's actions.
  announcement = $state<Announcement | null>(null);
  private announced = '';
  private announcements = 0;

  private readonly localOrder = new AnswerOrder();
  private readonly statusOrder = new AnswerOrder();
  private readonly latestOrder = new AnswerOrder();
  private readonly comparisonOrder = new AnswerOrder();

  constructor(ipc: Ipc) {
    this.ipc = ipc;
  }

  // The running version: the last update check's answer, else the app's own.
  get version(): string {
    return this.appUpdate?.current ?? this.ipc.app.version;
  }

  get host(): string {
    return this.ipc.app.serviceHost;
  }

  // Subscribes, fires the start-up calls and the two refresh timers; the
  // returned function undoes all of it.
  start(): () => void {
    const unlistenLog = this.ipc.onLog((line) => {
      this.lastLog = line;
      this.progress.noteLine();
      // A self-update started from the About panel logs too; it speaks there.
      if (this.action !== null) this.announce(line, false);
    });
    const unlistenProgress = this.ipc.onProgress((event) => {
      // A self-update started from the About panel reports too; only the
      // action the page runs moves its bar.
      if (event.operation !== progressOperationOf(this.action)) return;
      // The files are going in place: a press could no longer stop it.
      if (event.step === 'swap') this.cancelState = 'finishing';
      const line = this.progress.stepLine;
      this.progress.update(event, performance.now());
      if (this.progress.stepLine !== null && this.progress.stepLine !== line) this.announce(this.progress.stepLine, false);
    });
    void this.locate();
    void this.refreshStatus();
    void this.refreshLatest();
    this.ipc.checkAppUpdate().then(
      (info) => {
        this.appUpdate = info;
      },
      () => {},
    );
    const { statusMs, latestMs } = refreshIntervals(this.ipc.app);
    const statusTimer = setInterval(() => {
      void this.refreshStatus();
      if (this.action === null) void this.refreshLocal();
    }, statusMs);
    const latestTimer = setInterval(() => void this.refreshLatest(), latestMs);
    return () => {
      clearInterval(statusTimer);
      clearInterval(latestTimer);
      clearTimeout(this.reportTimer);
      unlistenLog();
      unlistenProgress();
    };
  }

  async locate(): Promise<void> {
    this.locating = true;
    try {
      this.game = await this.ipc.locateGame();
      this.locateError = null;
    } catch (e) {
      this.game = null;
      this.locateError = normaliseError(e);
    }
    this.locating = false;
    await this.refreshLocal();
  }

  // Starts a user action unless one is under way; a press that arrives
  // before the buttons are disabled must not start a second one. The last
  // action's progress line belongs to it and goes.
  private begin(action: Action): boolean {
    if (this.action !== null) return false;
    this.action = action;
    this.lastLog = '';
    this.progress.reset();
    this.cancelState = 'ready';
    this.announced = '';
    return true;
  }

  // Asks the core to stop the running download; the operation's own call
  // then ends with "cancelled". Once the core says it can no longer stop,
  // the button says the operation is finishing.
  async cancel(): Promise<void> {
    const operation = this.cancellable;
    if (!operation || this.cancelState !== 'ready') return;
    this.cancelState = 'cancelling';
    try {
      const stopping = await this.ipc.cancel(operation);
      if (!stopping && this.cancellable === operation) this.cancelState = 'finishing';
    } catch {
      if (this.cancellable === operation) this.cancelState = 'ready';
    }
  }

  // A stopped download is the player's choice, not a failure: the bar goes
  // and the footer says so without the error colour.
  private stopped(e: unknown): boolean {
    if (normaliseError(e).kind !== 'cancelled') return false;
    this.progress.reset();
    this.tell({ tone: 'info', text: 'Cancelled.' });
    return true;
  }

  // Says a line to screen readers: progress and success politely, errors
  // at once. Within one action the same words are said once: the core's
  // last progress line often is the outcome ("Co-op mod 1.5.0 installed").
  private announce(text: string, urgent: boolean): void {
    const words = text.replace(/\.$/, '');
    if (!words || words === this.announced) return;
    this.announced = words;
    this.announcement = { id: ++this.announcements, text, urgent };
  }

  // An outcome shown in the footer and said once.
  private tell(notice: Notice): void {
    this.notice = notice;
    this.announce(notice.text, notice.tone === 'error');
  }

  async pickFolder(): Promise<void> {
    if (!this.begin('pick')) return;
    try {
      const picked = await this.ipc.pickGameFolder();
      if (picked) {
        this.game = picked;
        this.locateError = null;
        this.notice = null;
        void this.refreshLocal();
      }
    } catch (e) {
      this.tell({ tone: 'error', text: normaliseError(e).message });
    } finally {
      this.action = null;
    }
  }

  // Each refresh keeps to its own order of answers: one asked earlier than
  // an answer already shown is dropped (see AnswerOrder).
  async refreshLocal(): Promise<void> {
    const game = this.game;
    const call = this.localOrder.ask();
    if (!game) {
      if (this.localOrder.accept(call)) this.local = null;
      return;
    }
    try {
      const local = await this.ipc.localState(game.game_dir);
      if (!this.localOrder.accept(call)) return;
      this.local = local;
    } catch (e) {
      if (!this.localOrder.accept(call)) return;
      this.local = null;
      this.locateError = normaliseError(e);
    }
    await this.refreshComparison();
  }

  async refreshStatus(): Promise<void> {
    const call = this.statusOrder.ask();
    let status: ServerStatus | null = null;
    try {
      status = await this.ipc.serverStatus();
    } catch {
      // An unreachable service reads as no status.
    }
    if (!this.statusOrder.accept(call)) return;
    this.status = status;
    this.statusLoaded = true;
    await this.refreshComparison();
  }

  async refreshLatest(): Promise<void> {
    const call = this.latestOrder.ask();
    let latest: LatestMod | null = null;
    try {
      latest = await this.ipc.latestMod();
    } catch {
      // No manifest: the mod reads as unchecked.
    }
    if (this.latestOrder.accept(call)) this.latest = latest;
  }

  async refreshComparison(): Promise<void> {
    const call = this.comparisonOrder.ask();
    let comparison: BuildComparison = 'unknown';
    try {
      comparison = await this.ipc.compareBuilds(this.local?.build_id ?? null, this.status?.steamBuild ?? null);
    } catch {
      // A comparison that cannot be made is unknown.
    }
    if (this.comparisonOrder.accept(call)) this.comparison = comparison;
  }

  async installMod(): Promise<void> {
    const game = this.game;
    if (!game || !this.begin('install')) return;
    try {
      await this.install(game);
    } finally {
      this.action = null;
    }
    await this.refreshLocal();
  }

  // The install step shared by the mod button and the main button; the
  // caller owns the action around it.
  private async install(game: GameLocation): Promise<boolean> {
    this.notice = null;
    this.cancelState = 'ready';
    try {
      const version = await this.ipc.installMod(game.game_dir);
      this.tell({ tone: 'ok', text: `Co-op mod ${version} installed.` });
      return true;
    } catch (e) {
      if (this.stopped(e)) return false;
      this.tell({ tone: 'error', text: normaliseError(e).message });
      this.progress.fail();
      return false;
    }
  }

  async uninstallMod(): Promise<void> {
    const game = this.game;
    if (!game || !this.begin('uninstall')) return;
    this.notice = null;
    try {
      await this.ipc.uninstallMod(game.game_dir);
      this.tell({ tone: 'ok', text: 'Co-op mod removed. Your saves were not touched.' });
    } catch (e) {
      this.tell({ tone: 'error', text: normaliseError(e).message });
    } finally {
      this.action = null;
    }
    await this.refreshLocal();
  }

  async disablePlugin(rel: string): Promise<void> {
    const game = this.game;
    if (!game || !this.begin('disable')) return;
    this.notice = null;
    try {
      const dest = await this.ipc.disablePlugin(game.game_dir, rel);
      this.tell({ tone: 'ok', text: `Moved to ${dest}. Move it back to BepInEx\\plugins to undo.` });
    } catch (e) {
      this.tell(gameFolderErrorNotice(e));
    } finally {
      this.action = null;
    }
    await this.refreshLocal();
  }

  // The main button: one action from the press until the launch's outcome,
  // its steps showing on the button as they go.
  async playFlow(): Promise<void> {
    const game = this.game;
    if (!game || !this.mainEnabled || !this.begin('check')) return;
    try {
      await this.refreshLatest();
      if (this.modState === 'missing' || this.modState === 'outdated') {
        this.action = 'install';
        const installed = await this.install(game);
        await this.refreshLocal();
        if (!installed) return;
      }
      this.action = 'play';
      this.progress.reset();
      this.notice = null;
      this.tell(await this.launch(game));
    } finally {
      this.action = null;
    }
    await this.refreshLocal();
  }

  private async launch(game: GameLocation): Promise<Notice> {
    try {
      const result = await this.ipc.play(game.game_dir);
      return result.into_lobby
        ? {
            tone: 'ok',
            text: 'Steam is starting the game. Accept Steam’s launch prompt and you’ll join HOLLOWMERE.',
          }
        : { tone: 'warn', text: 'The server has no open lobby right now, so the game starts at its menu.' };
    } catch (e) {
      const err = normaliseError(e);
      return err.kind === 'game_running'
        ? { tone: 'warn', text: 'The game is already running.' }
        : { tone: 'error', text: err.message };
    }
  }

  // Tells Wine in the game's Proton prefix to load the game's winhttp.dll.
  async fixProton(): Promise<void> {
    const game = this.game;
    if (!game || !this.begin('proton')) return;
    this.notice = null;
    try {
      const fix = await this.ipc.fixProton(game.game_dir);
      this.tell({
        tone: 'ok',
        text: fix.changed ? 'Proton now loads BepInEx with the game.' : 'Proton already loads BepInEx with the game.',
      });
    } catch (e) {
      this.tell(gameFolderErrorNotice(e));
    } finally {
      this.action = null;
    }
    await this.refreshLocal();
  }

  // Puts a report for the HOLLOWMERE Discord on the clipboard; the core
  // gathers it and writes the clipboard. The button tells how it went for a
  // few seconds; a failure's reason goes to the footer.
  async copyReport(): Promise<void> {
    if (this.reportCopy === 'copying') return;
    clearTimeout(this.reportTimer);
    this.reportCopy = 'copying';
    try {
      await this.ipc.copySupportReport(this.game?.game_dir ?? null);
      this.reportCopy = 'copied';
      // Said every time, also when the last copy said the same.
      this.announcement = { id: ++this.announcements, text: 'Report copied', urgent: false };
    } catch (e) {
      this.reportCopy = 'failed';
      this.tell({ tone: 'error', text: 'Couldn’t copy the report: ' + normaliseError(e).message });
    }
    this.reportTimer = setTimeout(() => {
      this.reportCopy = 'idle';
    }, REPORT_OUTCOME_MS);
  }

  async updateApp(): Promise<void> {
    if (!this.begin('app')) return;
    try {
      await this.ipc.installAppUpdate();
      // The application restarts into the new version; the action stays set
      // so nothing else starts in the meantime.
    } catch (e) {
      if (!this.stopped(e)) {
        this.tell({ tone: 'error', text: normaliseError(e).message });
        this.progress.fail();
      }
      this.action = null;
    }
  }
}

// A change in the game's folder waits for the game to close; other failures
// show the core's own words.
function gameFolderErrorNotice(e: unknown): Notice {
  const err = normaliseError(e);
  return {
    tone: 'error',
    text: err.kind === 'game_running' ? 'Close the game first, then try again.' : err.message,
  };
}
