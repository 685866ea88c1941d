import type { ReactElement, ReactNode } from 'react';
import { classNames } from '../../lib/classNames';
import { DialogLayer } from '../../lib/DialogLayer';

/**
 * The dialog of the history and dictionary pages: a dimmed, blurred layer over the main
 * window's content column holding a card. Neither a click beside the card nor Escape closes
 * it; the dialog's own buttons do. Mount it inside AnimatePresence so that it fades out.
 */
export function RecordsModal({
  label,
  wide = false,
  testId,
  children,
}: {
  label: string;
  /** 420 px instead of 360 px. */
  wide?: boolean;
  testId?: string;
  children: ReactNode;
}): ReactElement {
  return (
    <DialogLayer
      label={label}
      testId={testId}
      layerClass="z-40 backdrop-blur-[2px]"
      layerTransition={{ duration: 0.15, ease: 'easeOut' }}
      cardClass={classNames(
        'border border-black/10 p-[17.5px] text-[13px] dark:border-white/10',
        wide ? 'w-[420px]' : 'w-[360px]',
      )}
    >
      {children}
    </DialogLayer>
  );
}

export function ModalTitle({ title, line }: { title: string; line: ReactNode }): ReactElement {
  return (
    <>
      <h2 className="text-[15px] font-semibold">{title}</h2>
      <p className="mt-1 text-[12px] text-neutral-500 dark:text-white/50">{line}</p>
    </>
  );
}

export const modalFieldLook =
  'w-full rounded-lg border border-black/10 bg-white px-3 py-2 text-[13px] outline-none placeholder:text-neutral-400 focus:border-accent/60 dark:border-white/10 dark:bg-white/[0.04] dark:placeholder:text-white/30';

export function ModalButtons({
  confirm,
  onConfirm,
  onCancel,
  disabled = false,
}: {
  confirm: string;
  onConfirm: () => void;
  onCancel: () => void;
  disabled?: boolean;
}): ReactElement {
  return (
    <div className="mt-5 flex justify-end gap-2">
      <button
        type="button"
        onClick={onCancel}
        className="rounded-lg px-3.5 py-1.5 text-[13px] text-neutral-600 hover:bg-black/[0.05] dark:text-white/70 dark:hover:bg-white/[0.08]"
      >
        取消
      </button>
      <button
        type="button"
        onClick={onConfirm}
        disabled={disabled}
        className="rounded-lg bg-accent px-3.5 py-1.5 text-[13px] font-medium text-white hover:bg-accent/90 disabled:cursor-not-allowed disabled:opacity-40"
      >
        {confirm}
      </button>
    </div>
  );
}
