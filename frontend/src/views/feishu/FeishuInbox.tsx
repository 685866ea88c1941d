import { useCallback, useEffect, useRef, useState, type ReactElement } from 'react';
import { CheckSquare, Loader2, MinusCircle, RefreshCw, Send, Sparkles, Square } from 'lucide-react';
import { feishuFetchInbox, feishuGenerateReply, feishuSendReply } from '../../bridge/commands';
import type { InboxCard, LarkMessage } from '../../bridge/types';
import { classNames } from '../../lib/classNames';
import { cardTime, initialOf } from './feishuTime';
import { failureText } from './larkAuth';
import { MessageMarkdown } from './MessageMarkdown';

type ChatSet = ReadonlySet<string>;

function withMember(set: ChatSet, chatId: string, present: boolean): ChatSet {
  if (set.has(chatId) === present) return set;
  const next = new Set(set);
  if (present) next.add(chatId);
  else next.delete(chatId);
  return next;
}

function withoutKey(map: Readonly<Record<string, string>>, chatId: string): Record<string, string> {
  const { [chatId]: _removed, ...rest } = map;
  return rest;
}

/**
 * The chats where someone else wrote last, recently, and the user has not answered: drafts
 * made by the language model to edit and send, one by one or several at once. Drafts, marks
 * and the selection belong to chat ids and outlive a reload.
 */
export function FeishuInbox({ userOpenId }: { userOpenId: string }): ReactElement {
  const [cards, setCards] = useState<InboxCard[]>([]);
  const [loading, setLoading] = useState(false);
  const [drafts, setDrafts] = useState<Record<string, string>>({});
  const [noReply, setNoReply] = useState<ChatSet>(new Set());
  const [generating, setGenerating] = useState<ChatSet>(new Set());
  const [sending, setSending] = useState<ChatSet>(new Set());
  const [selection, setSelection] = useState<ChatSet>(new Set());
  const [error, setError] = useState('');
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  // Answers that come after the tab has gone change nothing.
  const ifLive = (apply: () => void) => {
    if (live.current) apply();
  };

  const load = useCallback(async () => {
    if (userOpenId === '') return;
    setLoading(true);
    setError('');
    try {
      const loaded = await feishuFetchInbox(userOpenId);
      ifLive(() => setCards(loaded));
    } catch (failure) {
      ifLive(() => setError(failureText(failure)));
    } finally {
      ifLive(() => setLoading(false));
    }
  }, [userOpenId]);

  useEffect(() => {
    void load();
  }, [load]);

  const draftFor = async (card: InboxCard) => {
    const chatId = card.chatId;
    setGenerating((set) => withMember(set, chatId, true));
    setNoReply((set) => withMember(set, chatId, false));
    setError('');
    try {
      const reply = await feishuGenerateReply(card.messages, userOpenId);
      const draft = typeof reply?.draft === 'string' ? reply.draft : '';
      // An empty draft means no reply is needed; an earlier draft stays.
      if (draft.trim() !== '') ifLive(() => setDrafts((map) => ({ ...map, [chatId]: draft })));
      else ifLive(() => setNoReply((set) => withMember(set, chatId, true)));
    } catch (failure) {
      ifLive(() => setError(failureText(failure)));
    } finally {
      ifLive(() => setGenerating((set) => withMember(set, chatId, false)));
    }
  };

  const draftSelected = () => Promise.all(cards.filter((card) => selection.has(card.chatId)).map(draftFor));

  const send = async (chatId: string) => {
    const text = drafts[chatId];
    if (text === undefined || text.trim() === '') return;
    setSending((set) => withMember(set, chatId, true));
    try {
      await feishuSendReply(chatId, text);
      ifLive(() => {
        setDrafts((map) => withoutKey(map, chatId));
        setCards((list) => list.filter((card) => card.chatId !== chatId));
      });
    } catch (failure) {
      ifLive(() => setError(failureText(failure)));
    } finally {
      ifLive(() => setSending((set) => withMember(set, chatId, false)));
    }
  };

  const allSelected = cards.length > 0 && selection.size === cards.length;
  const toggleAll = () => setSelection(allSelected ? new Set() : new Set(cards.map((card) => card.chatId)));
  const openDraft = (chatId: string) => setDrafts((map) => ({ ...map, [chatId]: '' }));

  return (
    <div data-testid="feishu-inbox" className="flex h-full flex-col">
      <div className="flex shrink-0 items-center justify-between border-b border-black/[0.06] px-[14px] py-2 dark:border-white/[0.06]">
        <div className="flex items-center gap-2">
          <button type="button" aria-label="全选" aria-pressed={allSelected} onClick={toggleAll} className="text-neutral-400 dark:text-white/40">
            {allSelected ? <CheckSquare size={15} className="text-indigo-500" /> : <Square size={15} />}
          </button>
          <span className="text-[13px] font-semibold">待回复</span>
          {cards.length > 0 && <span className="text-[13px] font-semibold text-indigo-500">({cards.length})</span>}
        </div>
        <div className="flex items-center gap-2">
          {selection.size > 0 && (
            <button
              type="button"
              onClick={() => void draftSelected()}
              className="flex items-center gap-1 rounded-[7px] bg-indigo-500 px-2.5 py-1 text-[12px] font-medium text-white hover:bg-indigo-600"
            >
              <Sparkles size={13} aria-hidden />
              批量 AI 生成 ({selection.size})
            </button>
          )}
          <IconButton label="刷新" onClick={() => void load()}>
            <RefreshCw size={14} />
          </IconButton>
        </div>
      </div>

      <div className="scrollbar-thin flex min-h-0 flex-1 flex-col gap-[10.5px] overflow-y-auto p-[14px]">
        {loading ? (
          <div className="flex flex-1 items-center justify-center" data-testid="inbox-loading">
            <Loader2 size={18} className="animate-spin text-neutral-400" aria-hidden />
          </div>
        ) : cards.length === 0 ? (
          <div className="flex flex-1 flex-col items-center justify-center gap-1 text-center">
            <div className="text-[14px] text-neutral-500 dark:text-white/60">暂无待回复消息</div>
            <div className="text-[12px] text-neutral-400 dark:text-white/35">48 小时内对方发送的未回复消息会显示在这里</div>
          </div>
        ) : (
          cards.map((card) => (
            <InboxCardView
              key={card.chatId}
              card={card}
              userOpenId={userOpenId}
              selected={selection.has(card.chatId)}
              draft={drafts[card.chatId]}
              noReply={noReply.has(card.chatId)}
              generating={generating.has(card.chatId)}
              sending={sending.has(card.chatId)}
              onToggle={() => setSelection((set) => withMember(set, card.chatId, !set.has(card.chatId)))}
              onDraft={() => void draftFor(card)}
              onEdit={(text) => setDrafts((map) => ({ ...map, [card.chatId]: text }))}
              onManual={() => openDraft(card.chatId)}
              onFillIn={() => {
                setNoReply((set) => withMember(set, card.chatId, false));
                openDraft(card.chatId);
              }}
              onCancel={() => setDrafts((map) => withoutKey(map, card.chatId))}
              onSend={() => void send(card.chatId)}
            />
          ))
        )}
      </div>

      {error !== '' && (
        <div data-testid="inbox-error" className="shrink-0 bg-red-500/10 px-[14px] py-2 text-[12px] break-words text-red-500">
          {error}
        </div>
      )}
    </div>
  );
}

interface InboxCardViewProps {
  card: InboxCard;
  userOpenId: string;
  selected: boolean;
  draft: string | undefined;
  noReply: boolean;
  generating: boolean;
  sending: boolean;
  onToggle: () => void;
  onDraft: () => void;
  onEdit: (text: string) => void;
  onManual: () => void;
  onFillIn: () => void;
  onCancel: () => void;
  onSend: () => void;
}

const SMALL_BUTTON =
  'flex items-center gap-1 rounded-[7px] px-2 py-1 text-[12px] text-neutral-500 hover:bg-black/[0.04] disabled:opacity-50 dark:text-white/60 dark:hover:bg-white/[0.06]';

function InboxCardView(props: InboxCardViewProps): ReactElement {
  const { card, userOpenId, selected, draft, noReply, generating, sending } = props;
  const newest = card.messages[0];
  // The three newest, oldest first.
  const preview = card.messages.slice(0, 3).reverse();
  return (
    <div
      data-testid="inbox-card"
      data-chat={card.chatId}
      className={classNames(
        'shrink-0 rounded-[10.5px] border p-[10.5px]',
        selected ? 'border-indigo-500/50 bg-indigo-500/[0.05]' : 'border-black/[0.08] bg-white/60 dark:border-white/[0.08] dark:bg-white/[0.03]',
      )}
    >
      <div className="flex items-center gap-2">
        <button type="button" aria-label="选择" aria-pressed={selected} onClick={props.onToggle} className="text-neutral-400 dark:text-white/40">
          {selected ? <CheckSquare size={15} className="text-indigo-500" /> : <Square size={15} />}
        </button>
        <span className="flex size-[31.5px] shrink-0 items-center justify-center rounded-full bg-indigo-500/15 text-[13px] font-semibold text-indigo-600 dark:text-indigo-300">
          {initialOf(card.chatName)}
        </span>
        <span className="min-w-0 flex-1 truncate text-[13px] font-semibold">{card.chatName}</span>
        {newest && (
          <span data-testid="card-time" className="shrink-0 text-[11px] text-neutral-400 dark:text-white/35">
            {cardTime(newest.timestamp)}
          </span>
        )}
      </div>
      <div className="mt-2 flex flex-col gap-1.5 pl-[54px]">
        {preview.map((message) => (
          <PreviewBubble key={message.messageId} message={message} own={userOpenId !== '' && message.senderId === userOpenId} />
        ))}
      </div>
      <div className="mt-2 pl-[54px]">
        {draft !== undefined ? (
          <div className="flex flex-col gap-1.5">
            <textarea
              rows={3}
              value={draft}
              placeholder="编辑回复..."
              onChange={(event) => props.onEdit(event.target.value)}
              className="w-full resize-none rounded-[7px] border border-indigo-500/40 bg-white/80 px-2 py-1.5 text-[13px] outline-none focus:border-indigo-500 dark:bg-white/[0.04]"
            />
            <div className="flex items-center justify-between">
              <button type="button" disabled={generating} onClick={props.onDraft} className={SMALL_BUTTON}>
                {generating ? <Loader2 size={13} className="animate-spin" aria-hidden /> : <Sparkles size={13} aria-hidden />}
                重新生成
              </button>
              <div className="flex items-center gap-1.5">
                <button type="button" onClick={props.onCancel} className={SMALL_BUTTON}>
                  取消
                </button>
                <button
                  type="button"
                  disabled={sending || draft.trim() === ''}
                  onClick={props.onSend}
                  className="flex items-center gap-1 rounded-[7px] bg-indigo-500 px-2.5 py-1 text-[12px] font-medium text-white hover:bg-indigo-600 disabled:opacity-50"
                >
                  {sending ? <Loader2 size={13} className="animate-spin" aria-hidden /> : <Send size={13} aria-hidden />}
                  发送
                </button>
              </div>
            </div>
          </div>
        ) : noReply ? (
          <div className="flex items-center gap-1.5">
            <span className="flex items-center gap-1 rounded-full bg-neutral-500/10 px-2 py-0.5 text-[12px] text-neutral-500 dark:text-white/50">
              <MinusCircle size={12} aria-hidden />
              AI 建议无需回复
            </span>
            <button type="button" disabled={generating} onClick={props.onDraft} aria-label="重新生成" className={SMALL_BUTTON}>
              {generating ? <Loader2 size={13} className="animate-spin" aria-hidden /> : '重新生成'}
            </button>
            <button type="button" onClick={props.onFillIn} className={classNames(SMALL_BUTTON, 'text-indigo-500 dark:text-indigo-400')}>
              手动填写
            </button>
          </div>
        ) : (
          <div className="flex items-center gap-1.5">
            <button type="button" disabled={generating} onClick={props.onDraft} className={SMALL_BUTTON}>
              {generating ? <Loader2 size={13} className="animate-spin" aria-hidden /> : <Sparkles size={13} aria-hidden />}
              {generating ? '生成中…' : 'AI 生成回复'}
            </button>
            <button type="button" onClick={props.onManual} className={SMALL_BUTTON}>
              手动回复
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

function PreviewBubble({ message, own }: { message: LarkMessage; own: boolean }): ReactElement {
  return (
    <div className={classNames('flex', own ? 'justify-end' : 'justify-start')}>
      <div
        data-testid="preview-bubble"
        className={classNames(
          'max-w-[85%] rounded-[10.5px] px-2.5 py-1.5 text-[12px] break-words',
          own ? 'bg-indigo-500/15 text-neutral-900 dark:text-white' : 'bg-black/[0.05] dark:bg-white/[0.06]',
        )}
      >
        {!own && (
          <span data-testid="preview-sender" className="mr-1 text-[11px] font-medium opacity-60">
            {message.senderName}
          </span>
        )}
        <MessageMarkdown content={message.content} isMarkdown={message.isMarkdown} className="inline [&>*:first-child]:inline" />
      </div>
    </div>
  );
}

export function IconButton({ label, onClick, active = false, children }: { label: string; onClick: () => void; active?: boolean; children: ReactElement }): ReactElement {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      onClick={onClick}
      className={classNames(
        'flex size-[26px] items-center justify-center rounded-[7px] hover:bg-black/[0.05] dark:hover:bg-white/[0.08]',
        active ? 'text-indigo-500 dark:text-indigo-400' : 'text-neutral-500 dark:text-white/50',
      )}
    >
      {children}
    </button>
  );
}
