// The usage figures of the overview, from the settings' statistics. Pure functions.
import type { AppConfig } from '../../bridge/types';

/** Characters per minute of typing, against which speaking saves time. */
export const TYPING_CHARS_PER_MINUTE = 50;

export interface Figure {
  value: string;
  /** Shown after the value; empty for none. */
  unit: string;
}

/** Anything holding the statistics section, which may be missing or partial. */
type StatsSource = { stats?: Partial<AppConfig['stats']> };

interface Totals {
  chars: number;
  minutes: number;
}

function totals(config: StatsSource): Totals {
  const stats = config.stats ?? {};
  const chars = Number(stats.totalCharsRaw ?? 0) || 0;
  const seconds = Number(stats.totalDictationSeconds ?? 0) || 0;
  return { chars, minutes: seconds / 60 };
}

export function formatMinutes(minutes: number): Figure {
  const hours = Math.floor(minutes / 60);
  const rest = Math.floor(minutes % 60);
  return { value: hours > 0 ? `${hours} hr ${rest} min` : `${rest} min`, unit: '' };
}

export function formatDictationTime(config: StatsSource): Figure {
  return formatMinutes(totals(config).minutes);
}

export function formatCharCount(config: StatsSource): Figure {
  const { chars } = totals(config);
  if (chars < 1000) return { value: String(chars), unit: '字' };
  // toFixed picks the nearest one-place decimal of the quotient, the larger of two as near.
  return { value: `${(chars / 1000).toFixed(1).replace(/\.0$/, '')}K`, unit: '字' };
}

export function formatTimeSaved(config: StatsSource): Figure {
  const { chars, minutes } = totals(config);
  return formatMinutes(Math.max(0, chars / TYPING_CHARS_PER_MINUTE - minutes));
}

export function formatDictationSpeed(config: StatsSource): Figure {
  const { chars, minutes } = totals(config);
  return { value: minutes > 0 ? String(Math.round(chars / minutes)) : '0', unit: '每分钟字数' };
}
