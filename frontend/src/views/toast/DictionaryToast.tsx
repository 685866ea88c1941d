import { useEffect, useRef, useState, type ReactElement } from 'react';
import { AnimatePresence, motion } from 'motion/react';
import { BookPlus, Undo2, X } from 'lucide-react';
import { undoAutoDictionary } from '../../bridge/commands';
import { subscribe } from '../../bridge/ipc';
import type { DictionaryWord } from '../../bridge/types';
import { currentWindow } from '../../bridge/window';
import { placeWindow } from '../../lib/placement';
import { describeWords, summarizeWords } from './words';

export const TOAST_WIDTH = 380;
export const TOAST_HEIGHT = 80;
export const TOAST_BOTTOM_OFFSET = 96;
export const TOAST_DISPLAY_MS = 5000;
export const TOAST_AFTER_UNDO_MS = 1800;

/**
 * The notice of the "dictionary-toast" window: names the words the correction monitor has
 * just added to the personal dictionary and offers to take them out again.
 */
export function DictionaryToast(): ReactElement {
  const [toastWords, setToastWords] = useState<DictionaryWord[]>([]);
  const [toastVisible, setToastVisible] = useState(false);
  const [undone, setUndone] = useState(false);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const visibleRef = useRef(false);
  // Counts announcements: a fade-out that ends after a new one arrived clears nothing.
  const announcement = useRef(0);
  const pointerInside = useRef(false);

  const setVisible = (visible: boolean) => {
    visibleRef.current = visible;
    setToastVisible(visible);
  };

  const restartHideTimer = (ms: number) => {
    clearTimeout(hideTimer.current);
    hideTimer.current = setTimeout(() => setVisible(false), ms);
  };

  useEffect(() => {
    const stop = subscribe<{ words?: DictionaryWord[] }>('dictionary:auto-added', (payload) => {
      const words = payload?.words;
      if (!Array.isArray(words) || words.length === 0) return;
      announcement.current += 1;
      setToastWords(words);
      setUndone(false);
      setVisible(true);
      restartHideTimer(TOAST_DISPLAY_MS);
      void (async () => {
        await placeWindow({ width: TOAST_WIDTH, height: TOAST_HEIGHT }, (monitor) => ({
          x: (monitor.width - TOAST_WIDTH) / 2,
          y: monitor.height - TOAST_HEIGHT - TOAST_BOTTOM_OFFSET,
        }));
        await currentWindow.show().catch((error: unknown) => console.error('[DictionaryToast] show failed:', error));
        await currentWindow.setAlwaysOnTop(true).catch(() => {});
      })();
    });
    return () => {
      stop();
      clearTimeout(hideTimer.current);
    };
  }, []);

  const undo = async () => {
    const ids = toastWords.map((word) => word.id);
    if (ids.length === 0) return;
    const thisAnnouncement = announcement.current;
    try {
      await undoAutoDictionary(ids);
      if (announcement.current === thisAnnouncement) setUndone(true);
    } catch (error) {
      console.error('[DictionaryToast] undo failed', error);
    }
    if (announcement.current === thisAnnouncement) restartHideTimer(TOAST_AFTER_UNDO_MS);
  };

  // Engines report an "enter" again when a control under the resting pointer disappears (the
  // undo button does): only a real entry from outside holds the notice.
  const pointerEntered = () => {
    if (pointerInside.current) return;
    pointerInside.current = true;
    clearTimeout(hideTimer.current);
  };
  const pointerLeft = () => {
    pointerInside.current = false;
    restartHideTimer(TOAST_DISPLAY_MS);
  };

  const close = () => {
    clearTimeout(hideTimer.current);
    setVisible(false);
  };

  const onFadedOut = () => {
    if (visibleRef.current) return;
    const thisAnnouncement = announcement.current;
    currentWindow
      .hide()
      .catch((error: unknown) => console.error('[DictionaryToast] hide failed:', error))
      .finally(() => {
        if (announcement.current !== thisAnnouncement || visibleRef.current) return;
        setUndone(false);
        setToastWords([]);
      });
  };

  const description = describeWords(toastWords);

  return (
    <div data-view="DictionaryToast" className="h-full w-full">
      <AnimatePresence onExitComplete={onFadedOut}>
        {toastVisible && (
          <motion.div
            key="toast"
            data-testid="dictionary-toast"
            onMouseEnter={pointerEntered}
            onMouseLeave={pointerLeft}
            initial={{ opacity: 0, y: 24 }}
            animate={{ opacity: 1, y: 0 }}
            exit={{ opacity: 0, y: 12 }}
            transition={{ duration: 0.18, ease: 'easeOut' }}
            className="absolute inset-[7px] flex items-center gap-3 rounded-[14px] bg-zinc-950/95 px-3.5 text-[12.25px] text-white shadow-2xl ring-1 ring-white/10 backdrop-blur-[8px]"
          >
            <div className="flex h-[28px] w-[28px] shrink-0 items-center justify-center rounded-full bg-emerald-500/20">
              <BookPlus size={16} className="text-emerald-300" />
            </div>
            <div className="min-w-0 flex-1" data-testid="toast-text">
              {undone ? (
                <div className="truncate">已撤销自动添加</div>
              ) : (
                <>
                  <div className="truncate" data-testid="toast-summary">
                    已自动添加 <b className="font-semibold">{summarizeWords(toastWords)}</b> 到词典
                  </div>
                  <div className="truncate text-[11px] text-white/55" data-testid="toast-description">
                    {description || '识别下次更准；点击撤销可移除。'}
                  </div>
                </>
              )}
            </div>
            {!undone && (
              <button
                type="button"
                onClick={() => void undo()}
                className="flex shrink-0 items-center gap-1 rounded-[7px] bg-white/10 px-2 py-1 text-[10.5px] font-medium text-white hover:bg-white/20"
              >
                <Undo2 size={13} /> 撤销
              </button>
            )}
            <button
              type="button"
              aria-label="关闭"
              onClick={close}
              className="shrink-0 rounded-md p-1 text-white/60 hover:bg-white/10 hover:text-white"
            >
              <X size={14} />
            </button>
          </motion.div>
        )}
      </AnimatePresence>
    </div>
  );
}
