// Records the core sends to the page. Only the keys the page reads are typed;
// everything else in a record is ignored.

export interface GameLocation {
  game_dir: string;
}

export interface InstalledMod {
  present: boolean;
  version: string | null;
}

// Where Wine under Proton is told to load the game's winhttp.dll, the proxy
// that starts BepInEx.
// unclear: the launch options have the shell run something to decide.
export type WinhttpOverride = 'prefix' | 'launch_options' | 'unclear' | 'missing';

export interface ProtonStatus {
  override: WinhttpOverride;
  prefix_exists: boolean;
  launch_options: string;
}

export interface BepInExStatus {
  ok: boolean;
  winhttp?: boolean;
  core?: boolean;
  doorstop_enabled?: boolean | null;
  // Null or absent where the game does not run through Proton.
  proton?: ProtonStatus | null;
}

export interface ProtonFix {
  user_reg: string;
  changed: boolean;
}

export interface ExtraPlugin {
  file: string;
  rel: string;
  broken: boolean;
}

// A plug-in as BepInEx announced it while loading it.
export interface LoadedPlugin {
  name: string;
  version: string;
}

// The game's last start as BepInEx's log tells it.
export interface LastRun {
  // null when the log's time is beyond what the clock can hold.
  log_time: string | null;
  bepinex_version: string | null;
  // Null while the game still starts: the log does not tell yet.
  mod_loaded: boolean | null;
  plugins: LoadedPlugin[];
  // The first few error lines about the co-op plug-ins, oldest first.
  errors: string[];
  // The log is older than the installed mod's files.
  before_install: boolean;
}

export interface LocalState {
  installed: InstalledMod;
  bepinex: BepInExStatus;
  running: boolean;
  extra_plugins: ExtraPlugin[];
  build_id: string | null;
  // Null when the game folder has no log yet.
  last_run?: LastRun | null;
}

// What copy_support_report put on the clipboard.
export interface SupportReport {
  text: string;
}

// The support report's button: at rest, copying, or how the copy ended,
// shown for a few seconds.
export type ReportCopy = 'idle' | 'copying' | 'copied' | 'failed';

export interface ServerStatus {
  online: boolean;
  names: string[];
  maxPlayers?: number | null;
  day?: number | null;
  weekdayName?: string | null;
  timeOfDay?: number | null;
  steamBuild?: number | null;
  game?: string | null;
}

export interface LatestMod {
  version: string;
}

export interface AppUpdateInfo {
  current: string;
  latest: string | null;
  update_available: boolean;
}

export interface LaunchResult {
  url: string;
  into_lobby: boolean;
}

export type BuildComparison = 'same' | 'player_behind' | 'server_behind' | 'unknown';

export interface CommandError {
  kind: string;
  message: string;
}

// "check" is the main button's first step: the manifest is fetched again
// before anything is installed or launched.
export type Action = 'pick' | 'check' | 'install' | 'uninstall' | 'play' | 'disable' | 'app' | 'proton';

// "info" is neither good nor bad news: a cancelled download.
export type Tone = 'ok' | 'warn' | 'error' | 'info';

export interface Notice {
  tone: Tone;
  text: string;
}

// One thing said to screen readers: each gets its own id, so the same words
// said again for a new outcome are heard again. Urgent ones interrupt.
export interface Announcement {
  id: number;
  text: string;
  urgent: boolean;
}

// How far a long step of a game-changing operation or the self-update has
// got, as the core reports it on "companion://progress". "done" and "total"
// count bytes; "total" is null when it is not known.
export type ProgressOperation = 'install_mod' | 'install_app_update';
// "swap" comes once, as the operation starts putting its files in place:
// from then on it can no longer be cancelled.
export type ProgressStep = 'download' | 'verify' | 'unpack' | 'swap';

export interface ProgressEvent {
  operation: ProgressOperation;
  step: ProgressStep;
  done: number;
  total: number | null;
}

export type ModState = 'missing' | 'unchecked' | 'current' | 'outdated';

export type DotTone = 'ok' | 'bad' | 'warn' | 'idle';

// The Cancel button beside a download's bar: ready, asked and waiting for
// the operation to stop, or past the point where it can stop.
export type CancelState = 'ready' | 'cancelling' | 'finishing';

// The loader row: ready, its files missing, or only Proton in the way.
export type LoaderState = 'ready' | 'missing' | 'proton';

// How far the page has got with the game folder: still looking for it, none
// found, found and being read, found but its state could not be read, read.
export type FolderState = 'locating' | 'none' | 'reading' | 'unreadable' | 'read';
