// Classes, data paths and the build picker.
import type { BuildSummary } from './types';

export const CLASSES: ReadonlyArray<{ slug: string; label: string }> = [
  { slug: 'barbarian', label: 'Barbarian' },
  { slug: 'druid', label: 'Druid' },
  { slug: 'necromancer', label: 'Necromancer' },
  { slug: 'paladin', label: 'Paladin' },
  { slug: 'rogue', label: 'Rogue' },
  { slug: 'sorcerer', label: 'Sorcerer' },
  { slug: 'spiritborn', label: 'Spiritborn' },
  { slug: 'warlock', label: 'Warlock' },
];
export const DEFAULT_CLASS = 'warlock';
export const DEFAULT_MANIFEST = '1920x2064-paragon';
export const PREVIEW_DATA_PATHS = { chromeRoot: 'preview-chrome', gameDataRoot: 'preview-game-data' };
/** Below this many points a build's Paragon route is incomplete. */
export const FULL_PARAGON_POINTS = 240;

export const classLabel = (slug: string): string => CLASSES.find((c) => c.slug === slug)?.label ?? slug;

/** Joins path parts with the separator of the data root: "\" when the root holds one, else "/". */
export function joinPath(root: string, ...parts: string[]): string {
  const sep = root.includes('\\') ? '\\' : '/';
  return [root, ...parts].join(sep);
}

export function classPaths(gameDataRoot: string, slug: string): { catalogPath: string; buildsPath: string } {
  return {
    catalogPath: joinPath(gameDataRoot, slug, 'paragon-positions.json'),
    buildsPath: joinPath(gameDataRoot, slug, 'builds.json'),
  };
}

export const manifestDirOf = (chromeRoot: string): string => joinPath(chromeRoot, DEFAULT_MANIFEST);

/** The kept build when it has Paragon boards, else the first build that has some, else none (""). */
export function pickBuild(builds: BuildSummary[], preferredId: string): string {
  if (builds.some((b) => b.id === preferredId && b.paragon_board_count > 0)) return preferredId;
  return builds.find((b) => b.paragon_board_count > 0)?.id ?? '';
}

export function buildEntryText(b: BuildSummary): string {
  const hasRoute = b.paragon_board_count > 0;
  let text = (b.tier ? `${b.tier} - ` : '') + b.name;
  if (hasRoute) text += ` - ${b.allocated_node_count} nodes`;
  if (!hasRoute) text += ' · no route';
  else if (b.paragon_points > 0 && b.paragon_points < FULL_PARAGON_POINTS) text += ` · partial (${b.paragon_points} pts)`;
  if (b.warnings.length > 0) text += ' ⚠';
  return text;
}

export const buildEntryTooltip = (b: BuildSummary): string => b.warnings.join('\n');
