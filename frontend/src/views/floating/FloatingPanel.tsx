import { useEffect, useRef, useState, type ReactElement } from 'react';
import { AnimatePresence, motion } from 'motion/react';
import { AlertCircle, Loader2 } from 'lucide-react';
import {
  abortToolExecution,
  cancelSession,
  floatingDeactivate,
  hideFloating,
  injectText,
  showFloatingNoactivate,
} from '../../bridge/commands';
import { subscribe } from '../../bridge/ipc';
import type { SessionEvent, SessionState } from '../../bridge/types';
import { currentWindow } from '../../bridge/window';
import { startWindowDrag } from '../../lib/dragRegion';
import { appendHistoryRecord, buildTranscriptionRecord } from '../../session/history';
import { RecordingBars } from './RecordingBars';

export const PILL_WIDTH = 120;
export const PILL_HEIGHT = 40;
export const HIDE_DELAY_MS = 400;
export const TRANSCRIPT_CLEAR_DELAY_MS = 300;
export const ERROR_DISPLAY_MS = 5000;

const VISIBLE_STATES: ReadonlySet<SessionState> = new Set(['recording', 'processing', 'polishing', 'ready', 'injecting']);

const ignore = () => {};

/**
 * The pill of the "floating" window: shows that a dictation records, is being prepared or
 * failed, and finishes it: once the session is ready it inserts the text into the application
 * the user dictates into and appends the dictation to the history. It never takes the focus.
 */
export function FloatingPanel(): ReactElement {
  const [panelState, setPanelStateValue] = useState<SessionState>('idle');
  const [panelError, setPanelError] = useState<string | null>(null);
  const [injecting, setInjecting] = useState(false);
  const [resizeCount, setResizeCount] = useState(0);

  // Texts of the current session; kept in refs because events change them between renders.
  const liveTranscript = useRef('');
  const finalText = useRef<string | null>(null);
  const recordRawText = useRef('');
  const recordPolishedText = useRef<string | null>(null);
  const lastDurationSeconds = useRef<number | undefined>(undefined);
  const sessionSerial = useRef(0);
  const readyHandled = useRef(false);
  const everShown = useRef(false);
  const showSerial = useRef(0);

  const setPanelState = (state: SessionState) => {
    if (state !== 'ready') readyHandled.current = false;
    setPanelStateValue(state);
  };

  useEffect(() => {
    const clearSessionTexts = () => {
      liveTranscript.current = '';
      finalText.current = null;
      recordRawText.current = '';
      recordPolishedText.current = null;
      lastDurationSeconds.current = undefined;
    };
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const later = (ms: number, run: () => void) => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        run();
      }, ms);
      timers.add(timer);
    };

    const stopState = subscribe<SessionEvent>('session:state_changed', (event) => {
      const { state } = event;
      if (event.isChat) {
        setPanelState('idle');
        if (state === 'recording') clearSessionTexts();
        return;
      }
      if (state === 'ready') {
        lastDurationSeconds.current = event.durationSeconds;
        if (event.polishedText) {
          finalText.current = event.polishedText;
          recordPolishedText.current = event.polishedText;
        }
      }
      setPanelState(state);
      if (state === 'recording') {
        abortToolExecution().catch(ignore);
        floatingDeactivate().catch((error: unknown) => console.error('[FloatingPanel] floating_deactivate failed:', error));
        clearSessionTexts();
        currentWindow
          .setSize(PILL_WIDTH, PILL_HEIGHT)
          .catch(ignore)
          .finally(() => setResizeCount((count) => count + 1));
        sessionSerial.current += 1;
      }
      if (state === 'idle') {
        later(TRANSCRIPT_CLEAR_DELAY_MS, () => {
          liveTranscript.current = '';
          finalText.current = null;
        });
      }
    });
    const stopChunks = subscribe<{ text: string }>('stt:transcript_chunk', (chunk) => {
      liveTranscript.current += chunk.text;
      recordRawText.current += chunk.text;
    });
    const stopErrors = subscribe<{ message: string }>('session:error', (error) => {
      setPanelError(error.message);
      // Cleared when this error's time is up, whatever arrived in between.
      later(ERROR_DISPLAY_MS, () => setPanelError(null));
    });
    return () => {
      stopState();
      stopChunks();
      stopErrors();
      timers.forEach(clearTimeout);
    };
  }, []);

  // Finishing a session: each stay in "ready" leads to at most one insertion.
  useEffect(() => {
    if (panelState !== 'ready' || readyHandled.current) return;
    readyHandled.current = true;
    const text = finalText.current ?? liveTranscript.current;
    if (text.trim() === '') {
      cancelSession().catch(ignore);
      setPanelState('idle');
      return;
    }
    setInjecting(true);
    setPanelState('injecting');
    sessionSerial.current += 1;
    const serial = sessionSerial.current;
    const record = buildTranscriptionRecord({
      rawText: recordRawText.current,
      polishedText: recordPolishedText.current,
      injectedText: text,
      durationSeconds: lastDurationSeconds.current,
    });
    void (async () => {
      try {
        await injectText(text);
      } catch (error) {
        console.error('[FloatingPanel] inject_text invocation failed', error);
      }
      appendHistoryRecord(record).catch((error: unknown) =>
        console.error('[FloatingPanel] failed to save history record', error),
      );
      setInjecting(false);
      // A recording that began meanwhile keeps the state its events gave it.
      if (sessionSerial.current === serial) setPanelState('idle');
    })();
  }, [panelState]);

  const visible = VISIBLE_STATES.has(panelState) || injecting || panelError !== null;

  useEffect(() => {
    if (visible) {
      everShown.current = true;
      showSerial.current += 1;
      currentWindow
        .setSize(PILL_WIDTH, PILL_HEIGHT)
        .catch(ignore)
        .then(() => showFloatingNoactivate())
        .catch((error: unknown) => console.error('[FloatingPanel] show_floating_noactivate failed:', error));
      return;
    }
    if (!everShown.current) return;
    const serial = showSerial.current;
    const timer = setTimeout(() => {
      if (showSerial.current !== serial) return;
      hideFloating().catch((error: unknown) => console.error('[FloatingPanel] hide_floating failed:', error));
    }, HIDE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [visible, resizeCount]);

  const cancelOnDoubleClick = () => {
    cancelSession().catch(ignore);
    setPanelState('idle');
    setPanelError(null);
  };

  const busy = injecting || (panelState !== 'idle' && panelState !== 'recording');
  const content = panelState === 'recording' && !injecting ? 'recording' : busy ? 'busy' : panelError !== null ? 'error' : null;

  return (
    <div data-view="FloatingPanel" className="h-full w-full">
      <AnimatePresence mode="wait">
        {visible && (
          <motion.div
            key="pill"
            data-testid="floating-pill"
            data-content={content ?? 'none'}
            title="双击取消"
            onMouseDown={startWindowDrag}
            onDoubleClick={cancelOnDoubleClick}
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            exit={{ opacity: 0 }}
            transition={{ duration: 0.12, ease: 'easeOut' }}
            className="flex h-[40px] w-[120px] cursor-move select-none items-center justify-center rounded-full bg-[#111] text-white"
          >
            <div className="pointer-events-none flex items-center justify-center">
              {content === 'recording' && <RecordingBars />}
              {content === 'busy' && <Loader2 size={14} className="animate-spin text-white/70" aria-label="处理中" />}
              {content === 'error' && <AlertCircle size={14} className="text-red-500" aria-label="出错" />}
            </div>
          </motion.div>
        )}
      </AnimatePresence>
    </div>
  );
}
