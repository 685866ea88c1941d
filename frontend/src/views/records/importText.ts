// Turning pasted or loaded text into new dictionary words.

/** White space as the web platform's regular expressions know it, and the list punctuation. */
export const IMPORT_SEPARATORS = /[\s,，、;；]+/u;

/** The longest word the dictionary takes, in UTF-16 code units. */
export const MAX_WORD_LENGTH = 64;

/**
 * The new words in `text`, in input order: pieces between separators, without empty or
 * over-long pieces, without repeats (the first spelling wins) and without words the
 * dictionary already holds. Letter case is ignored in both comparisons.
 */
export function splitImportText(text: string, existing: readonly string[]): string[] {
  const known = new Set(existing.map((word) => word.toLowerCase()));
  const seen = new Set<string>();
  const words: string[] = [];
  for (const piece of text.split(IMPORT_SEPARATORS)) {
    const word = piece.trim();
    if (word === '' || word.length > MAX_WORD_LENGTH) continue;
    const folded = word.toLowerCase();
    if (seen.has(folded)) continue;
    seen.add(folded);
    if (!known.has(folded)) words.push(word);
  }
  return words;
}
