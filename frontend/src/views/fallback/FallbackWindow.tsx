import { useCallback, useEffect, useRef, useState, type CSSProperties, type MouseEvent, type ReactElement } from 'react';
import { AnimatePresence, motion } from 'motion/react';
import { Check, ClipboardPaste, Copy, X } from 'lucide-react';
import { subscribe } from '../../bridge/ipc';
import { currentWindow, type ResizeDirection } from '../../bridge/window';
import type { SessionEvent } from '../../bridge/types';
import { startWindowDrag } from '../../lib/dragRegion';
import { currentMonitorLogicalSize, placeWindow } from '../../lib/placement';

export const CARD_WIDTH = 360;
export const MIN_HEIGHT = 110;
export const MAX_INITIAL_HEIGHT = 280;
export const TITLE_HEIGHT = 40;
export const FOOTER_HEIGHT = 44;
export const EXTRA = 4;
export const VERTICAL_FACTOR = 0.72;
export const FALLBACK_TEXT_LIMIT = 360;
export const AUTO_SIZE_DELAY_MS = 50;
export const COPY_CLOSE_DELAY_MS = 2000;
export const COPY_FAILED_DISPLAY_MS = 2000;

interface InjectionResultEvent {
  success: boolean;
  method?: string;
  error?: string | null;
  text?: string;
}

/** The height the card opens with for a text of `length` UTF-16 units. */
export function initialCardHeight(length: number): number {
  return Math.min(MAX_INITIAL_HEIGHT, Math.max(MIN_HEIGHT, 90 + Math.ceil(length / 28) * 18));
}

type CopyState = 'idle' | 'copied' | 'failed';

const EDGE = 5.25;
const CORNER = 10.5;
const RESIZE_EDGES: Array<{ direction: ResizeDirection; className: string; cursor: string }> = [
  { direction: 'North', className: 'top-0 inset-x-[10.5px]', cursor: 'ns-resize' },
  { direction: 'South', className: 'bottom-0 inset-x-[10.5px]', cursor: 'ns-resize' },
  { direction: 'West', className: 'left-0 inset-y-[10.5px]', cursor: 'ew-resize' },
  { direction: 'East', className: 'right-0 inset-y-[10.5px]', cursor: 'ew-resize' },
  { direction: 'NorthWest', className: 'top-0 left-0', cursor: 'nwse-resize' },
  { direction: 'NorthEast', className: 'top-0 right-0', cursor: 'nesw-resize' },
  { direction: 'SouthWest', className: 'bottom-0 left-0', cursor: 'nesw-resize' },
  { direction: 'SouthEast', className: 'bottom-0 right-0', cursor: 'nwse-resize' },
];

function edgeStyle(direction: ResizeDirection): CSSProperties {
  if (direction === 'North' || direction === 'South') return { height: EDGE };
  if (direction === 'West' || direction === 'East') return { width: EDGE };
  return { width: CORNER, height: CORNER };
}

/**
 * The card of the "fallback" window: when a dictated text could not be inserted, it offers
 * the text to paste by hand, with a copy button. It stays until the user closes it, copies the
 * text or starts the next recording.
 */
export function FallbackWindow(): ReactElement {
  const [fallbackText, setFallbackText] = useState('');
  const [fallbackVisible, setFallbackVisible] = useState(false);
  const [copyState, setCopyState] = useState<CopyState>('idle');
  const pointerHeld = useRef(false);
  const userResized = useRef(false);
  const lastAutoSize = useRef<{ width: number; height: number } | null>(null);
  const textArea = useRef<HTMLDivElement>(null);
  const textContent = useRef<HTMLDivElement>(null);
  // Counts showings: a timer or fade-out that belongs to an earlier showing does nothing.
  const showing = useRef(0);
  const visibleRef = useRef(false);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const setVisible = (visible: boolean) => {
    visibleRef.current = visible;
    setFallbackVisible(visible);
  };

  useEffect(() => {
    const stopResult = subscribe<InjectionResultEvent>('injection:result', (result) => {
      const text = result.text;
      if (result.success || typeof text !== 'string' || text.trim() === '') return;
      showing.current += 1;
      const thisShowing = showing.current;
      clearTimeout(copyTimer.current);
      setFallbackText(text);
      setCopyState('idle');
      userResized.current = false;
      lastAutoSize.current = null;
      void (async () => {
        const height = initialCardHeight(text.length);
        await placeWindow({ width: CARD_WIDTH, height }, (monitor) => ({
          x: (monitor.width - CARD_WIDTH) / 2,
          y: monitor.height * VERTICAL_FACTOR - height / 2,
        }));
        await currentWindow.show().catch((error: unknown) => console.error('[FallbackWindow] show failed:', error));
        await currentWindow.setAlwaysOnTop(true).catch(() => {});
        if (showing.current === thisShowing) setVisible(true);
      })();
    });
    const stopState = subscribe<SessionEvent>('session:state_changed', (event) => {
      if (event.state === 'recording') setVisible(false);
    });
    return () => {
      stopResult();
      stopState();
      clearTimeout(copyTimer.current);
    };
  }, []);

  // Automatic height: follows the content until the user resizes the window.
  const checkSize = useCallback(async () => {
    if (pointerHeld.current || userResized.current || !textContent.current) return;
    let limit = FALLBACK_TEXT_LIMIT;
    try {
      const monitor = await currentMonitorLogicalSize();
      if (monitor) limit = Math.max(80, Math.floor(monitor.height * 0.5) - TITLE_HEIGHT - FOOTER_HEIGHT - EXTRA);
    } catch {
      // Keep the fallback limit.
    }
    if (pointerHeld.current || userResized.current || !textContent.current) return;
    const contentHeight = textContent.current.scrollHeight;
    const height = Math.max(MIN_HEIGHT, Math.ceil(TITLE_HEIGHT + Math.min(contentHeight, limit) + FOOTER_HEIGHT + EXTRA));
    const last = lastAutoSize.current;
    if (last && last.width === CARD_WIDTH && last.height === height) return;
    lastAutoSize.current = { width: CARD_WIDTH, height };
    await currentWindow.setSize(CARD_WIDTH, height).catch(() => {});
  }, []);

  useEffect(() => {
    if (!fallbackVisible || !textArea.current || !textContent.current) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const schedule = () => {
      clearTimeout(timer);
      timer = setTimeout(() => void checkSize(), AUTO_SIZE_DELAY_MS);
    };
    const content = textArea.current;
    const mutations = new MutationObserver(schedule);
    mutations.observe(content, { childList: true, subtree: true, characterData: true });
    const sizes = new ResizeObserver(schedule);
    sizes.observe(content);
    sizes.observe(textContent.current);
    schedule();
    return () => {
      clearTimeout(timer);
      mutations.disconnect();
      sizes.disconnect();
    };
  }, [fallbackVisible, checkSize]);

  useEffect(() => {
    const release = () => {
      pointerHeld.current = false;
    };
    window.addEventListener('mouseup', release);
    return () => window.removeEventListener('mouseup', release);
  }, []);

  const copy = async () => {
    const thisShowing = showing.current;
    let written = true;
    try {
      await navigator.clipboard.writeText(fallbackText);
    } catch (error) {
      written = false;
      console.error('[FallbackWindow] clipboard write failed:', error);
    }
    if (showing.current !== thisShowing) return;
    clearTimeout(copyTimer.current);
    if (written) {
      setCopyState('copied');
      copyTimer.current = setTimeout(() => {
        if (showing.current === thisShowing) setVisible(false);
      }, COPY_CLOSE_DELAY_MS);
    } else {
      // The text may exist nowhere else on screen: keep the card so it can be copied by hand.
      setCopyState('failed');
      copyTimer.current = setTimeout(() => setCopyState('idle'), COPY_FAILED_DISPLAY_MS);
    }
  };

  const onTitlePress = (event: MouseEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    if (!(event.target as Element).closest('[data-no-drag]')) pointerHeld.current = true;
    startWindowDrag(event);
  };

  const onEdgePress = (direction: ResizeDirection) => (event: MouseEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    userResized.current = true;
    pointerHeld.current = true;
    currentWindow.startResizeDragging(direction).catch((error: unknown) => {
      pointerHeld.current = false;
      console.error('[FallbackWindow] start_resize_dragging failed:', error);
    });
  };

  const onFadedOut = () => {
    if (visibleRef.current) return;
    const thisShowing = showing.current;
    currentWindow
      .hide()
      .catch((error: unknown) => console.error('[FallbackWindow] hide failed:', error))
      .finally(() => {
        if (showing.current !== thisShowing || visibleRef.current) return;
        setCopyState('idle');
        setFallbackText('');
      });
  };

  return (
    <div data-view="FallbackWindow" className="h-full w-full">
      <AnimatePresence onExitComplete={onFadedOut}>
        {fallbackVisible && (
          <motion.div
            key="card"
            data-testid="fallback-card"
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            exit={{ opacity: 0 }}
            transition={{ duration: 0.12, ease: 'easeOut' }}
            className="relative flex h-full w-full flex-col overflow-hidden rounded-[14px] bg-[#1a1a1a] text-white ring-1 ring-white/[0.08]"
          >
            <div
              data-testid="fallback-title"
              onMouseDown={onTitlePress}
              className="flex min-h-[40px] shrink-0 cursor-move items-center justify-between px-3.5"
            >
              <div className="flex items-center gap-1.5 text-amber-400">
                <ClipboardPaste size={10.5} />
                <span className="text-[11px]">请手动粘贴</span>
              </div>
              <button
                type="button"
                data-no-drag
                title="关闭"
                aria-label="关闭"
                onClick={() => setVisible(false)}
                className="rounded p-1 text-white/30 hover:text-white/60"
              >
                <X size={10.5} />
              </button>
            </div>
            <div ref={textArea} className="scrollbar-hairline min-h-0 flex-1 overflow-y-auto px-3.5">
              <div ref={textContent} data-testid="fallback-text">
                <div className="text-[11px] text-white/40">未检测到文本框，识别结果已保存：</div>
                <div className="whitespace-pre-wrap break-words text-[12px] leading-[1.625] text-white/80">{fallbackText}</div>
              </div>
            </div>
            <div className="flex h-[44px] shrink-0 items-center justify-end border-t border-white/[0.06] px-3.5">
              <button
                type="button"
                onClick={() => void copy()}
                className="flex items-center gap-1 text-[11px] text-white/40 hover:text-white/70"
              >
                {copyState === 'copied' ? (
                  <>
                    <Check size={11} className="text-emerald-400" />
                    <span>已复制</span>
                  </>
                ) : copyState === 'failed' ? (
                  <>
                    <X size={11} className="text-red-400" />
                    <span>复制失败</span>
                  </>
                ) : (
                  <>
                    <Copy size={11} />
                    <span>复制</span>
                  </>
                )}
              </button>
            </div>
            {RESIZE_EDGES.map(({ direction, className, cursor }) => (
              <div
                key={direction}
                data-resize={direction}
                onMouseDown={onEdgePress(direction)}
                className={`absolute z-10 ${className}`}
                style={{ ...edgeStyle(direction), cursor }}
              />
            ))}
          </motion.div>
        )}
      </AnimatePresence>
    </div>
  );
}
