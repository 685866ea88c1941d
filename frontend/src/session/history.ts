// Appending a finished session to the history and the usage statistics.
//
// The native side puts the record on top of the stored history and adds its length and
// duration to the statistics under its settings lock, so the page never sends the history
// back and forth, and a record another window appended just before is never overwritten.
// Appends still join the page's queue of settings writes, so they are stored in the order
// the sessions finished.
import { invoke } from '../bridge/ipc';
import type { ChatTurn, HistoryRecord } from '../bridge/types';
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

/**
 * Puts the record at the top of the history and adds its length (in UTF-16 code units) and
 * duration to the statistics. Resolves when this append has been written; a failure rejects
 * this append only and does not hold up the next one.
 */
export function appendHistoryRecord(record: HistoryRecord): Promise<void> {
  // A session only ends long after start-up, so the call needs no readiness wait.
  return settingsQueue.run(async () => {
    await invoke<null>('append_history_record', { record });
  });
}
