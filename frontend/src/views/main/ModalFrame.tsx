import type { ReactElement, ReactNode } from 'react';
import { classNames } from '../../lib/classNames';
import { DialogLayer } from '../../lib/DialogLayer';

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
    <DialogLayer label={label} testId={testId} layerClass="z-50 backdrop-blur-sm" cardClass={classNames('p-6', widthClass)}>
      {children}
    </DialogLayer>
  );
}
