// The page's only way to the native core: every command and the progress-line
// event, typed, over the bridge object the shell injects before the page runs.
import type {
  AppUpdateInfo,
  BuildComparison,
  GameLocation,
  LatestMod,
  LaunchResult,
  LocalState,
  ProgressEvent,
  ProgressOperation,
  ProtonFix,
  ServerStatus,
  SupportReport,
} from './types';

export interface AppInfo {
  version: string;
  serviceBase: string;
  serviceHost: string;
  // Installed by the system's package manager, which also updates it.
  packaged?: boolean;
  // Every download must carry the maker's signature (older cores leave it out).
  releasesSigned?: boolean;
  refreshIntervals?: { statusMs: number; latestMs: number };
}

export interface Bridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): () => void;
  app: AppInfo;
}

declare global {
  interface Window {
    __hollowmere?: Bridge;
  }
}

export const LOG_EVENT = 'companion://log';
export const PROGRESS_EVENT = 'companion://progress';

export interface Ipc {
  readonly app: AppInfo;
  locateGame(): Promise<GameLocation>;
  pickGameFolder(): Promise<GameLocation | null>;
  localState(gameDir: string): Promise<LocalState>;
  compareBuilds(player: string | null, server: number | null): Promise<BuildComparison>;
  serverStatus(): Promise<ServerStatus>;
  latestMod(): Promise<LatestMod>;
  installMod(gameDir: string): Promise<string>;
  uninstallMod(gameDir: string): Promise<null>;
  disablePlugin(gameDir: string, rel: string): Promise<string>;
  play(gameDir: string): Promise<LaunchResult>;
  fixProton(gameDir: string): Promise<ProtonFix>;
  // The core gathers the report and writes the clipboard itself: a page of
  // the app's own origin may not.
  copySupportReport(gameDir: string | null): Promise<SupportReport>;
  openLink(url: string): Promise<null>;
  checkAppUpdate(): Promise<AppUpdateInfo>;
  installAppUpdate(): Promise<string>;
  // True when the operation ran and is now stopping.
  cancel(operation: ProgressOperation): Promise<boolean>;
  onLog(cb: (line: string) => void): () => void;
  onProgress(cb: (event: ProgressEvent) => void): () => void;
}

export function createIpc(bridge: Bridge): Ipc {
  const call = <T>(cmd: string, args?: Record<string, unknown>) =>
    bridge.invoke(cmd, args) as Promise<T>;
  return {
    app: bridge.app,
    locateGame: () => call('locate_game'),
    pickGameFolder: () => call('pick_game_folder'),
    localState: (gameDir) => call('local_state', { gameDir }),
    compareBuilds: (player, server) => call('compare_builds', { player, server }),
    serverStatus: () => call('server_status'),
    latestMod: () => call('latest_mod'),
    installMod: (gameDir) => call('install_mod', { gameDir }),
    uninstallMod: (gameDir) => call('uninstall_mod', { gameDir }),
    disablePlugin: (gameDir, rel) => call('disable_plugin', { gameDir, rel }),
    play: (gameDir) => call('play', { gameDir }),
    fixProton: (gameDir) => call('fix_proton', { gameDir }),
    copySupportReport: (gameDir) => call('copy_support_report', { gameDir }),
    openLink: (url) => call('open_link', { url }),
    checkAppUpdate: () => call('check_app_update'),
    installAppUpdate: () => call('install_app_update'),
    cancel: (operation) => call('cancel', { operation }),
    onLog: (cb) => bridge.listen(LOG_EVENT, (payload) => cb(String(payload))),
    onProgress: (cb) =>
      bridge.listen(PROGRESS_EVENT, (payload) => {
        const event = progressEventOf(payload);
        if (event) cb(event);
      }),
  };
}

// A payload that is not a progress report is dropped rather than drawn.
function progressEventOf(payload: unknown): ProgressEvent | null {
  if (payload === null || typeof payload !== 'object') return null;
  const { operation, step, done, total } = payload as Record<string, unknown>;
  if (operation !== 'install_mod' && operation !== 'install_app_update') return null;
  if (step !== 'download' && step !== 'verify' && step !== 'unpack' && step !== 'swap') return null;
  if (typeof done !== 'number' || !(done >= 0)) return null;
  if (total !== null && (typeof total !== 'number' || !(total >= 0))) return null;
  return { operation, step, done, total };
}

// Without the shell (a plain browser) every call fails the way an unreachable
// core would, so the page still renders its empty states instead of crashing.
export function detachedBridge(): Bridge {
  return {
    invoke: (cmd) => Promise.reject(`the page is not running inside the companion (${cmd})`),
    listen: () => () => {},
    app: { version: __HOLLOWMERE_VERSION__, serviceBase: '', serviceHost: 'the service' },
  };
}

export function currentBridge(): Bridge {
  return window.__hollowmere ?? detachedBridge();
}

export const DEFAULT_STATUS_MS = 15000;
export const DEFAULT_LATEST_MS = 300000;

export function refreshIntervals(app: AppInfo): { statusMs: number; latestMs: number } {
  return {
    statusMs: app.refreshIntervals?.statusMs ?? DEFAULT_STATUS_MS,
    latestMs: app.refreshIntervals?.latestMs ?? DEFAULT_LATEST_MS,
  };
}
