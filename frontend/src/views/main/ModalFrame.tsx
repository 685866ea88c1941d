import type { ReactElement, ReactNode } from 'react';
import { motion } from 'motion/react';
import { classNames } from '../../lib/classNames';

/**
 * A dialog over the whole main window: a dimmed, blurred layer (a click on it does nothing)
 * holding a card that grows into place. Mount it inside AnimatePresence to fade it out.
 */
export function ModalFrame({
  label,
  widthClass,
  children,
  testId,
}: {
  label: string;
  widthClass: string;
  children: ReactNode;
  testId?: string;
}): ReactElement {
  return (
    <motion.div
      data-testid={testId}
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      transition={{ duration: 0.15 }}
      className="absolute inset-0 z-50 flex items-center justify-center bg-black/50 backdrop-blur-sm"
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
          'max-w-[calc(100%-2rem)] rounded-[14px] bg-white p-6 text-neutral-900 shadow-2xl dark:bg-ink-overlay dark:text-white',
          widthClass,
        )}
      >
        {children}
      </motion.div>
    </motion.div>
  );
}
