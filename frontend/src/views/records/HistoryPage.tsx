import { memo, useCallback, useState, type ReactElement } from 'react';
import { AudioLines, Copy, MessageCircle, Shield, ThumbsDown, Trash2 } from 'lucide-react';
import type { ChatTurn, HistoryRecord } from '../../bridge/types';
import { classNames } from '../../lib/classNames';
import { useTimerSlot } from '../../lib/useTimerSlot';
import { useConfigStore } from '../../stores/config';
import { writeFromStored } from '../../stores/settingsWriter';
import { withoutRecord, withPoorQualityToggled } from './listEdits';
import { formatRelativeTime } from './relativeTime';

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
  // Whole seconds: the cards are redrawn only when what they show may have changed, not at
  // every render of the page (a copy marker, an expansion).
  const now = Math.floor(Date.now() / 1000) * 1000;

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
          {records.map((record) => (
            <RecordCard
              key={record.id}
              record={record}
              now={now}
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

interface RecordCardProps {
  record: HistoryRecord;
  now: number;
  copied: boolean;
  expanded: boolean;
  onCopy: (record: HistoryRecord) => void;
  onDelete: (id: string) => void;
  onTogglePoor: (id: string) => void;
  onExpand: (id: string | null) => void;
}

// Cards off screen are laid out lazily, but every record is rendered: the whole history is
// in the page (for finding a text) however long it gets.
const RecordCard = memo(function RecordCard({ record, now, copied, expanded, onCopy, onDelete, onTogglePoor, onExpand }: RecordCardProps): ReactElement {
  const poor = record.poorQuality === true;
  const chat = record.recordType === 'chat';
  return (
    <article
      data-testid="history-record"
      data-record-id={record.id}
      className="rounded-xl border border-black/[0.08] bg-white/60 px-4 py-3 [contain-intrinsic-size:auto_96px] [content-visibility:auto] dark:border-white/[0.08] dark:bg-white/[0.03]"
    >
      <div className="flex items-center justify-between">
        <div className="flex items-center gap-1.5 text-[11px] text-neutral-400 dark:text-white/35">
          {chat && <MessageCircle size={12} className="text-emerald-500" aria-label="对话" />}
          <span data-testid="record-time">{formatRelativeTime(record.createdAt, now)}</span>
        </div>
        <div className="flex items-center gap-0.5">
          <IconButton
            label={poor ? '取消质量不佳标记' : '反馈质量不佳'}
            pressed={poor}
            onClick={() => onTogglePoor(record.id)}
            className={poor ? 'text-orange-500' : 'text-neutral-400 hover:text-orange-500 dark:text-white/40'}
          >
            <ThumbsDown size={14} fill={poor ? 'currentColor' : 'none'} aria-hidden />
          </IconButton>
          <IconButton label="复制" onClick={() => onCopy(record)} className="text-neutral-400 hover:text-neutral-700 dark:text-white/40 dark:hover:text-white/80">
            <Copy size={14} aria-hidden />
          </IconButton>
          <IconButton label="删除记录" onClick={() => onDelete(record.id)} className="text-neutral-400 hover:text-red-500 dark:text-white/40">
            <Trash2 size={14} aria-hidden />
          </IconButton>
        </div>
      </div>
      <div className="mt-1.5">
        {copied ? (
          <div className="text-[13px] text-emerald-600 dark:text-emerald-400">已复制！</div>
        ) : chat ? (
          expanded ? (
            <ChatTurns turns={record.chatTurns ?? []} onCollapse={() => onExpand(null)} />
          ) : (
            <ChatSummary record={record} onExpand={() => onExpand(record.id)} />
          )
        ) : (
          <div data-testid="record-text" className="text-[13px] break-words whitespace-pre-wrap">
            {record.injectedText}
          </div>
        )}
      </div>
    </article>
  );
});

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

function IconButton({
  label,
  onClick,
  className,
  pressed,
  children,
}: {
  label: string;
  onClick: () => void;
  className: string;
  pressed?: boolean;
  children: ReactElement;
}): ReactElement {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={pressed}
      onClick={onClick}
      className={classNames('rounded-md p-1.5 transition-colors hover:bg-black/[0.05] dark:hover:bg-white/[0.08]', className)}
    >
      {children}
    </button>
  );
}
