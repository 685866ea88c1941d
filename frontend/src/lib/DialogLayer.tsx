import type { ReactElement, ReactNode } from 'react';
import { motion, type Transition } from 'motion/react';
import { classNames } from './classNames';

/**
 * A dialog over a window's content: a dimmed layer that fills its positioned parent (a click
 * on it does nothing) holding a card that grows into place. The callers give the layer's and
 * the card's own looks. Mount it inside AnimatePresence so that it fades out.
 */
export function DialogLayer({
  label,
  testId,
  layerClass,
  layerTransition = { duration: 0.15 },
  cardClass,
  children,
}: {
  label: string;
  testId?: string;
  layerClass: string;
  layerTransition?: Transition;
  cardClass: string;
  children: ReactNode;
}): ReactElement {
  return (
    <motion.div
      data-testid={testId}
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      transition={layerTransition}
      className={classNames('absolute inset-0 flex items-center justify-center bg-black/50', layerClass)}
    >
      <motion.div
        role="dialog"
        aria-modal="true"
        aria-label={label}
        initial={{ opacity: 0, scale: 0.95, y: 4 }}
        animate={{ opacity: 1, scale: 1, y: 0 }}
        exit={{ opacity: 0, scale: 0.95, y: 4 }}
        transition={{ duration: 0.15, ease: 'easeOut' }}
        className={classNames(
          'max-w-[calc(100%-2rem)] rounded-[14px] bg-white text-neutral-900 shadow-2xl dark:bg-ink-overlay dark:text-white',
          cardClass,
        )}
      >
        {children}
      </motion.div>
    </motion.div>
  );
}
