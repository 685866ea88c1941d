import { memo, type ReactElement } from 'react';
import type { ChatTurn } from '../../bridge/types';
import { classNames } from '../../lib/classNames';

/** Lines of a chat entry laid out as one block; a long entry is several. */
export const LINES_PER_BLOCK = 32;

/**
 * The blocks an entry is drawn in: runs of about LINES_PER_BLOCK lines, each drawn on its own
 * lines, so joined with line breaks they are the entry again. A block never ends with an
 * empty line unless it is the last: text ending in a line break draws no line after it, so
 * that empty line would be lost at the boundary; such a block takes in lines up to the next
 * one with text instead. A lone empty line at the end joins the block before, where it draws
 * as it would in one run of text.
 */
export function entryBlocks(content: string): string[] {
  const lines = content.split('\n');
  const blocks: string[] = [];
  let first = 0;
  while (first < lines.length) {
    let end = Math.min(first + LINES_PER_BLOCK, lines.length);
    while (end < lines.length && lines[end - 1] === '') end++;
    if (end === lines.length - 1 && lines[end] === '') end++;
    blocks.push(lines.slice(first, end).join('\n'));
    first = end;
  }
  return blocks;
}

/**
 * One entry of the conversation, plain text with its line breaks and spaces kept. A long
 * entry is cut into blocks of lines: while a reply streams only its last block changes, and
 * the blocks before keep their layout instead of the whole reply being laid out again for
 * every piece.
 */
export const ChatBubble = memo(function ChatBubble({ role, content }: ChatTurn): ReactElement {
  const mine = role === 'user';
  return (
    <div data-role={mine ? 'user' : 'assistant'} className={classNames('flex flex-col', mine ? 'items-end' : 'items-start')}>
      <span className="mb-0.5 text-[10px] text-white/25">{mine ? '你' : 'AI'}</span>
      <div
        data-testid="bubble-text"
        className={classNames(
          'max-w-[90%] whitespace-pre-wrap break-words rounded-[10.5px] px-3 py-2 text-[12px] leading-relaxed',
          mine ? 'bg-emerald-500/15 text-white/85' : 'bg-white/[0.05] text-white/75',
        )}
      >
        {entryBlocks(content).map((block, index) => (
          <BubbleBlock key={index} text={block} />
        ))}
      </div>
    </div>
  );
});

const BubbleBlock = memo(function BubbleBlock({ text }: { text: string }): ReactElement {
  return <div>{text}</div>;
});
