// What the chat window shows, and how each native event changes it. The transitions are plain
// functions of the state; the window carries out the effects they ask for (commands, timers,
// the history record).
import type { ChatTurn, SessionEvent, SessionState, ToolConfirmRequestEvent } from '../../bridge/types';

export interface PendingConfirmation {
  callId: string;
  toolName: string;
  /** The one-line summary the native side sent. */
  args: string;
  /** The whole call, the tooltip of the confirmation line. */
  detail: string;
}

export interface ToolResultNotice {
  name: string;
  output: string;
}

export interface ChatState {
  sessionState: SessionState;
  errorText: string | null;
  liveTranscript: string;
  turns: ChatTurn[];
  streamingReply: string;
  pendingConfirmation: PendingConfirmation | null;
  runningTool: string | null;
  lastToolResult: ToolResultNotice | null;
  sending: boolean;
  /** Opened for a conversation and not closed since. */
  engaged: boolean;
  /** Length of the conversation when the last history record was written. */
  savedTurnCount: number;
  lastDurationSeconds: number | null;
}

export const initialChatState: ChatState = {
  sessionState: 'idle',
  errorText: null,
  liveTranscript: '',
  turns: [],
  streamingReply: '',
  pendingConfirmation: null,
  runningTool: null,
  lastToolResult: null,
  sending: false,
  engaged: false,
  savedTurnCount: 0,
  lastDurationSeconds: null,
};

/**
 * The entries drawn: the conversation, then, while a reply streams, the words spoken for it
 * (left out for a typed message, which is in the conversation already) and the reply so far.
 */
export function displayedTurns(state: ChatState): ChatTurn[] {
  if (state.streamingReply === '') return state.turns;
  const provisional: ChatTurn[] = state.sending ? [] : [{ role: 'user', content: state.liveTranscript }];
  return [...state.turns, ...provisional, { role: 'assistant', content: state.streamingReply }];
}

export function isChatVisible(state: ChatState): boolean {
  return state.engaged || displayedTurns(state).length > 0;
}

export interface SessionEventOutcome {
  next: ChatState;
  /** A spoken chat turn began: stop any tool of the last turn and give the keyboard back. */
  spokenTurnStarted: boolean;
  /** The conversation grew: this delivered history is to be recorded. */
  recordHistory: ChatTurn[] | null;
  /** A chat turn ended: the spoken words are to be cleared shortly. */
  clearTranscriptLater: boolean;
}

export function onSessionEvent(state: ChatState, event: SessionEvent): SessionEventOutcome {
  const isChat = event.isChat === true;
  let next = state;
  let recordHistory: ChatTurn[] | null = null;
  if (event.state === 'ready' && isChat) {
    next = { ...next, lastDurationSeconds: event.durationSeconds ?? null, engaged: true };
    if (event.chatHistory) {
      next = { ...next, turns: event.chatHistory, streamingReply: '' };
      if (event.chatHistory.length > next.savedTurnCount) {
        next = { ...next, savedTurnCount: event.chatHistory.length };
        recordHistory = event.chatHistory;
      }
    }
  }
  const spokenTurnStarted = event.state === 'recording' && isChat;
  if (spokenTurnStarted) {
    next = {
      ...next,
      engaged: true,
      lastDurationSeconds: null,
      liveTranscript: '',
      streamingReply: '',
      runningTool: null,
      lastToolResult: null,
      pendingConfirmation: null,
    };
  }
  // While engaged the window also follows ordinary dictations; otherwise only chat events.
  if (isChat || next.engaged) next = { ...next, sessionState: event.state };
  return { next, spokenTurnStarted, recordHistory, clearTranscriptLater: event.state === 'idle' && isChat };
}

export function confirmationFrom(request: ToolConfirmRequestEvent, detail: string): PendingConfirmation {
  return { callId: request.call_id, toolName: request.tool_name, args: request.arguments_summary, detail };
}
