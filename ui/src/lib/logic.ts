// Pure rules of the page: what the state means and which texts it shows.
// Kept free of Svelte so every rule can be checked on its own.
import type {
  Action,
  BuildComparison,
  CommandError,
  DotTone,
  FolderState,
  GameLocation,
  InstalledMod,
  LastRun,
  LatestMod,
  LoaderState,
  LocalState,
  ModState,
  ReportCopy,
  ServerStatus,
} from './types';

export const DEFAULT_MAX_PLAYERS = 6;

export function normaliseError(thrown: unknown): CommandError {
  if (thrown !== null && typeof thrown === 'object' && 'kind' in thrown && 'message' in thrown) {
    return thrown as CommandError;
  }
  return { kind: 'unknown', message: errorText(thrown) };
}

function errorText(thrown: unknown): string {
  if (typeof thrown === 'string') return thrown;
  if (thrown instanceof Error) return thrown.message;
  if (thrown !== null && typeof thrown === 'object') {
    try {
      return JSON.stringify(thrown);
    } catch {
      // Falls through to the generic conversion for cyclic values.
    }
  }
  return String(thrown);
}

export function modState(installed: InstalledMod | null, latest: LatestMod | null): ModState {
  if (!installed || !installed.present) return 'missing';
  if (!latest) return 'unchecked';
  if (installed.version !== null && installed.version.trim() === latest.version.trim()) return 'current';
  return 'outdated';
}

// A button that cannot be pressed yet says what it waits for.
const FOLDER_WAITS: Partial<Record<FolderState, string>> = {
  locating: 'Looking for the game…',
  none: 'Choose the game folder first',
  reading: 'Reading the game folder…',
  unreadable: 'Can’t read the game folder',
};

export function mainLabel(action: Action | null, folder: FolderState, running: boolean, mod: ModState): string {
  if (action === 'check') return 'Checking…';
  if (action === 'play') return 'Opening Steam…';
  if (action === 'install') return 'Installing…';
  const wait = FOLDER_WAITS[folder];
  if (wait) return wait;
  if (running) return 'Game is running';
  if (mod === 'missing') return 'Install & play';
  if (mod === 'outdated') return 'Update & play';
  return 'Play';
}

// A local state is read for the folder in use; without one, either the
// answer is still on its way or reading the folder failed.
export function folderState(
  locating: boolean,
  game: GameLocation | null,
  local: LocalState | null,
  readError: CommandError | null,
): FolderState {
  if (locating) return 'locating';
  if (!game) return 'none';
  if (local) return 'read';
  return readError ? 'unreadable' : 'reading';
}

export function mainEnabled(
  game: GameLocation | null,
  loaderOk: boolean,
  running: boolean,
  action: Action | null,
): boolean {
  return game !== null && loaderOk && !running && action === null;
}

const TIME_OF_DAY: ReadonlyArray<[number, string]> = [
  [0.22, 'deep night'],
  [0.32, 'dawn'],
  [0.46, 'morning'],
  [0.6, 'midday'],
  [0.74, 'afternoon'],
  [0.84, 'dusk'],
];

export function timeOfDayName(value: number | null | undefined): string | null {
  if (value === null || value === undefined || Number.isNaN(value) || value < 0) return null;
  for (const [bound, name] of TIME_OF_DAY) {
    if (value < bound) return name;
  }
  return 'night';
}

export function maxPlayersOf(status: ServerStatus | null): number {
  return status?.maxPlayers ?? DEFAULT_MAX_PLAYERS;
}

export function freePlaces(names: readonly string[], maxPlayers: number): number {
  return Math.max(0, maxPlayers - names.length);
}

export function onlineHeadline(names: readonly string[], maxPlayers: number): string {
  if (names.length === 0) return 'Server online, gates open';
  return `${names.length} of ${maxPlayers} on watch`;
}

export function serverDayLine(status: ServerStatus): string {
  const maxPlayers = maxPlayersOf(status);
  const names = status.names ?? [];
  let line = 'Day ' + (status.day ?? '–');
  if (status.weekdayName) line += ', ' + status.weekdayName;
  const period = timeOfDayName(status.timeOfDay);
  if (period) line += ', ' + period;
  return line + ` · ${freePlaces(names, maxPlayers)} of ${maxPlayers} places free`;
}

export function offlineLine(status: ServerStatus | null, host: string): string {
  return status
    ? 'Restarting or down. It usually comes back within a few minutes.'
    : `Can’t reach ${host} right now.`;
}

export interface Row {
  dot: DotTone;
  title: string;
  detail: string;
  warnTitle?: boolean;
}

// Proton is the only thing in the way when the loader's files are all there
// but Wine is not told to load the game's winhttp.dll.
export function loaderState(local: LocalState | null): LoaderState {
  const bepinex = local?.bepinex;
  if (!bepinex) return 'missing';
  if (bepinex.ok) return 'ready';
  const filesOk = bepinex.winhttp === true && bepinex.core === true && bepinex.doorstop_enabled !== false;
  const override = bepinex.proton?.override;
  return filesOk && (override === 'missing' || override === 'unclear') ? 'proton' : 'missing';
}

const LOADER_TITLES: Record<LoaderState, string> = {
  ready: 'BepInEx ready',
  missing: 'BepInEx missing',
  proton: 'Proton won’t load BepInEx',
};

export function loaderRow(state: LoaderState): Pick<Row, 'dot' | 'title'> {
  return { dot: state === 'ready' ? 'ok' : 'bad', title: LOADER_TITLES[state] };
}

// Before the folder's state arrives, or when it cannot be read, nothing is
// known of the loader or the mod: the rows say so rather than "missing".
export function unknownRows(folder: 'reading' | 'unreadable'): { loader: Row; mod: Row } {
  if (folder === 'reading') {
    return {
      loader: { dot: 'idle', title: 'Checking BepInEx…', detail: '' },
      mod: { dot: 'idle', title: 'Checking the co-op mod…', detail: '' },
    };
  }
  const detail = 'The game folder can’t be read.';
  return {
    loader: { dot: 'idle', title: 'BepInEx unknown', detail },
    mod: { dot: 'idle', title: 'Co-op mod unknown', detail },
  };
}

const MOD_TITLES: Record<ModState, string> = {
  missing: 'Co-op mod not installed',
  outdated: 'Co-op mod out of date',
  current: 'Co-op mod up to date',
  unchecked: 'Co-op mod installed',
};

export function modRow(
  state: ModState,
  installed: InstalledMod | null,
  latest: LatestMod | null,
  host: string,
): Row {
  const dot: DotTone = state === 'current' ? 'ok' : state === 'unchecked' ? 'warn' : 'bad';
  const parts: string[] = [];
  if (installed?.present === true) parts.push('Installed ' + (installed.version ?? '(unknown version)'));
  parts.push(latest ? 'Server uses ' + latest.version : `can’t reach ${host}`);
  return { dot, title: MOD_TITLES[state], detail: parts.join(' · ') };
}

export function buildRow(
  comparison: BuildComparison,
  local: LocalState | null,
  status: ServerStatus | null,
): Row {
  switch (comparison) {
    case 'player_behind':
      return {
        dot: 'warn',
        title: 'Your game is older than the server',
        detail: 'Update Graveyard Keeper 2 in Steam, then come back.',
        warnTitle: true,
      };
    case 'server_behind':
      return {
        dot: 'warn',
        title: 'The server hasn’t updated yet',
        detail: 'Your game is newer than the server’s. Joining fails until it updates.',
        warnTitle: true,
      };
    default: {
      let detail = 'Steam build ' + (local?.build_id ?? 'unknown');
      if (status?.steamBuild) detail += ', server ' + status.steamBuild;
      if (status?.game) detail += ' · game ' + status.game;
      return {
        dot: comparison === 'same' ? 'ok' : 'idle',
        title: comparison === 'same' ? 'Same game version as the server' : 'Game version',
        detail,
      };
    }
  }
}

// The co-op mod's plug-ins, in the order the page names a missing one.
const COOP_PLUGINS = ['Cryptlink', 'HollowmereFixes'];

// The row about the game's last start, as BepInEx's log tells it.
export interface LastRunRow {
  dot: DotTone;
  title: string;
  // The first error line's message, without its level and source; empty
  // when there is none.
  error: string;
  // Said when the log is older than the installed mod.
  note: string;
}

// The chainloader names a plug-in it could not load in brackets, by name and
// version or by name alone; a plug-in's own errors carry its name as their
// source instead.
function failedToLoad(run: LastRun, plugin: string): boolean {
  const name = plugin.toLowerCase();
  return run.errors.some((line) => {
    const lower = line.toLowerCase();
    return lower.includes(`[${name} `) || lower.includes(`[${name}]`);
  });
}

// The co-op plug-in the last start did not load: the first that failed or
// did not load at all.
export function pluginNotLoaded(run: LastRun): string {
  const loading = (plugin: string) => run.plugins.some((p) => p.name.toLowerCase() === plugin.toLowerCase());
  return COOP_PLUGINS.find((p) => failedToLoad(run, p) || !loading(p)) ?? COOP_PLUGINS[0];
}

// "[Error  :   BepInEx] Could not load …" shows as "Could not load …".
export function logMessage(line: string): string {
  return line.replace(/^\[[A-Za-z, ]+:[^\]]*\] ?/, '');
}

// Without a log (the game has not started with BepInEx yet) or without the
// mod in place there is nothing to say.
export function lastRunRow(local: LocalState | null): LastRunRow | null {
  const run = local?.last_run;
  if (!run || local?.installed?.present !== true) return null;
  const note = run.before_install ? 'That was before the last install: play once to check again.' : '';
  // The game still starts: nothing is known yet, which is no bad news.
  if (run.mod_loaded === null) return { dot: 'idle', title: 'Last game: starting…', error: '', note: '' };
  if (run.mod_loaded) return { dot: 'ok', title: 'Last game: co-op mod loaded', error: '', note };
  return {
    dot: 'bad',
    title: `Last game: ${pluginNotLoaded(run)} didn't load`,
    error: run.errors.length > 0 ? logMessage(run.errors[0]) : '',
    note,
  };
}

const REPORT_LABELS: Record<ReportCopy, string> = {
  idle: 'Copy report for support',
  copying: 'Copying…',
  copied: 'Copied',
  failed: 'Couldn’t copy',
};

export function reportButtonLabel(state: ReportCopy): string {
  return REPORT_LABELS[state];
}

// Without the manifest no update is known, so a present mod can only be
// installed again.
export function modButtonLabel(action: Action | null, state: ModState): string {
  if (action === 'install') return 'Installing…';
  if (state === 'missing') return 'Install mod';
  if (state === 'outdated') return 'Update mod';
  return 'Reinstall';
}

// A text cut after every path separator, so a path can break between its
// folders rather than inside a name.
export function pathBreaks(text: string): string[] {
  if (!text) return [];
  return text.split(/(?<=[\\/])/);
}

// A folder path split before its last folder, the one that names the game.
export function splitPathTail(path: string): { head: string; tail: string } {
  const trimmed = path.replace(/[\\/]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  if (cut <= 0) return { head: '', tail: path };
  return { head: path.slice(0, cut), tail: path.slice(cut) };
}

// A folder path cut in the middle to fit `width`: as much of its start as
// fits, an ellipsis, and the last folder whole. When the last folder alone
// is too wide the path comes back whole, for the line to cut at its end.
export function middleCut(path: string, width: number, measure: (text: string) => number): string {
  if (measure(path) <= width) return path;
  const { head, tail } = splitPathTail(path);
  const chars = Array.from(head);
  const cut = (n: number) => chars.slice(0, n).join('') + '…' + tail;
  if (measure(cut(0)) > width) return path;
  let [fits, tooWide] = [0, chars.length];
  while (tooWide - fits > 1) {
    const n = (fits + tooWide) >> 1;
    if (measure(cut(n)) <= width) fits = n;
    else tooWide = n;
  }
  return cut(fits);
}

// How many chips, in order, fit in `maxRows` rows of `lineWidth` when they
// wrap like the chip list does; when not all of them fit, room is kept for a
// last chip of `moreWidth` that counts the rest.
export function chipsThatFit(
  widths: readonly number[],
  moreWidth: number,
  lineWidth: number,
  gap: number,
  maxRows: number,
): number {
  // Sub-pixel widths are measured, so a chip that fits exactly may read a
  // hair too wide.
  const room = lineWidth + 0.5;
  let row = 1;
  let end = 0;
  const ends: Array<{ row: number; end: number }> = [{ row: 1, end: 0 }];
  for (const width of widths) {
    if (end > 0 && end + gap + width > room) {
      row += 1;
      end = width;
    } else {
      end += (end > 0 ? gap : 0) + width;
    }
    ends.push({ row, end });
  }
  if (row <= maxRows) return widths.length;
  for (let shown = widths.length - 1; shown >= 0; shown--) {
    const last = ends[shown];
    if (last.row > maxRows) continue;
    if (last.end === 0 || last.end + gap + moreWidth <= room || last.row < maxRows) return shown;
  }
  return 0;
}
