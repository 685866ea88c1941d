// The two text lines of the dictionary toast.
import type { DictionaryWord } from '../../bridge/types';

/** Up to three names joined by "、"; more become the first two and the count. */
export function summarizeWords(words: DictionaryWord[]): string {
  if (words.length <= 3) return words.map((word) => word.text).join('、');
  return `${words
    .slice(0, 2)
    .map((word) => word.text)
    .join('、')} 等 ${words.length} 个`;
}

/** "name: description" of every word that has a description, joined by "；". */
export function describeWords(words: DictionaryWord[]): string {
  return words
    .filter((word) => typeof word.description === 'string' && word.description !== '')
    .map((word) => `${word.text}: ${word.description}`)
    .join('；');
}
