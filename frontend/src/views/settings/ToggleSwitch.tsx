import type { ReactElement, ReactNode } from 'react';
import { classNames } from '../../lib/classNames';

export interface SwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  /** Accessible name; rows that hold the switch give their title. */
  label?: string;
}

/**
 * The check box and the drawn track without a label of its own, for rows that are labels
 * themselves (a click anywhere on the row flips it).
 */
export function SwitchControl({ checked, onChange, disabled = false, label }: SwitchProps): ReactElement {
  return (
    <span className="relative inline-flex shrink-0">
      <input
        type="checkbox"
        role="switch"
        aria-label={label}
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange(event.target.checked)}
        className="peer sr-only"
      />
      <span
        aria-hidden
        className={classNames(
          'relative h-[17.5px] w-[31.5px] rounded-full transition-colors peer-focus-visible:ring-2 peer-focus-visible:ring-accent/50',
          checked ? 'bg-accent' : 'bg-black/15 dark:bg-white/15',
          disabled && 'opacity-50',
        )}
      >
        <span
          className={classNames(
            'absolute top-[1.75px] left-[2px] size-[14px] rounded-full bg-white shadow-sm transition-transform',
            checked && 'translate-x-[13.5px]',
          )}
        />
      </span>
    </span>
  );
}

/** A switch that is its own label, with an optional text before it: a click on either flips it. */
export function ToggleSwitch({ children, ...props }: SwitchProps & { children?: ReactNode }): ReactElement {
  return (
    <label className={classNames('inline-flex items-center gap-2', props.disabled ? 'cursor-not-allowed' : 'cursor-pointer')}>
      {children}
      <SwitchControl {...props} />
    </label>
  );
}
