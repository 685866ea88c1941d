import { memo, startTransition, useCallback, useEffect, useState, type ReactElement } from 'react';
import { AudioLines, Shield, Trash2 } from 'lucide-react';
import * as copyModule from 'lucide-react/icons/copy';
import * as messageModule from 'lucide-react/icons/message-circle';
import * as thumbsDownModule from 'lucide-react/icons/thumbs-down';
import * as trashModule from 'lucide-react/icons/trash';
import type { ChatTurn, HistoryRecord } from '../../bridge/types';
import { classNames } from '../../lib/classNames';
import { iconBeforeClass, iconDataOf, MaskIcon } from '../../lib/maskIcon';
import { useTimerSlot } from '../../lib/useTimerSlot';
import { useConfigStore } from '../../stores/config';
import { writeFromStored } from '../../stores/settingsWriter';
import { uniqueKeys, withoutRecord, withPoorQualityToggled } from './listEdits';
import { formatRelativeTime } from './relativeTime';

const copyIcon = iconDataOf(copyModule);
const messageIcon = iconDataOf(messageModule);
const thumbsDownIcon = iconDataOf(thumbsDownModule);
const trashIcon = iconDataOf(trashModule);

/** How many cards the first frame of the page shows; the rest follow in chunks. */
export const FIRST_CARDS = 40;
const MORE_CARDS = 1000;

/** How long "已复制！" stays on a copied record. */
export const COPIED_MARKER_MS = 1500;

export const LOCAL_PRIVACY_TEXT = '您的语音口述是私密的，零数据保留。它们仅存储在您的设备上，无法从其他地方访问。';
export const SYNCED_PRIVACY_TEXT = '已开启云端同步：历史记录会同步到您的 orlenta 账号。';

const NO_RECORDS: HistoryRecord[] = [];

/** The content of the last assistant turn, or the empty text when there is none. */
export function lastAssistantTurn(turns: readonly ChatTurn[]): string {
  for (let i = turns.length - 1; i >= 0; i--) if (turns[i].role === 'assistant') return turns[i].content;
  return '';
}

function copyText(record: HistoryRecord): string {
  return record.recordType === 'chat' ? lastAssistantTurn(record.chatTurns ?? []) : record.injectedText;
}

// Every change re-reads the stored list and applies the action to it by id, so a record
// another window appended meanwhile is kept.
function writeRecords(edit: (records: HistoryRecord[]) => HistoryRecord[]): void {
  writeFromStored((stored) => ({ history: { records: edit(stored.history?.records ?? []) } })).catch((error: unknown) =>
    console.error('[history] failed to update history:', error),
  );
}

/** The main window's history: every record, newest first, to copy, flag or delete. */
export function HistoryPage(): ReactElement {
  const records = useConfigStore((state) => state.config.history?.records ?? NO_RECORDS);
  const synced = useConfigStore((state) => state.config.general?.cloudSyncEnabled === true);
  const [copiedId, setCopiedId] = useState<string | null>(null);
  const [expandedId, setExpandedId] = useState<string | null>(null);
  // One marker timer: each copy replaces it, so copying another record never cuts its notice short.
  const copiedTimer = useTimerSlot();

  const copy = useCallback(
    (record: HistoryRecord) => {
      navigator.clipboard.writeText(copyText(record)).then(
        () => {
          setCopiedId(record.id);
          copiedTimer.start(COPIED_MARKER_MS, () => setCopiedId(null));
        },
        (error: unknown) => console.error('[history] copy failed:', error),
      );
    },
    [copiedTimer],
  );
  const remove = useCallback((id: string) => writeRecords((stored) => withoutRecord(stored, id)), []);
  const togglePoor = useCallback((id: string) => writeRecords((stored) => withPoorQualityToggled(stored, id)), []);
  const now = Date.now();
  const shown = useGrowingCount(records.length);
  const keys = uniqueKeys(records.slice(0, shown).map((record) => record.id));

  return (
    <div data-testid="history-page" className="flex flex-col gap-5">
      <div className="flex items-center justify-between">
        <h1 className="text-[24px] font-bold tracking-tight">历史记录</h1>
        {records.length > 0 && (
          <button
            type="button"
            onClick={() => writeRecords(() => [])}
            className="flex items-center gap-1.5 rounded-lg px-2.5 py-1.5 text-[12px] text-neutral-500 hover:bg-red-500/10 hover:text-red-500 dark:text-white/50"
          >
            <Trash2 size={13} aria-hidden />
            清空
          </button>
        )}
      </div>

      <div data-testid="privacy-note" className="flex gap-3 rounded-xl border border-black/[0.08] px-4 py-3 dark:border-white/[0.08]">
        <Shield size={16} className="mt-0.5 shrink-0 text-indigo-500" aria-hidden />
        <div>
          <div className="text-[13px] font-medium">您的数据保持私密</div>
          <p className="mt-0.5 text-[12px] text-neutral-500 dark:text-white/50">{synced ? SYNCED_PRIVACY_TEXT : LOCAL_PRIVACY_TEXT}</p>
        </div>
      </div>

      {records.length === 0 ? (
        <div data-testid="history-empty" className="flex flex-col items-center py-16 text-center">
          <div className="flex size-14 items-center justify-center rounded-2xl bg-black/[0.04] dark:bg-white/[0.06]">
            <AudioLines size={24} className="text-neutral-400 dark:text-white/40" aria-hidden />
          </div>
          <div className="mt-4 text-[14px]">暂无历史记录</div>
          <div className="mt-1 text-[12px] text-neutral-400 dark:text-white/35">使用语音输入后，记录将在此显示</div>
        </div>
      ) : (
        <div className="flex flex-col gap-3">
          {records.slice(0, shown).map((record, index) => (
            <RecordCard
              key={keys[index]}
              record={record}
              time={formatRelativeTime(record.createdAt, now)}
              copied={copiedId === record.id}
              expanded={expandedId === record.id}
              onCopy={copy}
              onDelete={remove}
              onTogglePoor={togglePoor}
              onExpand={setExpandedId}
            />
          ))}
        </div>
      )}
    </div>
  );
}

/**
 * How many records to render: a first screenful at once, then more after each frame until
 * every record is in the page. A long history appears at once instead of after the seconds
 * that rendering all of it in one go would take; the chunks are rendered as interruptible
 * updates, so the page answers clicks meanwhile.
 */
function useGrowingCount(total: number): number {
  const [count, setCount] = useState(FIRST_CARDS);
  useEffect(() => {
    if (count >= total) return;
    startTransition(() => setCount((current) => current + MORE_CARDS));
  }, [count, total]);
  return Math.min(count, total);
}

interface RecordCardProps {
  record: HistoryRecord;
  /** The relative time, worked out by the page at each of its renders. */
  time: string;
  copied: boolean;
  expanded: boolean;
  onCopy: (record: HistoryRecord) => void;
  onDelete: (id: string) => void;
  onTogglePoor: (id: string) => void;
  onExpand: (id: string | null) => void;
}

// Cards off screen are laid out lazily, but every record is rendered: the whole history is
// in the page however long it gets. A card is kept to a few elements (the icons of its
// buttons are drawn by the buttons themselves, class names are fixed strings) because a long
// history has tens of thousands of them.
// Every read of the settings brings new record objects: a card is redrawn only when what it
// shows changed.
function sameTurns(a: readonly ChatTurn[] | undefined, b: readonly ChatTurn[] | undefined): boolean {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  return a.every((turn, i) => turn.role === b[i].role && turn.content === b[i].content);
}

function sameRecord(a: HistoryRecord, b: HistoryRecord): boolean {
  return (
    a === b ||
    (a.id === b.id &&
      a.createdAt === b.createdAt &&
      a.recordType === b.recordType &&
      a.rawText === b.rawText &&
      a.injectedText === b.injectedText &&
      a.poorQuality === b.poorQuality &&
      sameTurns(a.chatTurns, b.chatTurns))
  );
}

function sameCard(before: RecordCardProps, after: RecordCardProps): boolean {
  return (
    sameRecord(before.record, after.record) &&
    before.time === after.time &&
    before.copied === after.copied &&
    before.expanded === after.expanded &&
    before.onCopy === after.onCopy &&
    before.onDelete === after.onDelete &&
    before.onTogglePoor === after.onTogglePoor &&
    before.onExpand === after.onExpand
  );
}

const RecordCard = memo(function RecordCard({ record, time, copied, expanded, onCopy, onDelete, onTogglePoor, onExpand }: RecordCardProps): ReactElement {
  const poor = record.poorQuality === true;
  const chat = record.recordType === 'chat';
  const poorLabel = poor ? '取消质量不佳标记' : '反馈质量不佳';
  const look = buttons();
  // The buttons are named by their tooltips.
  return (
    <article data-testid="history-record" data-record-id={record.id} className={CARD}>
      <div className="flex items-center gap-0.5">
        <span data-testid="record-time" className={TIME}>
          {chat && <MaskIcon icon={messageIcon} sizeClass="size-3 text-emerald-500" label="对话" />}
          {time}
        </span>
        <button title={poorLabel} aria-pressed={poor} onClick={() => onTogglePoor(record.id)} className={poor ? look.poor : look.flag} />
        <button title="复制" onClick={() => onCopy(record)} className={look.copy} />
        <button title="删除记录" onClick={() => onDelete(record.id)} className={look.remove} />
      </div>
      {copied ? (
        <div className={`${BODY} text-emerald-600 dark:text-emerald-400`}>已复制！</div>
      ) : chat ? (
        <div className={BODY}>
          {expanded ? (
            <ChatTurns turns={record.chatTurns ?? []} onCollapse={() => onExpand(null)} />
          ) : (
            <ChatSummary record={record} onExpand={() => onExpand(record.id)} />
          )}
        </div>
      ) : (
        <div data-testid="record-text" className={`${BODY} break-words whitespace-pre-wrap`}>
          {record.injectedText}
        </div>
      )}
    </article>
  );
}, sameCard);

const CARD =
  'block rounded-xl border border-black/[0.08] bg-white/60 px-4 py-3 [contain-intrinsic-size:auto_96px] [content-visibility:auto] dark:border-white/[0.08] dark:bg-white/[0.03]';
const TIME = 'mr-auto flex items-center gap-1.5 text-[11px] text-neutral-400 dark:text-white/35';
const BODY = 'mt-1.5 text-[13px]';
const ICON_BUTTON = 'rounded-md p-1.5 transition-colors hover:bg-black/[0.05] dark:hover:bg-white/[0.08]';
const QUIET = 'text-neutral-400 dark:text-white/40';

// The icons' rules are made when the first card is drawn, not when the module loads.
let buttonLooks: { poor: string; flag: string; copy: string; remove: string } | null = null;
function buttons() {
  buttonLooks ??= {
    poor: `${ICON_BUTTON} text-orange-500 ${iconBeforeClass(thumbsDownIcon, true)}`,
    flag: `${ICON_BUTTON} ${QUIET} hover:text-orange-500 ${iconBeforeClass(thumbsDownIcon)}`,
    copy: `${ICON_BUTTON} ${QUIET} hover:text-neutral-700 dark:hover:text-white/80 ${iconBeforeClass(copyIcon)}`,
    remove: `${ICON_BUTTON} ${QUIET} hover:text-red-500 ${iconBeforeClass(trashIcon)}`,
  };
  return buttonLooks;
}

function ChatSummary({ record, onExpand }: { record: HistoryRecord; onExpand: () => void }): ReactElement {
  const turns = record.chatTurns ?? [];
  return (
    <button type="button" data-testid="chat-summary" onClick={onExpand} className="block w-full text-left">
      <div className="truncate text-[11px] text-neutral-500 dark:text-white/45">{record.rawText}</div>
      <div data-testid="chat-answer" className="mt-0.5 line-clamp-2 min-h-[1.5em] text-[13px] break-words">
        {lastAssistantTurn(turns)}
      </div>
      <div className="mt-1 text-[11px] text-indigo-500 dark:text-indigo-300">点击查看完整对话 ({turns.length} 条)</div>
    </button>
  );
}

function ChatTurns({ turns, onCollapse }: { turns: readonly ChatTurn[]; onCollapse: () => void }): ReactElement {
  return (
    <div data-testid="chat-turns" className="flex flex-col gap-2">
      {turns.map((turn, index) => {
        const user = turn.role === 'user';
        return (
          <div key={index} data-role={user ? 'user' : 'assistant'} className={classNames('flex flex-col', user ? 'items-end' : 'items-start')}>
            <span className="mb-0.5 text-[10px] text-neutral-400 dark:text-white/35">{user ? '你' : 'AI'}</span>
            <div
              className={classNames(
                'max-w-[90%] rounded-xl px-3 py-1.5 text-[12px] break-words whitespace-pre-wrap',
                user ? 'bg-emerald-500/15' : 'bg-black/[0.05] dark:bg-white/[0.07]',
              )}
            >
              {turn.content}
            </div>
          </div>
        );
      })}
      <button type="button" onClick={onCollapse} className="self-start text-[11px] text-neutral-500 hover:text-neutral-800 dark:text-white/45 dark:hover:text-white/80">
        收起
      </button>
    </div>
  );
}
