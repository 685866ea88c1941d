import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactElement, type RefObject } from 'react';
import { motion } from 'motion/react';
import { Check, CheckCircle2, Copy, Loader2, MessageCircle, Send, ShieldAlert, Square, Trash2, X } from 'lucide-react';
import {
  abortToolExecution,
  clearChatHistory,
  floatingActivate,
  floatingDeactivate,
  sendChatMessage,
  toolConfirmResponse,
} from '../../bridge/commands';
import { subscribe } from '../../bridge/ipc';
import type {
  ChatDeltaEvent,
  SessionErrorEvent,
  SessionEvent,
  ToolConfirmRequestEvent,
  ToolExecutingEvent,
  ToolResultEvent,
  TranscriptChunk,
} from '../../bridge/types';
import { currentWindow } from '../../bridge/window';
import { classNames } from '../../lib/classNames';
import { startWindowDrag } from '../../lib/dragRegion';
import { currentMonitorLogicalSize } from '../../lib/placement';
import { useTimerSlot } from '../../lib/useTimerSlot';
import { appendHistoryRecord, buildChatRecord } from '../../session/history';
import { RecordingBars } from '../floating/RecordingBars';
import { ChatBubble } from './ChatBubble';
import {
  confirmationFrom,
  displayedTurns,
  initialChatState,
  isChatVisible,
  onSessionEvent,
  type ChatState,
} from './chatModel';
import { confirmationText, resultPreview, toolLabel } from './tools';

export const CHAT_WIDTH = 360;
export const CHAT_HEIGHT = 480;
export const ERROR_DISPLAY_MS = 5000;
export const RESULT_DISPLAY_MS = 3000;
export const COPY_NOTICE_MS = 2000;
export const TRANSCRIPT_CLEAR_DELAY_MS = 300;

type CopyState = 'idle' | 'copied' | 'failed';

const ignore = () => {};

/**
 * The assistant's chat: the conversation and the reply while it streams, the tool the
 * assistant runs, the question before a risky tool runs, and a field for typed messages. It
 * shows itself when a chat turn begins or has something to show and stays until closed; it
 * takes the keyboard only while the user types into it. Every finished turn is added to the
 * history.
 */
export function ChatWindow(): ReactElement {
  const [state, setState] = useState<ChatState>(initialChatState);
  // Events are handled one at a time in arrival order, each on the state the previous left.
  const stateRef = useRef(state);
  const update = (change: (current: ChatState) => ChatState): ChatState => {
    stateRef.current = change(stateRef.current);
    setState(stateRef.current);
    return stateRef.current;
  };
  const [inputText, setInputText] = useState('');
  const [copyState, setCopyState] = useState<CopyState>('idle');
  const errorTimer = useTimerSlot();
  const resultTimer = useTimerSlot();
  const copyTimer = useTimerSlot();
  const transcriptTimer = useTimerSlot();

  useEffect(() => {
    const stops = [
      subscribe<SessionEvent>('session:state_changed', (event) => {
        const outcome = onSessionEvent(stateRef.current, event);
        update(() => outcome.next);
        if (outcome.spokenTurnStarted) {
          transcriptTimer.cancel();
          abortToolExecution().catch(ignore);
          floatingDeactivate().catch(ignore);
        }
        if (outcome.recordHistory) {
          const record = buildChatRecord({
            chatHistory: outcome.recordHistory,
            durationSeconds: outcome.next.lastDurationSeconds ?? undefined,
          });
          appendHistoryRecord(record).catch((error: unknown) =>
            console.error('[ChatWindow] failed to save history record', error),
          );
        }
        if (outcome.clearTranscriptLater) {
          transcriptTimer.start(TRANSCRIPT_CLEAR_DELAY_MS, () => update((s) => ({ ...s, liveTranscript: '' })));
        }
      }),
      subscribe<TranscriptChunk>('stt:transcript_chunk', (chunk) => {
        if (stateRef.current.engaged) update((s) => ({ ...s, liveTranscript: s.liveTranscript + chunk.text }));
      }),
      // Not held back by `engaged`: a reply that streams while the window is hidden shows it.
      subscribe<ChatDeltaEvent>('chat:delta', (delta) =>
        update((s) => ({ ...s, streamingReply: delta.accumulated, runningTool: null })),
      ),
      subscribe<SessionErrorEvent>('session:error', (error) => {
        if (!stateRef.current.engaged) return;
        update((s) => ({ ...s, errorText: error.message }));
        errorTimer.start(ERROR_DISPLAY_MS, () => update((s) => ({ ...s, errorText: null })));
      }),
      subscribe<ToolConfirmRequestEvent>('tool:confirm_request', (request) =>
        update((s) => ({ ...s, runningTool: null, pendingConfirmation: confirmationFrom(request, confirmationText(request)) })),
      ),
      subscribe('tool:confirm_timeout', () => update((s) => ({ ...s, pendingConfirmation: null, runningTool: null }))),
      subscribe<ToolExecutingEvent>('tool:executing', (event) =>
        update((s) => ({ ...s, runningTool: event.tool_name, pendingConfirmation: null, lastToolResult: null })),
      ),
      subscribe<ToolResultEvent>('tool:result', (result) => {
        update((s) => ({ ...s, runningTool: null, lastToolResult: { name: result.tool_name, output: result.output } }));
        resultTimer.start(RESULT_DISPLAY_MS, () => update((s) => ({ ...s, lastToolResult: null })));
      }),
    ];
    // The timers keep their identity, and `update` reads only refs: subscribing once is enough.
    return () => stops.forEach((stop) => stop());
  }, []);

  const visible = isChatVisible(state);
  useWindowPresence(visible);

  const turns = displayedTurns(state);
  const messages = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const area = messages.current;
    if (area) area.scrollTop = area.scrollHeight;
  }, [state.liveTranscript, state.turns, state.streamingReply]);
  useEndKeptInView(messages);

  const send = () => {
    const text = inputText.trim();
    if (text === '' || stateRef.current.sending) return;
    setInputText('');
    update((s) => ({ ...s, sending: true, turns: [...s.turns, { role: 'user', content: text }], engaged: true }));
    sendChatMessage(text)
      .catch((error: unknown) => {
        console.error('[ChatWindow] send_chat_message failed', error);
        update((s) => ({ ...s, turns: s.turns.slice(0, -1) }));
      })
      .finally(() => update((s) => ({ ...s, sending: false })));
  };

  const answerConfirmation = (approved: boolean) => {
    const pending = stateRef.current.pendingConfirmation;
    if (!pending) return;
    update((s) => ({ ...s, runningTool: approved ? pending.toolName : null, pendingConfirmation: null }));
    toolConfirmResponse(pending.callId, approved).catch((error: unknown) =>
      console.error('[ChatWindow] tool_confirm_response failed', error),
    );
  };

  const stopTool = () => {
    abortToolExecution().catch(ignore);
    update((s) => ({ ...s, runningTool: null, pendingConfirmation: null }));
  };

  const clear = () => {
    clearChatHistory().catch(ignore);
    update((s) => ({ ...s, turns: [], streamingReply: '', savedTurnCount: 0, engaged: true }));
  };

  const close = () => {
    update((s) => ({ ...s, turns: [], engaged: false, streamingReply: '', savedTurnCount: 0 }));
    floatingDeactivate().catch(ignore);
  };

  const copy = async () => {
    const reply = [...displayedTurns(stateRef.current)].reverse().find((turn) => turn.role === 'assistant');
    let copied = true;
    try {
      await navigator.clipboard.writeText(reply?.content ?? '');
    } catch (error) {
      console.error('[ChatWindow] clipboard write failed:', error);
      copied = false;
    }
    setCopyState(copied ? 'copied' : 'failed');
    copyTimer.start(COPY_NOTICE_MS, () => setCopyState('idle'));
  };

  const onInputKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    // Enter that ends an input method's composition picks the characters; it sends nothing.
    if (event.key !== 'Enter' || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    send();
  };
  // The window refuses the keyboard until the field asks for it; a press in the field asks
  // too, since a window that cannot be focused may not report the field's focus first.
  const takeKeyboard = () => floatingActivate().catch(ignore);
  const releaseKeyboard = () => floatingDeactivate().catch(ignore);

  const showToolStrip = state.runningTool !== null || state.pendingConfirmation !== null;
  const showResultStrip = !showToolStrip && state.lastToolResult !== null;
  const busy = state.sessionState === 'recording' || state.sessionState === 'processing';

  return (
    <div data-view="ChatWindow" className="h-full w-full p-0">
      <motion.div
        data-testid="chat-panel"
        data-visible={visible}
        // No fade on mount: the page mounts in a hidden window, where that fade could stall
        // and leave the panel transparent for good once the window shows. The first render
        // already has the hidden opacity; showing fades in from it.
        initial={false}
        animate={{ opacity: visible ? 1 : 0 }}
        transition={visible ? { duration: 0.12, ease: 'easeOut' } : { duration: 0 }}
        className="flex h-full w-full flex-col overflow-hidden rounded-[14px] border border-white/[0.08] bg-[#1a1a1a] text-white"
      >
        <header
          onMouseDown={startWindowDrag}
          className="flex min-h-[40px] shrink-0 cursor-default select-none items-center gap-2 px-3"
        >
          <MessageCircle size={14} className="shrink-0 text-emerald-400" aria-hidden />
          <span className="shrink-0 text-[11px] text-white/60">daz</span>
          <span data-testid="chat-error" className="min-w-0 flex-1 truncate text-[11px] text-red-400">
            {state.errorText ?? ''}
          </span>
          {turns.length > 0 && (
            <button
              type="button"
              data-no-drag
              title="清空对话"
              aria-label="清空对话"
              onClick={clear}
              className="rounded-md p-1 text-white/40 hover:bg-white/10 hover:text-white/80"
            >
              <Trash2 size={13} />
            </button>
          )}
          <button
            type="button"
            data-no-drag
            aria-label="关闭"
            onClick={close}
            className="rounded-md p-1 text-white/40 hover:bg-white/10 hover:text-white/80"
          >
            <X size={14} />
          </button>
        </header>

        <div ref={messages} data-testid="chat-messages" className="scrollbar-hairline min-h-0 flex-1 overflow-y-auto px-3 py-2">
          {turns.length > 0 ? (
            <div className="flex flex-col gap-2.5">
              {turns.map((turn, index) => (
                <ChatBubble key={index} role={turn.role} content={turn.content} />
              ))}
            </div>
          ) : (
            <Welcome />
          )}
        </div>

        {busy && (
          <div data-testid="chat-status" className="flex shrink-0 items-center gap-2 px-3 py-1.5 text-[11px] text-white/50">
            {state.sessionState === 'recording' ? (
              <>
                <RecordingBars />
                <span>录音中…</span>
              </>
            ) : (
              <>
                <Loader2 size={12} className="animate-spin" aria-hidden />
                <span>处理中…</span>
              </>
            )}
          </div>
        )}

        {showToolStrip && <ToolStrip state={state} onAnswer={answerConfirmation} onStop={stopTool} />}

        {showResultStrip && state.lastToolResult && (
          <div data-testid="tool-result" className="flex shrink-0 items-start gap-2 bg-emerald-500/10 px-3 py-2 text-[12px]">
            <CheckCircle2 size={13} className="mt-0.5 shrink-0 text-emerald-400" aria-hidden />
            <span className="shrink-0 text-emerald-400">{toolLabel(state.lastToolResult.name)}</span>
            <span className="min-w-0 break-words text-white/60">{resultPreview(state.lastToolResult.output)}</span>
          </div>
        )}

        {!showToolStrip && !showResultStrip && (
          <div className="flex shrink-0 items-center gap-2 border-t border-white/[0.06] px-3 py-2">
            <input
              type="text"
              value={inputText}
              onChange={(event) => setInputText(event.target.value)}
              onKeyDown={onInputKeyDown}
              onFocus={takeKeyboard}
              onPointerDown={takeKeyboard}
              onBlur={releaseKeyboard}
              disabled={state.sending || busy}
              placeholder="输入消息或使用快捷键语音…"
              aria-label="消息"
              className="min-w-0 flex-1 rounded-lg bg-white/[0.06] px-2.5 py-1.5 text-[12px] text-white outline-none placeholder:text-white/30 focus:bg-white/[0.09] disabled:opacity-50"
            />
            <button
              type="button"
              aria-label="发送"
              onClick={send}
              disabled={inputText.trim() === '' || state.sending}
              className="rounded-lg bg-emerald-500/80 p-1.5 text-white hover:bg-emerald-500 disabled:bg-white/10 disabled:text-white/30"
            >
              {state.sending ? <Loader2 size={14} className="animate-spin" /> : <Send size={14} />}
            </button>
          </div>
        )}

        {turns.length > 0 && (
          <footer className="flex shrink-0 justify-end px-3 pb-2">
            <button
              type="button"
              onClick={() => void copy()}
              className={classNames(
                'flex items-center gap-1 rounded-md px-1.5 py-0.5 text-[11px] text-white/40 hover:bg-white/10 hover:text-white/80',
                copyState === 'failed' && 'text-red-400 hover:text-red-300',
              )}
            >
              {copyState === 'copied' ? <Check size={12} /> : <Copy size={12} />}
              {copyState === 'copied' ? '已复制' : copyState === 'failed' ? '复制失败' : '复制'}
            </button>
          </footer>
        )}
      </motion.div>
    </div>
  );
}

function Welcome(): ReactElement {
  return (
    <div className="flex h-full min-h-80 flex-col items-center justify-center text-center">
      <div className="text-[22px] font-semibold tracking-tight text-white/90">murmo</div>
      <div className="mt-1 text-[13px] text-white/60">欢迎使用助手</div>
      <div className="mt-1 max-w-[220px] text-[11px] text-white/35">可以用文本或快捷键语音交流</div>
    </div>
  );
}

function ToolStrip({
  state,
  onAnswer,
  onStop,
}: {
  state: ChatState;
  onAnswer: (approved: boolean) => void;
  onStop: () => void;
}): ReactElement {
  if (state.runningTool !== null) {
    return (
      <div data-testid="tool-running" className="flex shrink-0 items-center gap-2 bg-yellow-500/10 px-3 py-2 text-[12px]">
        <Loader2 size={13} className="shrink-0 animate-spin text-yellow-300" aria-hidden />
        <span className="min-w-0 flex-1 truncate">
          {toolLabel(state.runningTool)}
          <span className="text-white/50">执行中…</span>
        </span>
        <button
          type="button"
          onClick={onStop}
          className="flex shrink-0 items-center gap-1 rounded-md bg-red-500/80 px-2 py-0.5 text-[11px] text-white hover:bg-red-500"
        >
          <Square size={9} fill="currentColor" aria-hidden />
          终止
        </button>
      </div>
    );
  }
  const pending = state.pendingConfirmation!;
  // One line, cut to the strip's width; the whole call is the line's tooltip, so what a
  // risky tool is about to do can always be read in full before it is allowed.
  return (
    <div data-testid="tool-confirm" className="flex shrink-0 items-center gap-2 bg-yellow-500/10 px-3 py-2 text-[12px]">
      <ShieldAlert size={13} className="shrink-0 text-yellow-300" aria-hidden />
      <span data-testid="tool-confirm-text" title={pending.detail} className="min-w-0 flex-1 truncate">
        {toolLabel(pending.toolName)}
        {pending.args !== '' && `: ${pending.args}`}
      </span>
      <button
        type="button"
        onClick={() => onAnswer(true)}
        className="shrink-0 rounded-md bg-emerald-500/80 px-2 py-0.5 text-[11px] text-white hover:bg-emerald-500"
      >
        允许
      </button>
      <button
        type="button"
        onClick={() => onAnswer(false)}
        className="shrink-0 rounded-md bg-red-500/80 px-2 py-0.5 text-[11px] text-white hover:bg-red-500"
      >
        拒绝
      </button>
    </div>
  );
}

/**
 * The message area shrinks when a strip or the status row comes in below it, or the window
 * is made smaller: an area that showed the end of the conversation keeps showing it, rather
 * than leaving the reply's last lines under the strip. An area the user scrolled up stays.
 */
function useEndKeptInView(area: RefObject<HTMLDivElement | null>): void {
  useEffect(() => {
    const element = area.current;
    if (!element) return;
    let atEnd = true;
    const onScroll = () => {
      atEnd = element.scrollTop + element.clientHeight >= element.scrollHeight - 2;
    };
    // Delivered after layout and before the frame is painted: no frame shows the end hidden.
    const observer = new ResizeObserver(() => {
      if (atEnd) element.scrollTop = element.scrollHeight;
    });
    element.addEventListener('scroll', onScroll, { passive: true });
    observer.observe(element);
    return () => {
      observer.disconnect();
      element.removeEventListener('scroll', onScroll);
    };
  }, [area]);
}

/**
 * Shows the window, 360 × 480, when the chat becomes visible (placed once: centred across the
 * screen, its middle at 55 % of the height) and hides it when the chat closes. A hide that
 * comes while a showing is still being placed wins.
 */
function useWindowPresence(visible: boolean): void {
  const positioned = useRef(false);
  const everShown = useRef(false);
  const serial = useRef(0);
  useEffect(() => {
    const mine = ++serial.current;
    if (!visible) {
      if (everShown.current) currentWindow.hide().catch(ignore);
      return;
    }
    everShown.current = true;
    void (async () => {
      await currentWindow.setSize(CHAT_WIDTH, CHAT_HEIGHT).catch(ignore);
      if (!positioned.current) {
        try {
          const monitor = await currentMonitorLogicalSize();
          if (monitor) {
            await currentWindow.setPosition(
              Math.round((monitor.width - CHAT_WIDTH) / 2),
              Math.round(0.55 * monitor.height - CHAT_HEIGHT / 2),
            );
            positioned.current = true;
          }
        } catch {
          // Shown where it is.
        }
      }
      if (serial.current !== mine) return;
      await currentWindow.show().catch(ignore);
      await currentWindow.setAlwaysOnTop(true).catch(ignore);
    })();
  }, [visible]);
}
