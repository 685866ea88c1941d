// Appending a finished session to the history and the usage statistics.
//
// The settings update replaces the whole record list, so every append reads the settings and
// writes them back. Appends join the page's queue of settings writes, and each reads the
// settings right before it builds its patch: two sessions finished in quick succession both
// keep their record and their counts. (Two windows appending at the same moment can still
// overwrite one another; only a native append command could close that gap.)
import { invoke } from '../bridge/ipc';
import type { AppConfig, ChatTurn, ConfigPatch, HistoryRecord, StatsConfig } from '../bridge/types';
import { settingsQueue } from '../lib/settingsQueue';

const ID_ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz';

/** Milliseconds since the epoch, "-", six random characters of 0-9 a-z. */
export function newRecordId(now: number = Date.now(), random: () => number = Math.random): string {
  let suffix = '';
  for (let i = 0; i < 6; i++) suffix += ID_ALPHABET[Math.floor(random() * ID_ALPHABET.length) % ID_ALPHABET.length];
  return `${now}-${suffix}`;
}

export interface TranscriptionRecordInput {
  rawText: string;
  polishedText: string | null;
  injectedText: string;
  durationSeconds?: number;
}

export function buildTranscriptionRecord(input: TranscriptionRecordInput, now: Date = new Date()): HistoryRecord {
  const record: HistoryRecord = {
    id: newRecordId(now.getTime()),
    createdAt: now.toISOString(),
    recordType: 'transcription',
    rawText: input.rawText,
    polishedText: input.polishedText,
    injectedText: input.injectedText,
    chatTurns: [],
  };
  if (input.durationSeconds !== undefined) record.durationSeconds = input.durationSeconds;
  return record;
}

/** Like newRecordId, with the random part taken from the digits of one random number. */
export function newChatRecordId(now: number = Date.now(), random: () => number = Math.random): string {
  return `${now}-${random().toString(36).slice(2, 8)}`;
}

export interface ChatRecordInput {
  /** The whole conversation as the native side delivered it. */
  chatHistory: ChatTurn[];
  /** Seconds of recording of a spoken turn; none for a typed one. */
  durationSeconds?: number;
}

/** The history entry of one chat turn: the conversation so far, the user's last words as its text. */
export function buildChatRecord(input: ChatRecordInput, now: Date = new Date()): HistoryRecord {
  const lastUserTurn = [...input.chatHistory].reverse().find((turn) => turn.role === 'user');
  const record: HistoryRecord = {
    id: newChatRecordId(now.getTime()),
    createdAt: now.toISOString(),
    recordType: 'chat',
    rawText: lastUserTurn?.content ?? '',
    polishedText: null,
    injectedText: '',
    chatTurns: input.chatHistory,
  };
  if (input.durationSeconds !== undefined) record.durationSeconds = input.durationSeconds;
  return record;
}

const EMPTY_STATS: StatsConfig = {
  totalCharsRaw: 0,
  totalDictationSeconds: 0,
  totalSessions: 0,
  totalJudgeCalls: 0,
  totalWordsLearned: 0,
  totalWordsUndone: 0,
  totalCorrections: 0,
};

// A session only ends long after start-up, so these calls need no readiness wait.
async function appendNow(record: HistoryRecord): Promise<void> {
  const config = await invoke<AppConfig>('get_config');
  const records = [record, ...(config.history?.records ?? [])];
  const stats = config.stats ?? EMPTY_STATS;
  const partial: ConfigPatch = {
    history: { records },
    stats: {
      // Lengths in UTF-16 code units, as the rest of the product counts text.
      totalCharsRaw: (stats.totalCharsRaw ?? 0) + record.rawText.length,
      totalDictationSeconds: (stats.totalDictationSeconds ?? 0) + (record.durationSeconds ?? 0),
    },
  };
  await invoke<AppConfig>('update_config', { partial });
}

/**
 * Puts the record at the top of the history and adds its length and duration to the
 * statistics. Resolves when this append has been written; a failure rejects this append only
 * and does not hold up the next one.
 */
export function appendHistoryRecord(record: HistoryRecord): Promise<void> {
  return settingsQueue.run(() => appendNow(record));
}
