import type { ReactElement } from 'react';
import { classNames } from '../lib/classNames';

/** Stand-in for a window's view until that view exists. */
export function ViewPlaceholder({ name, className }: { name: string; className?: string }): ReactElement {
  return (
    <div
      data-view={name}
      className={classNames(
        'flex h-full w-full items-center justify-center text-sm',
        'bg-white text-neutral-500 dark:bg-ink dark:text-white/50',
        className,
      )}
    >
      {name}
    </div>
  );
}
