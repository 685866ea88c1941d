// The user's actions on the history and the dictionary, applied by id to the lists as they
// are stored at the moment of writing (not to the page's copy, which may be behind).
import type { DictionaryWord, HistoryRecord } from '../../bridge/types';
import { newChatRecordId } from '../../session/history';
import { MAX_WORD_LENGTH } from './importText';

export function withoutRecord(records: readonly HistoryRecord[], id: string): HistoryRecord[] {
  return records.filter((record) => record.id !== id);
}

/** The record's flag turned over, from what is stored (absent counts as not flagged). */
export function withPoorQualityToggled(records: readonly HistoryRecord[], id: string): HistoryRecord[] {
  return records.map((record) => (record.id === id ? { ...record, poorQuality: !(record.poorQuality ?? false) } : record));
}

export function withoutWord(words: readonly DictionaryWord[], id: string): DictionaryWord[] {
  return words.filter((word) => word.id !== id);
}

/** The word's description set, or removed when `description` is empty; everything else kept. */
export function withDescription(words: readonly DictionaryWord[], id: string, description: string): DictionaryWord[] {
  return words.map((word) => {
    if (word.id !== id) return word;
    const { description: _old, ...rest } = word;
    return description === '' ? rest : { ...rest, description };
  });
}

/**
 * New words first, in their order, then the stored list. A new word whose text the list
 * already holds (without regard to case) is left out: it was added meanwhile. Null when no
 * new word is left.
 */
export function withWordsPrepended(words: readonly DictionaryWord[], added: readonly DictionaryWord[]): DictionaryWord[] | null {
  const known = new Set(words.map((word) => word.text.toLowerCase()));
  const fresh: DictionaryWord[] = [];
  for (const word of added) {
    const folded = word.text.toLowerCase();
    if (known.has(folded)) continue;
    known.add(folded);
    fresh.push(word);
  }
  return fresh.length === 0 ? null : [...fresh, ...words];
}

/**
 * A word id (milliseconds, "-", six base-36 characters) that no id in `taken` equals. Ids
 * made in one millisecond, such as a whole import, must differ: deleting removes every word
 * with the chosen id.
 */
export function newWordId(taken: ReadonlySet<string>, now: number = Date.now(), random: () => number = Math.random): string {
  for (let attempt = 0; attempt < 100; attempt++) {
    const id = newChatRecordId(now, random);
    if (!taken.has(id)) return id;
  }
  // A random source that keeps repeating itself: count instead.
  for (let n = 0; ; n++) {
    const id = `${now}-${n.toString(36).padStart(6, '0')}`;
    if (!taken.has(id)) return id;
  }
}

/** Manual words for `texts`, each with an id unique in `existing` and in the batch. */
export function newManualWords(texts: readonly string[], existing: readonly DictionaryWord[], description = ''): DictionaryWord[] {
  const taken = new Set(existing.map((word) => word.id));
  return texts.map((text) => {
    const id = newWordId(taken);
    taken.add(id);
    const word: DictionaryWord = { id, text, source: 'manual' };
    if (description !== '') word.description = description;
    return word;
  });
}

/** What is wrong with a word typed into the add dialog, or null; `value` is trimmed. */
export function newWordError(value: string, existing: readonly string[]): string | null {
  if (value === '') return '请输入词汇';
  if (value.length > MAX_WORD_LENGTH) return `词汇长度不能超过 ${MAX_WORD_LENGTH} 个字符`;
  const folded = value.toLowerCase();
  if (existing.some((text) => text.toLowerCase() === folded)) return '该词汇已存在';
  return null;
}

/**
 * List keys for the ids in order: the id itself, and for a repeat of an id (lists written
 * before ids were made unique can hold them) the id with its repeat count.
 */
export function uniqueKeys(ids: readonly string[]): string[] {
  const seen = new Map<string, number>();
  return ids.map((id) => {
    const count = seen.get(id) ?? 0;
    seen.set(id, count + 1);
    return count === 0 ? id : `${id}#${count}`;
  });
}
