import type { ReactElement, ReactNode } from 'react';
import { classNames } from '../../lib/classNames';

export const WIZARD_STEP_COUNT = 5;

/** Five pills; those up to the current step are blue. */
export function WizardStepDots({ current }: { current: number }): ReactElement {
  return (
    <div data-testid="wizard-step-dots" data-step={current} className="mb-6 flex justify-center gap-2">
      {Array.from({ length: WIZARD_STEP_COUNT }, (_, index) => (
        <span
          key={index}
          className={classNames('h-2 w-8 rounded-full', index + 1 <= current ? 'bg-blue-500' : 'bg-neutral-200 dark:bg-white/15')}
        />
      ))}
    </div>
  );
}

export function StepHeading({ title, line }: { title: string; line: string }): ReactElement {
  return (
    <div className="mb-5">
      <h1 className="text-[20px] font-bold tracking-tight">{title}</h1>
      <p className="mt-1.5 text-[13px] leading-relaxed text-neutral-500 dark:text-white/55">{line}</p>
    </div>
  );
}

export function PrimaryButton({
  children,
  onClick,
  disabled = false,
  tone = 'blue',
}: {
  children: ReactNode;
  onClick: () => void;
  disabled?: boolean;
  tone?: 'blue' | 'red';
}): ReactElement {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      className={classNames(
        'rounded-lg px-4 py-2 text-[13px] font-medium text-white disabled:opacity-50',
        tone === 'blue' ? 'bg-blue-500 hover:bg-blue-600' : 'bg-red-500 hover:bg-red-600',
      )}
    >
      {children}
    </button>
  );
}

/** The footer of steps 2 to 5: back at the left, skip and the main button at the right. */
export function WizardNavBar({
  onBack,
  onNext,
  nextLabel = '下一步',
  showSkip = false,
  onSkip,
  busy = false,
}: {
  onBack?: () => void;
  onNext: () => void;
  nextLabel?: string;
  showSkip?: boolean;
  onSkip?: () => void;
  /** A save is under way: the buttons wait for it. */
  busy?: boolean;
}): ReactElement {
  return (
    <div className="mt-7 flex items-center justify-between">
      {onBack ? (
        <button
          type="button"
          onClick={onBack}
          disabled={busy}
          className="text-[13px] text-neutral-600 hover:text-neutral-900 disabled:opacity-50 dark:text-white/60 dark:hover:text-white"
        >
          上一步
        </button>
      ) : (
        <span />
      )}
      <div className="flex items-center gap-3">
        {showSkip && onSkip && (
          <button
            type="button"
            onClick={onSkip}
            disabled={busy}
            className="text-[13px] text-neutral-400 hover:text-neutral-600 disabled:opacity-50 dark:text-white/40 dark:hover:text-white/70"
          >
            跳过
          </button>
        )}
        <PrimaryButton onClick={onNext} disabled={busy}>
          {nextLabel}
        </PrimaryButton>
      </div>
    </div>
  );
}
