import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type ReactElement } from 'react';
import { Bug, Loader2, LogOut, RefreshCw, Search, Send, Sparkles, SquareTerminal, UserPlus } from 'lucide-react';
import {
  feishuFetchMessages,
  feishuGenerateReply,
  feishuListChats,
  feishuSearchContacts,
  feishuSendReply,
  feishuStartWatcher,
  feishuStopWatcher,
} from '../../bridge/commands';
import { listen } from '../../bridge/ipc';
import type { ChatInfo, LarkMessage } from '../../bridge/types';
import { classNames } from '../../lib/classNames';
import { FeishuInbox, IconButton } from './FeishuInbox';
import { captionTime, initialOf } from './feishuTime';
import { failureText, fetchLarkAuthStatus, maskedRaw, type LarkAuthStatus } from './larkAuth';
import { MessageMarkdown } from './MessageMarkdown';
import { TerminalView } from './TerminalView';

/** How many of a chat's most recent messages are shown. */
export const MESSAGE_LIMIT = 20;
export const SEND_SCOPE_COMMAND = 'lark-cli auth login --scope "im:message.send_as_user"';

type Tab = 'chats' | 'inbox';

const ignore = () => undefined;

/**
 * The Feishu assistant: the user's chats with one chat's recent messages and a composer, a
 * contact search, and the inbox of chats awaiting a reply. While it is open the native
 * watcher runs and announces new messages.
 */
export function FeishuChats({ onSwitchApp }: { onSwitchApp?: () => void }): ReactElement {
  const [tab, setTab] = useState<Tab>('chats');
  const [chats, setChats] = useState<ChatInfo[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [messages, setMessages] = useState<LarkMessage[]>([]);
  const [chatsLoading, setChatsLoading] = useState(true);
  const [messagesLoading, setMessagesLoading] = useState(false);
  const [error, setError] = useState('');
  const [terminalOpen, setTerminalOpen] = useState(false);
  const [diagnostics, setDiagnostics] = useState<LarkAuthStatus | null>(null);
  const [diagnosticsOpen, setDiagnosticsOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<ChatInfo[]>([]);
  const [searching, setSearching] = useState(false);
  const [userOpenId, setUserOpenId] = useState('');
  const [draft, setDraft] = useState('');
  const [generating, setGenerating] = useState(false);
  const [sending, setSending] = useState(false);

  const live = useRef(true);
  const ifLive = (apply: () => void) => {
    if (live.current) apply();
  };
  const chatsRef = useRef(chats);
  chatsRef.current = chats;
  const latestMessagesRequest = useRef(0);

  const loadChats = useCallback(async () => {
    setChatsLoading(true);
    setError('');
    try {
      const list = await feishuListChats();
      if (!live.current) return;
      setChats(list);
      if (list.length > 0) setSelected((current) => current ?? list[0].chatId);
    } catch (failure) {
      if (live.current) setError(failureText(failure));
    } finally {
      if (live.current) setChatsLoading(false);
    }
  }, []);

  // Only the latest request's answer is taken: a late one for another chat would replace
  // the shown conversation.
  const loadMessages = useCallback(async (chatId: string) => {
    const request = ++latestMessagesRequest.current;
    const isLatest = () => live.current && request === latestMessagesRequest.current;
    setMessagesLoading(true);
    const name = chatsRef.current.find((chat) => chat.chatId === chatId)?.name;
    try {
      const list = await feishuFetchMessages(chatId, MESSAGE_LIMIT, name);
      if (isLatest()) setMessages(list);
    } catch (failure) {
      if (isLatest()) setError(failureText(failure));
    } finally {
      if (isLatest()) setMessagesLoading(false);
    }
  }, []);

  useEffect(() => {
    live.current = true;
    void loadChats();
    feishuStartWatcher().catch(ignore);
    fetchLarkAuthStatus().then((status) => {
      if (live.current && status.user_open_id !== '') setUserOpenId(status.user_open_id);
    }, ignore);
    const listening = listen<LarkMessage>('feishu:new-message', (message) => {
      if (!live.current) return;
      setMessages((list) => (list.some((known) => known.messageId === message.messageId) ? list : [...list, message]));
    });
    listening.catch((error: unknown) => console.error('[FeishuChats] listen feishu:new-message failed:', error));
    return () => {
      live.current = false;
      // The watcher stops once nothing listens to it any more.
      listening
        .then((unlisten) => unlisten(), ignore)
        .then(() => feishuStopWatcher())
        .catch(ignore);
    };
  }, [loadChats]);

  useEffect(() => {
    if (selected === null) return;
    void loadMessages(selected);
    setDraft('');
  }, [selected, loadMessages]);

  const shown = selected === null ? [] : messages.filter((message) => message.chatId === selected);

  const generate = async () => {
    if (selected === null || shown.length === 0) return;
    setGenerating(true);
    setError('');
    try {
      const reply = await feishuGenerateReply(shown, userOpenId);
      const text = typeof reply?.draft === 'string' ? reply.draft : '';
      if (text.trim() !== '') ifLive(() => setDraft(text));
    } catch (failure) {
      ifLive(() => setError(failureText(failure)));
    } finally {
      ifLive(() => setGenerating(false));
    }
  };

  const send = async () => {
    if (selected === null || draft.trim() === '') return;
    const chatId = selected;
    setSending(true);
    setError('');
    try {
      await feishuSendReply(chatId, draft);
      ifLive(() => setDraft(''));
      if (live.current) void loadMessages(chatId);
    } catch (failure) {
      ifLive(() => setError(failureText(failure)));
    } finally {
      ifLive(() => setSending(false));
    }
  };

  const showDiagnostics = async () => {
    try {
      const status = await fetchLarkAuthStatus();
      ifLive(() => {
        setDiagnostics(status);
        setDiagnosticsOpen(true);
      });
    } catch (failure) {
      ifLive(() => setError(failureText(failure)));
    }
  };

  const addChat = (chat: ChatInfo) => {
    setChats((list) => (list.some((known) => known.chatId === chat.chatId) ? list : [...list, chat]));
    setSelected(chat.chatId);
    setResults([]);
    setQuery('');
    setTab('chats');
  };

  const search = async () => {
    const text = query.trim();
    if (text === '') return;
    // An open_id names one user: the one-to-one chat with them, without a search.
    if (text.startsWith('ou_')) {
      addChat({ chatId: text, name: text, chatType: 'p2p', unreadCount: 0 });
      return;
    }
    setSearching(true);
    setError('');
    try {
      const found = await feishuSearchContacts(text);
      ifLive(() => setResults(found));
    } catch (failure) {
      ifLive(() => setError(failureText(failure)));
    } finally {
      ifLive(() => setSearching(false));
    }
  };

  const selectedName = chats.find((chat) => chat.chatId === selected)?.name ?? '';

  return (
    <div data-testid="feishu-chats" className="flex h-full flex-col">
      <div role="tablist" className="flex shrink-0 items-center border-b border-black/[0.06] px-[14px] dark:border-white/[0.06]">
        <TabButton active={tab === 'chats'} onClick={() => setTab('chats')}>
          会话
        </TabButton>
        <TabButton active={tab === 'inbox'} onClick={() => setTab('inbox')}>
          待回复
        </TabButton>
        <div className="ml-auto flex items-center gap-1">
          {onSwitchApp && (
            <IconButton label="切换应用" onClick={onSwitchApp}>
              <LogOut size={14} />
            </IconButton>
          )}
          <IconButton label="诊断信息" onClick={() => void showDiagnostics()}>
            <Bug size={14} />
          </IconButton>
          <IconButton label="终端" active={terminalOpen} onClick={() => setTerminalOpen((open) => !open)}>
            <SquareTerminal size={14} />
          </IconButton>
        </div>
      </div>

      <div className={classNames('min-h-0 flex-1', tab === 'chats' ? 'flex' : 'hidden')} data-testid="chats-tab">
        <ChatList
          chats={chats}
          loading={chatsLoading}
          selected={selected}
          query={query}
          results={results}
          searching={searching}
          onRefresh={() => void loadChats()}
          onSelect={setSelected}
          onQuery={setQuery}
          onSearch={() => void search()}
          onClearSearch={() => {
            setQuery('');
            setResults([]);
          }}
          onAdd={addChat}
        />
        <div className="flex min-w-0 flex-1 flex-col">
          <div className="flex h-[38px] shrink-0 items-center justify-between border-b border-black/[0.06] px-[14px] dark:border-white/[0.06]">
            <span data-testid="conversation-title" className="truncate text-[13px] font-semibold">
              {selectedName}
            </span>
            {selected !== null && (
              <IconButton label="刷新消息" onClick={() => void loadMessages(selected)}>
                <RefreshCw size={14} />
              </IconButton>
            )}
          </div>
          {selected !== null ? (
            <>
              {diagnosticsOpen && diagnostics !== null && (
                <DiagnosticsPanel status={diagnostics} onClose={() => setDiagnosticsOpen(false)} />
              )}
              <MessageList messages={shown} loading={messagesLoading} userOpenId={userOpenId} />
              <Composer
                draft={draft}
                generating={generating}
                sending={sending}
                onDraft={setDraft}
                onGenerate={() => void generate()}
                onSend={() => void send()}
              />
            </>
          ) : (
            <div className="flex flex-1 items-center justify-center text-[13px] text-neutral-500 dark:text-white/50">选择一个会话</div>
          )}
          {terminalOpen && (
            <TerminalView className="h-[168px] shrink-0 overflow-hidden border-t border-black/[0.08] bg-[#0d0d11] p-1.5 dark:border-white/[0.08]" />
          )}
          {error !== '' && <ErrorArea text={error} />}
        </div>
      </div>
      <div className={classNames('min-h-0 flex-1', tab === 'inbox' ? 'block' : 'hidden')} data-testid="inbox-tab">
        <FeishuInbox userOpenId={userOpenId} />
      </div>
    </div>
  );
}

function TabButton({ active, onClick, children }: { active: boolean; onClick: () => void; children: string }): ReactElement {
  return (
    <button
      type="button"
      role="tab"
      aria-selected={active}
      onClick={onClick}
      className={classNames(
        '-mb-px border-b-2 px-3 py-2.5 text-[13px] font-medium',
        active ? 'border-indigo-500 text-indigo-600 dark:text-indigo-400' : 'border-transparent text-neutral-500 hover:text-neutral-800 dark:text-white/50 dark:hover:text-white/80',
      )}
    >
      {children}
    </button>
  );
}

interface ChatListProps {
  chats: ChatInfo[];
  loading: boolean;
  selected: string | null;
  query: string;
  results: ChatInfo[];
  searching: boolean;
  onRefresh: () => void;
  onSelect: (chatId: string) => void;
  onQuery: (text: string) => void;
  onSearch: () => void;
  onClearSearch: () => void;
  onAdd: (chat: ChatInfo) => void;
}

function ChatList(props: ChatListProps): ReactElement {
  const { chats, loading, selected, query, results, searching } = props;
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') props.onSearch();
    else if (event.key === 'Escape') props.onClearSearch();
  };
  return (
    <div className="flex w-[220px] shrink-0 flex-col border-r border-black/[0.06] dark:border-white/[0.06]">
      <div className="flex h-[38px] shrink-0 items-center justify-between px-[14px]">
        <span className="text-[12px] font-semibold text-neutral-500 dark:text-white/60">会话</span>
        <IconButton label="刷新会话" onClick={props.onRefresh}>
          <RefreshCw size={13} />
        </IconButton>
      </div>
      <div className="mx-[10.5px] mb-2 flex items-center gap-1.5 rounded-[7px] border border-black/[0.08] bg-white/70 px-2 py-1 dark:border-white/10 dark:bg-white/[0.04]">
        <Search size={12} className="shrink-0 text-neutral-400" aria-hidden />
        <input
          value={query}
          placeholder="搜索联系人 / ou_..."
          onChange={(event) => props.onQuery(event.target.value)}
          onKeyDown={onKeyDown}
          className="min-w-0 flex-1 bg-transparent text-[12px] outline-none"
        />
        {searching ? (
          <Loader2 size={12} className="shrink-0 animate-spin text-neutral-400" aria-label="搜索中" />
        ) : (
          query !== '' && (
            <button type="button" aria-label="搜索" onClick={props.onSearch} className="shrink-0 text-neutral-400 hover:text-indigo-500">
              <Search size={12} />
            </button>
          )
        )}
      </div>
      {results.length > 0 && (
        <div data-testid="search-results" className="mx-[10.5px] mb-2 flex flex-col gap-0.5 border-b border-black/[0.06] pb-2 dark:border-white/[0.06]">
          {results.map((result) => (
            <div key={result.chatId} className="flex items-center gap-2 rounded-[7px] px-1.5 py-1">
              <span className="flex size-[21px] shrink-0 items-center justify-center rounded-full bg-indigo-500/15 text-[11px] font-semibold text-indigo-600 dark:text-indigo-300">
                {initialOf(result.name)}
              </span>
              <span className="min-w-0 flex-1 truncate text-[12px]">{result.name}</span>
              <button type="button" aria-label="添加" title="添加" onClick={() => props.onAdd(result)} className="shrink-0 text-neutral-400 hover:text-indigo-500">
                <UserPlus size={13} />
              </button>
            </div>
          ))}
        </div>
      )}
      <div data-testid="chat-list" className="scrollbar-thin flex min-h-0 flex-1 flex-col gap-0.5 overflow-y-auto px-[10.5px] pb-2">
        {loading ? (
          <div className="flex justify-center py-4">
            <Loader2 size={16} className="animate-spin text-neutral-400" aria-hidden />
          </div>
        ) : chats.length === 0 ? (
          <div className="py-4 text-center text-[12px] text-neutral-400 dark:text-white/40">暂无会话</div>
        ) : (
          chats.map((chat) => (
            <button
              key={chat.chatId}
              type="button"
              data-chat={chat.chatId}
              aria-current={chat.chatId === selected ? 'true' : undefined}
              onClick={() => props.onSelect(chat.chatId)}
              className={classNames(
                'flex w-full items-center gap-2 rounded-[7px] px-2 py-1.5 text-left',
                chat.chatId === selected ? 'bg-indigo-500/15 text-indigo-700 dark:text-indigo-200' : 'hover:bg-black/[0.04] dark:hover:bg-white/[0.05]',
              )}
            >
              <span className="flex size-[28px] shrink-0 items-center justify-center rounded-full bg-indigo-500/15 text-[12px] font-semibold text-indigo-600 dark:text-indigo-300">
                {initialOf(chat.name)}
              </span>
              <span className="flex min-w-0 flex-col">
                <span className="truncate text-[13px] font-medium">{chat.name}</span>
                <span className="text-[11px] text-neutral-400 dark:text-white/40">{chat.chatType === 'p2p' ? '单聊' : '群聊'}</span>
              </span>
            </button>
          ))
        )}
      </div>
    </div>
  );
}

function DiagnosticsPanel({ status, onClose }: { status: LarkAuthStatus; onClose: () => void }): ReactElement {
  return (
    <div data-testid="diagnostics" className="flex shrink-0 gap-2 border-b border-amber-500/20 bg-amber-500/10 px-[14px] py-2">
      <div className="flex min-w-0 flex-1 flex-col gap-0.5 font-mono text-[11px]">
        <div>cli: {status.cli ? status.cli : '未找到'}</div>
        <div>
          identity:{' '}
          {status.logged_in ? (
            <span className="text-emerald-600 dark:text-emerald-400">user ✓</span>
          ) : (
            <span className="text-red-500">bot ✗（需要重新 lark-cli auth login）</span>
          )}
        </div>
        <div className="break-all whitespace-pre-wrap">raw: {maskedRaw(status.raw)}</div>
      </div>
      <button type="button" onClick={onClose} className="self-start text-[11px] text-amber-700 hover:underline dark:text-amber-400">
        关闭
      </button>
    </div>
  );
}

function MessageList({ messages, loading, userOpenId }: { messages: LarkMessage[]; loading: boolean; userOpenId: string }): ReactElement {
  return (
    <div data-testid="message-list" className="scrollbar-thin flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto p-[17.5px]">
      {loading ? (
        <div className="flex flex-1 items-center justify-center">
          <Loader2 size={18} className="animate-spin text-neutral-400" aria-hidden />
        </div>
      ) : messages.length === 0 ? (
        <div className="flex flex-1 items-center justify-center text-[13px] text-neutral-400 dark:text-white/40">暂无消息</div>
      ) : (
        messages.map((message) => {
          const own = userOpenId !== '' && message.senderId === userOpenId;
          return (
            <div key={message.messageId} data-testid="message" className={classNames('flex flex-col gap-1', own ? 'items-end' : 'items-start')}>
              <span data-testid="message-caption" className="text-[11px] text-neutral-400 dark:text-white/40">
                {own ? '我' : message.senderName} · {captionTime(message.timestamp)}
              </span>
              <div
                className={classNames(
                  'max-w-[72%] rounded-[10.5px] px-3 py-2 text-[13px] break-words',
                  own ? 'bg-indigo-500 text-white' : 'bg-black/[0.05] dark:bg-white/[0.07]',
                )}
              >
                <MessageMarkdown content={message.content} isMarkdown={message.isMarkdown} />
              </div>
            </div>
          );
        })
      )}
    </div>
  );
}

interface ComposerProps {
  draft: string;
  generating: boolean;
  sending: boolean;
  onDraft: (text: string) => void;
  onGenerate: () => void;
  onSend: () => void;
}

function Composer({ draft, generating, sending, onDraft, onGenerate, onSend }: ComposerProps): ReactElement {
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    // A plain Enter starts a new line.
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      onSend();
    }
  };
  return (
    <div className="flex shrink-0 flex-col gap-2 border-t border-black/[0.06] p-[10.5px] dark:border-white/[0.06]">
      <textarea
        rows={3}
        value={draft}
        placeholder="写回复… (Ctrl+Enter 发送)"
        onChange={(event) => onDraft(event.target.value)}
        onKeyDown={onKeyDown}
        className="w-full resize-none rounded-[7px] border border-black/[0.08] bg-white/80 px-2.5 py-2 text-[13px] outline-none focus:border-indigo-500/60 dark:border-white/10 dark:bg-white/[0.04]"
      />
      <div className="flex justify-end gap-2">
        <button
          type="button"
          disabled={generating}
          onClick={onGenerate}
          className="flex items-center gap-1 rounded-[7px] border border-black/[0.08] px-2.5 py-1 text-[12px] text-neutral-600 hover:bg-black/[0.04] disabled:opacity-50 dark:border-white/10 dark:text-white/70 dark:hover:bg-white/[0.06]"
        >
          {generating ? <Loader2 size={13} className="animate-spin" aria-hidden /> : <Sparkles size={13} aria-hidden />}
          AI 生成
        </button>
        <button
          type="button"
          disabled={sending || draft.trim() === ''}
          onClick={onSend}
          className="flex items-center gap-1 rounded-[7px] bg-indigo-500 px-3 py-1 text-[12px] font-medium text-white hover:bg-indigo-600 disabled:opacity-50"
        >
          {sending ? <Loader2 size={13} className="animate-spin" aria-hidden /> : <Send size={13} aria-hidden />}
          发送
        </button>
      </div>
    </div>
  );
}

function ErrorArea({ text }: { text: string }): ReactElement {
  return (
    <div data-testid="chats-error" className="shrink-0 bg-red-500/10 px-[14px] py-2 text-[12px]">
      <div className="break-words text-red-500">{text}</div>
      {text.includes('missing_scope') && (
        <div data-testid="scope-hint" className="mt-1 text-amber-600 dark:text-amber-400">
          权限不足：请在终端运行 <code className="rounded-[4px] bg-amber-500/15 px-1 font-mono">{SEND_SCOPE_COMMAND}</code> 重新授权，然后刷新页面。
        </div>
      )}
    </div>
  );
}
